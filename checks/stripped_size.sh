#!/usr/bin/env bash
# Prints the size a library has on the controller: stripped of its symbol and
# debug tables (a copy in a temporary file; the build's own file is kept).
#
# Usage: stripped_size.sh STRIP LIBRARY LABEL
set -euo pipefail
strip_tool="$1"
library="$2"
label="$3"
copy="$(mktemp)"
trap 'rm -f "$copy"' EXIT
"$strip_tool" -o "$copy" "$library"
echo "$(basename "$library") ($label): $(stat -c %s "$copy") bytes stripped, $(stat -c %s "$library") bytes as built"
