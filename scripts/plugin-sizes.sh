#!/usr/bin/env bash
# Prints the stripped size of "mirnakpx48.so" for each configured build
# (this machine's and the controller's).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
for preset in default mipsel; do
    case "$preset" in default) dir=build ;; *) dir="build-$preset" ;; esac
    if [ -f "$dir/CMakeCache.txt" ]; then
        cmake --build --preset "$preset" --target plugin_size | grep 'mirnakpx48.so'
    else
        echo "$dir: not configured (cmake --preset $preset)"
    fi
done
