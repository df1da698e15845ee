#!/usr/bin/env bash
# Builds the default configuration and runs the benchmarks: the timed paths
# (mirnak_bench) and the heap counts (mirnak_heap_count). Where the
# controller's cross compiler and qemu-mipsel are installed, the heap counts of
# the controller's build (preset "mipsel") are taken too, under the emulator.
# meterhost's peak RSS over short and long runs comes from
# scripts/bench-rss.sh. Prints one table.
#
# Usage: scripts/bench.sh [--no-cross]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs="$(nproc 2>/dev/null || echo 2)"
with_cross=1
if [ "${1:-}" = "--no-cross" ]; then with_cross=0; fi

cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target mirnak_bench heap_counts meterhost >/dev/null

cross="not run"
if [ "$with_cross" = 1 ] && command -v mipsel-linux-gnu-g++ >/dev/null && command -v qemu-mipsel >/dev/null; then
    bash scripts/mipsel-sysroot.sh build-mipsel/sysroot >/dev/null
    cmake --preset mipsel >/dev/null
    cmake --build --preset mipsel -j "$jobs" --target heap_counts >/dev/null
    cross="the controller's build (mipsel) under qemu-mipsel"
fi

rows="$(mktemp -d)"
trap 'rm -rf "$rows"' EXIT
./build/mirnak_bench >"$rows/bench"
bash scripts/bench-rss.sh build >>"$rows/bench"
cp build/heap_counts.txt "$rows/count"
if [ "$cross" != "not run" ]; then cp build-mipsel/heap_counts.txt "$rows/cross"; else : >"$rows/cross"; fi

cpu="$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n 1)"
echo "mirnakpx48.so benchmarks, $(date +%F): one machine's figures ($(uname -m), ${cpu:-unknown CPU}, $(nproc) cores)."
echo "Times: Google Benchmark, wall time per operation (median of 5 runs), with the allocations made in it."
echo "Controller column: $cross; counts only (times under emulation mean nothing),"
echo "its RSS is the emulator's process."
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
