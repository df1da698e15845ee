#!/usr/bin/env bash
# Builds the default configuration and runs meterhost on its built-in
# simulated meter: three rounds a second apart, as a table on a terminal and
# as JSON lines otherwise. Extra arguments go to meterhost.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs="$(nproc 2>/dev/null || echo 2)"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target meterhost metersim mirnakpx48 >/dev/null
format=json
if [ -t 1 ]; then format=table; fi
exec build/meterhost --simulate --rounds 3 --interval 1 --format "$format" "$@"
