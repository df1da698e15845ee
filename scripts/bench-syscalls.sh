#!/usr/bin/env bash
# System calls per round of meterhost over Modbus TCP: meterhost polls
# metersim on a free loopback port under `strace -c -f`, once for 100 and
# once for 1000 rounds at --interval 0, and the difference between the two
# counts, over 900 rounds, is what a round costs (start-up and exit cancel
# out). Prints the calls per round in all and for each call that a round
# makes on standard error, and a row "key|measure|value" on standard output
# as the benchmark programs do, for scripts/bench.sh's table.
#
# Usage: scripts/bench-syscalls.sh [BUILD-FOLDER]   (default build; meterhost and metersim built)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build="${1:-build}"
for tool in meterhost metersim; do
    [ -x "$build/$tool" ] || { echo "no $build/$tool: build it first" >&2; exit 1; }
done
command -v strace >/dev/null || { echo "strace is needed (scripts/packages-debian.txt)" >&2; exit 1; }

# shellcheck source=scripts/lib/bench_meter.sh
source scripts/lib/bench_meter.sh
start_bench_meter "$build"

# "call count" lines of strace's summary of a run of N rounds.
calls_of_run() {
    local rounds="$1"
    strace -c -f -o "$work/strace-$rounds" "$build/meterhost" --tcp "127.0.0.1:$port" --rounds "$rounds" \
        --interval 0 --log /dev/null >/dev/null
    awk '$NF ~ /^[a-z_0-9]+$/ && $4 ~ /^[0-9]+$/ && $NF != "total" { print $NF, $4 }' "$work/strace-$rounds"
}

calls_of_run 100 >"$work/short"
calls_of_run 1000 >"$work/long"
awk 'NR == FNR { short[$1] = $2; next }
     { per = ($2 - short[$1]) / 900; total += per; if (per >= 0.5) printf "%-12s %6.1f\n", $1, per }
     END { printf "%-12s %6.1f\n", "all", total }' "$work/short" "$work/long" >"$work/per-round"
cat "$work/per-round" >&2
per_round="$(awk '$1 == "all" { print $2 }' "$work/per-round")"
echo "meterhost_syscalls_tcp|system calls per round, meterhost against metersim over TCP (7 reads)|$per_round"
