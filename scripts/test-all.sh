#!/usr/bin/env bash
# Builds the default configuration with warnings as errors and runs every test,
# then the same for the controller (scripts/test-mipsel.sh).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs="$(nproc 2>/dev/null || echo 2)"
cmake --preset default -DMIRNAK_WERROR=ON
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"
bash scripts/test-mipsel.sh
bash scripts/test-sanitizers.sh
bash scripts/fuzz.sh 60
