#!/usr/bin/env bash
# Builds the default configuration and runs the benchmarks: the timed paths
# (mirnak_bench), the heap counts (mirnak_heap_count), the instruction counts
# under valgrind's callgrind (mirnak_instructions, and meterhost per round)
# and the plug-in's stripped size. Where the controller's cross compiler and
# qemu-mipsel are installed, the heap counts and the stripped size of the
# controller's build (preset "mipsel") are taken too, the counts under the
# emulator. meterhost's peak RSS over short and long runs comes from
# scripts/bench-rss.sh, the cost of --mqtt per round from scripts/bench-mqtt.sh,
# meterhost against a small libmodbus program from scripts/bench-floor.sh
# and the system calls of a round over TCP from scripts/bench-syscalls.sh.
# Prints one table.
#
# Usage: scripts/bench.sh [--no-cross] [--rows FILE] [--baseline FILE] [--readme]
#   --rows FILE      also writes the table's rows (key|measure|this|controller) to FILE
#   --baseline FILE  rows of an earlier run (from --rows): their figures appear
#                    as "before" next to this run's
#   --readme         writes the table into README.md between its bench markers
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# Build jobs: JOBS, else every core.
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
with_cross=1
rows_out=""
baseline=""
readme=0
while [ $# -gt 0 ]; do
    case "$1" in
    --no-cross) with_cross=0 ;;
    --rows) rows_out="$2"; shift ;;
    --baseline) baseline="$2"; shift ;;
    --readme) readme=1 ;;
    *) echo "usage: $0 [--no-cross] [--rows FILE] [--baseline FILE] [--readme]" >&2; exit 2 ;;
    esac
    shift
done

cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target mirnak_bench heap_counts mirnak_instructions meterhost metersim >/dev/null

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
if command -v valgrind >/dev/null; then bash scripts/bench-mqtt.sh build >>"$rows/bench"; fi
if command -v valgrind >/dev/null && command -v taskset >/dev/null; then
    cmake --build --preset default -j "$jobs" --target metersim modbus_floor >/dev/null
    bash scripts/bench-floor.sh build >>"$rows/bench"
fi
if command -v strace >/dev/null; then bash scripts/bench-syscalls.sh build >>"$rows/bench"; fi
cp build/heap_counts.txt "$rows/count"
if [ "$cross" != "not run" ]; then cp build-mipsel/heap_counts.txt "$rows/cross"; else : >"$rows/cross"; fi

# Instructions of callgrind's output file: its "totals:" line.
callgrind_total() { sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$1"; }

# Mean instructions of one measure of mirnak_instructions.
instructions_of() {
    local out="$rows/callgrind.$1" repeats
    repeats="$(valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out" \
        ./build/mirnak_instructions "$1" 2>/dev/null)"
    echo $(( $(callgrind_total "$out") / repeats ))
}

# Whole meterhost process, simulated meter: ROUNDS, then seconds between the
# starts of rounds.
meterhost_instructions() {
    local out="$rows/callgrind.meterhost.$1.$2"
    valgrind --tool=callgrind --callgrind-out-file="$out" ./build/meterhost --simulate --interval "$2" \
        --log /dev/null --rounds "$1" >/dev/null 2>&1
    callgrind_total "$out"
}

if command -v valgrind >/dev/null && [ -x build/mirnak_instructions ]; then
    {
        echo "instr.round|instructions per poll round (callgrind)|$(instructions_of round)"
        echo "instr.801.after|instructions per 801 right after a round (callgrind)|$(instructions_of 801.after)"
        echo "instr.801.between|instructions per 801 between rounds (callgrind)|$(instructions_of 801.between)"
        echo "instr.803|instructions per 803 between rounds (callgrind)|$(instructions_of 803.between)"
        echo "instr.round+801|instructions per poll round plus its 801 (callgrind)|$(instructions_of round+801)"
        echo "instr.801.after803|instructions per 801 right after a round, once an 803 address was handed out (callgrind)|$(instructions_of 801.after803)"
        few=20
        many=220
        a="$(meterhost_instructions $few 0)"
        b="$(meterhost_instructions $many 0)"
        echo "instr.meterhost|meterhost --simulate --interval 0 --log /dev/null: instructions per round and its 801, marginal ($few to $many rounds, callgrind)|$(( (b - a) / (many - few) ))"
        # Each round in a second of its own: every round is rebuilt whatever
        # decides when the values are.
        a="$(meterhost_instructions 3 1)"
        b="$(meterhost_instructions 13 1)"
        echo "instr.meterhost.1s|the same at --interval 1 (3 to 13 rounds)|$(( (b - a) / 10 ))"
    } >>"$rows/bench"
