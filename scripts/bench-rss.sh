#!/usr/bin/env bash
# meterhost's peak resident memory over a short and a long run of the
# simulated meter (--rounds 0 runs for months): the run report keeps round
# statistics, not every round's time, so 10^6 rounds need no more memory than
# 10^3. Prints rows "key|measure|value" as the benchmark programs do, for
# scripts/bench.sh's table.
#
# Usage: scripts/bench-rss.sh [BUILD-FOLDER]   (default build; meterhost built)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build="${1:-build}"
[ -x "$build/meterhost" ] || { echo "no $build/meterhost: build it first" >&2; exit 1; }

# Peak RSS in KiB of a run of N rounds, as fast as the simulated meter
# answers: the middle of three runs (a run's RSS varies by some pages).
peak_kib() {
    local k
    for k in 1 2 3; do
        /usr/bin/time -f %M "$build/meterhost" --rounds "$1" --interval 0 --format json 2>&1 >/dev/null | tail -n 1
    done | sort -n | sed -n 2p
}

short="$(peak_kib 1000)"
long="$(peak_kib 1000000)"
ratio="$(awk -v a="$long" -v b="$short" 'BEGIN { printf "%.2f", a / b }')"
echo "meterhost_rss_short|meterhost peak RSS, 10^3 simulated rounds|$short KiB"
echo "meterhost_rss_long|meterhost peak RSS, 10^6 simulated rounds|$long KiB ($ratio x the 10^3 run)"
