#!/usr/bin/env bash
# meterhost side by side with the floor: bench/floor/modbus_floor.c, a small
# C program that makes the same seven reads a round with libmodbus and prints
# 62 values as JSON. Both poll one metersim over loopback TCP in this one run,
# each pinned to one CPU (metersim to another), as fast as the meter answers.
# For each: CPU time (user + system, from bash's timing) per round, the median
# of 5 runs, and callgrind's instructions per round; both marginal between
# two numbers of rounds, so start-up and the connection drop out. Then the
# ratios meterhost / floor. Prints rows "key|measure|value" for
# scripts/bench.sh's table.
#
# Usage: scripts/bench-floor.sh [BUILD-FOLDER]   (default build)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build="${1:-build}"
for program in meterhost metersim modbus_floor; do
    [ -x "$build/$program" ] || { echo "no $build/$program: build it first" >&2; exit 1; }
done

# shellcheck source=scripts/lib/bench_meter.sh
source scripts/lib/bench_meter.sh
# Two CPUs: the last for the programs measured, the one before for metersim.
cpus="$(nproc)"
measured_cpu=$((cpus - 1))
sim_cpu=$((cpus > 1 ? cpus - 2 : 0))
start_bench_meter "$build" taskset -c "$sim_cpu"
"$build/meterhost" --list-values | cut -f1 >"$work/keys"

# The command of a run of ROUNDS rounds: meterhost or floor.
run() {
    case "$1" in
    meterhost) echo "$build/meterhost --tcp 127.0.0.1:$port --interval 0 --log /dev/null --format json --rounds $2" ;;
    floor) echo "$build/modbus_floor 127.0.0.1 $port $2 $work/keys" ;;
    esac
}

# CPU seconds (user + system) of a run, to the millisecond: bash's own
# timing of the child (/usr/bin/time gives hundredths only).
cpu_seconds() {
    local TIMEFORMAT='%3U %3S'
    # shellcheck disable=SC2046
    { time taskset -c "$measured_cpu" $(run "$1" "$2") >/dev/null 2>"$work/last.err"; } 2>"$work/time"
    awk '{ printf "%.6f\n", $1 + $2 }' "$work/time"
}

instructions() {
    local out="$work/callgrind.$RANDOM"
    # shellcheck disable=SC2046
    taskset -c "$measured_cpu" valgrind --tool=callgrind --callgrind-out-file="$out" $(run "$1" "$2") \
        >/dev/null 2>"$work/last.err"
    sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$out"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

few=1000
many=11000
declare -A cpu_us instr
for program in meterhost floor; do
    for k in 1 2 3 4 5; do
        awk -v a="$(cpu_seconds $program $many)" -v b="$(cpu_seconds $program $few)" -v n=$((many - few)) \
            'BEGIN { printf "%.2f\n", (a - b) * 1e6 / n }'
    done >"$work/$program.cpu"
    cpu_us[$program]="$(median <"$work/$program.cpu")"
    instr[$program]=$(( ($(instructions $program 1100) - $(instructions $program 100)) / 1000 ))
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
echo "floor.cpu|CPU time (user + system) per round over loopback TCP, meterhost --format json / the libmodbus floor (median of 5, $few to $many rounds, one CPU each)|${cpu_us[meterhost]} us / ${cpu_us[floor]} us ($(ratio "${cpu_us[meterhost]}" "${cpu_us[floor]}") x the floor)"
echo "floor.instr|instructions per round in user space, meterhost / the floor (callgrind, 100 to 1100 rounds)|${instr[meterhost]} / ${instr[floor]} ($(ratio "${instr[meterhost]}" "${instr[floor]}") x the floor)"