fi

# Stripped size of the plug-in: this machine's build and the controller's.
stripped_bytes() { cmake --build --preset "$1" --target plugin_size | sed -n 's/.*: \([0-9]*\) bytes stripped.*/\1/p'; }
echo "size.stripped|mirnakpx48.so stripped|$(stripped_bytes default) B" >>"$rows/count"
if [ "$cross" != "not run" ]; then
    cmake --build --preset mipsel -j "$jobs" --target mirnakpx48 >/dev/null
    echo "size.stripped|mirnakpx48.so stripped|$(stripped_bytes mipsel) B" >>"$rows/cross"
fi

# One row a measure: key|measure|this machine|controller.
awk -F'|' '
    FNR == 1 { file++ }
    file == 3 { cross[$1] = $3; next }
    { key[++n] = $1; measure[n] = $2; value[n] = $3; counted[n] = (file == 2) }
    END {
        for (i = 1; i <= n; i++) {
            other = counted[i] ? ((key[i] in cross) ? cross[key[i]] : "not run") : "n/a"
            printf "%s|%s|%s|%s\n", key[i], measure[i], value[i], other
        }
    }' "$rows/bench" "$rows/count" "$rows/cross" >"$rows/table"
if [ -n "$rows_out" ]; then cp "$rows/table" "$rows_out"; fi
: >"$rows/baseline"
if [ -n "$baseline" ]; then grep -v '^#' "$baseline" >"$rows/baseline"; fi

cpu="$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n 1)"
{
    echo "$(date +%F), one machine's figures ($(uname -m), ${cpu:-unknown CPU}, $(nproc --all) cores; $(g++ --version | head -n 1)):"
    echo "times from Google Benchmark, wall time per operation (median of 5 runs), with the allocations made in it;"
    echo "instruction counts from valgrind's callgrind; controller column: $cross, counts only"
    echo "(times under emulation mean nothing), its RSS is the emulator's process."
    if [ -s "$rows/baseline" ]; then
        echo "\"Before\": the same script's figures for the code before the change (kept in $baseline)."
    fi
    echo
    awk -F'|' -v with_before="$([ -s "$rows/baseline" ] && echo 1 || echo 0)" '
        FILENAME == ARGV[1] { this_before[$1] = $3; cross_before[$1] = $4; next }
        { key[++n] = $1; measure[n] = $2; this[n] = $3; cross[n] = $4 }
        END {
            if (with_before) {
                print "| Measure | this machine, before | this machine | controller (mipsel), before | controller (mipsel) |"
                print "|---|---|---|---|---|"
            } else {
                print "| Measure | this machine | controller (mipsel) |"
                print "|---|---|---|"
            }
            for (i = 1; i <= n; i++) {
                if (with_before) {
                    tb = (key[i] in this_before) ? this_before[key[i]] : "not measured"
                    cb = (key[i] in cross_before) ? cross_before[key[i]] : "not measured"
                    printf "| %s | %s | %s | %s | %s |\n", measure[i], tb, this[i], cb, cross[i]
                } else {
                    printf "| %s | %s | %s |\n", measure[i], this[i], cross[i]
                }
            }
        }' "$rows/baseline" "$rows/table"
} >"$rows/text"
cat "$rows/text"

if [ "$readme" = 1 ]; then
    begin='<!-- scripts/bench.sh --readme: begin -->'
    end='<!-- scripts/bench.sh --readme: end -->'
    if ! grep -qF "$begin" README.md || ! grep -qF "$end" README.md; then
        echo "README.md has no bench markers" >&2
        exit 1
    fi
    awk -v begin="$begin" -v end="$end" -v table="$rows/text" '
        $0 == begin { print; while ((getline line < table) > 0) print line; skip = 1; next }
        $0 == end { skip = 0 }
        !skip { print }' README.md >"$rows/readme"
    cp "$rows/readme" README.md
    echo "README.md: table written"
fi
