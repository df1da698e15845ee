#!/usr/bin/env bash
# Builds the default configuration and runs the benchmarks: the timed paths
# (mirnak_bench) and the heap counts (mirnak_heap_count). When the controller's
# cross build is configured (preset "mipsel") and qemu-mipsel is installed, the
# heap counts of the cross-built plug-in are taken too. Prints one table.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs="$(nproc 2>/dev/null || echo 2)"

cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target mirnak_bench mirnak_heap_count >/dev/null

rows="$(mktemp -d)"
trap 'rm -rf "$rows"' EXIT
./build/mirnak_bench >"$rows/bench"
./build/mirnak_heap_count >"$rows/count"

cross="not built"
if grep -q '"name": "mipsel"' CMakePresets.json && command -v qemu-mipsel >/dev/null; then
    if cmake --preset mipsel >/dev/null && cmake --build build-mipsel -j "$jobs" --target mirnak_heap_count >/dev/null; then
        sysroot="$(mipsel-linux-gnu-gcc -print-sysroot 2>/dev/null || true)"
        [ -n "$sysroot" ] || sysroot=/usr/mipsel-linux-gnu
        qemu-mipsel -L "$sysroot" ./build-mipsel/mirnak_heap_count >"$rows/cross"
        cross="mipsel build under qemu-mipsel"
    fi
fi
touch "$rows/cross"

cpu="$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n 1)"
echo "Benchmarks of mirnakpx48.so, $(date +%F): one machine's figures ($(uname -m), ${cpu:-unknown CPU}, $(nproc) cores)."
echo "Times: Google Benchmark on this machine, wall time per operation; heap counts: replaced allocation functions."
echo "Controller column: $cross (counts only; times under emulation mean nothing)."
echo
awk -F'|' '
    FNR == 1 { file++ }
    file == 3 { cross[$1] = $3; next }
    { key[++n] = $1; measure[n] = $2; value[n] = $3; counted[n] = (file == 2) }
    END {
        print "| Measure | this machine | controller (mipsel) |"
        print "|---|---|---|"
        for (i = 1; i <= n; i++) {
            other = counted[i] ? ((key[i] in cross) ? cross[key[i]] : "not run") : "n/a"
            printf "| %s | %s | %s |\n", measure[i], value[i], other
        }
    }' "$rows/bench" "$rows/count" "$rows/cross"
