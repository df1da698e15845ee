# Helpers of the end-to-end tests: a scratch folder, meters started in the
# background and ended by their pids, bounded waits, and checks that say what
# they expected.
set -euo pipefail
: "${METERHOST:?path of meterhost}" "${METERSIM:?path of metersim}"
# The commands that run the two programs: a cross build runs them under the
# target's emulator (the command words in MIRNAK_EMULATOR, set by the build;
# empty for this machine's build). Every run of either goes through these.
read -ra emulator <<< "${MIRNAK_EMULATOR:-}"
meterhost=("${emulator[@]}" "$METERHOST")
metersim=("${emulator[@]}" "$METERSIM")

work="$(mktemp -d "${TMPDIR:-/tmp}/meterhost-e2e.XXXXXX")"
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Waits up to 5 s for a file to exist and be non-empty.
wait_for_file() {
    local k
    for k in $(seq 50); do
        [ -s "$1" ] && return 0
        sleep 0.1
    done
    fail "$1 did not appear within 5 s"
}

# start_tcp_meter NAME [metersim options]: a meter on a free loopback port;
# sets $port. Its output is in $work/NAME.log.
start_tcp_meter() {
    local name="$1"
    shift
    rm -f "$work/$name.port"
    "${metersim[@]}" --tcp 0 --port-file "$work/$name.port" --seconds 60 "$@" >"$work/$name.log" 2>&1 &
    pids+=("$!")
    wait_for_file "$work/$name.port"
    port="$(cat "$work/$name.port")"
}

# stop_last: ends the meter started last.
stop_last() {
    local pid="${pids[-1]}"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    unset 'pids[-1]'
}

# run_host NAME [meterhost options]: runs meterhost (at most 30 s) with
# standard output in $work/NAME.out and standard error in $work/NAME.err;
# sets $status.
run_host() {
    run_host_within 30 "$@"
}

# run_host_within SECONDS NAME [meterhost options]: the same, for runs
# (scans) that may take longer.
run_host_within() {
    local seconds="$1" name="$2"
    shift 2
    set +e
    timeout "$seconds" "${meterhost[@]}" "$@" >"$work/$name.out" 2>"$work/$name.err"
    status=$?
    set -e
}

# start_pty_pair: two pseudo-terminals joined by socat, a serial line from
# $work/host-side (meterhost's end) to $work/meter-side (metersim's).
start_pty_pair() {
    command -v socat >/dev/null || fail "socat is not installed (scripts/packages-debian.txt)"
    socat -d -d "pty,raw,echo=0,link=$work/host-side" "pty,raw,echo=0,link=$work/meter-side" 2>"$work/socat.log" &
    pids+=("$!")
    local k
    for k in $(seq 50); do
        [ -e "$work/host-side" ] && [ -e "$work/meter-side" ] && return 0
        sleep 0.1
    done
    fail "socat made no pty pair within 5 s"
}

# start_rtu_meter NAME [metersim options]: metersim on the meter's end of
# the pty pair; its output is in $work/NAME.log.
start_rtu_meter() {
    local name="$1"
    shift
    "${metersim[@]}" --rtu "$work/meter-side" --seconds 60 "$@" >"$work/$name.log" 2>&1 &
    pids+=("$!")
    wait_for_file "$work/$name.log"
}

expect_status() {
    [ "$status" -eq "$1" ] || fail "$2: exit status $status, expected $1; stderr: $(head -c 2000 "$work/$2.err")"
}

# expect_text NAME.out|NAME.err FIXED-TEXT
expect_text() {
    grep -qF -- "$2" "$work/$1" || fail "$1 lacks \"$2\"; it holds: $(head -c 2000 "$work/$1")"
}

expect_no_text() {
    ! grep -qF -- "$2" "$work/$1" || fail "$1 should not hold \"$2\""
}

# With a meter whose replies come later than the runner's time-out (500 ms):
# two rounds at a 1 s interval, each of which must fail at its own first
# read. $1: the line as messages name it; the rest: meterhost's line options.
expect_late_replies_refused() {
    local where="$1" round
    shift
    run_host late "$@" --rounds 2 --interval 1 --timeout-ms 500 --format json
    expect_status 1 late
    for round in 1 2; do
        expect_text late.err "meterhost: round $round failed: read (141,2) (request state 11) on slave 1 at $where: no reply within 500 ms"
    done
}

# start_host_until NAME FILE PATTERN [meterhost options]: meterhost in the
# background (its pid in $pid, its output in $work/NAME.out and NAME.err)
# until PATTERN shows in FILE, at most 10 s.
start_host_until() {
    local name="$1" file="$2" pattern="$3" k
    shift 3
    "${meterhost[@]}" "$@" >"$work/$name.out" 2>"$work/$name.err" &
    pid=$!
    pids+=("$pid")
    for k in $(seq 100); do
        grep -q -- "$pattern" "$file" && break
        sleep 0.1
    done
    grep -q -- "$pattern" "$file" || fail "$name: no \"$pattern\" in $file within 10 s"
}

# end_host SIGNAL: sends SIGNAL to the meterhost started last ($pid) and
# waits for its end; sets $status, and $signal_ms, the time from the signal
# to the end.
end_host() {
    local started
    started=$(date +%s%N)
    kill "-$1" "$pid"
    set +e
    wait "$pid"
    status=$?
    set -e
    signal_ms=$(( ($(date +%s%N) - started) / 1000000 ))
    unset 'pids[-1]'
}

# ctrl_c_ends_within MS WHAT: sends the first Ctrl-C (SIGINT) to the
# meterhost started last ($pid), awaits its end for at most MS ms, logs how
# long it took and sets $status.
ctrl_c_ends_within() {
    local bound="$1" what="$2" sent k
    sent=$(date +%s%N)
    kill -INT "$pid" || fail "$what: meterhost ended before the signal"
    for k in $(seq $(( bound / 50 ))); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    ! kill -0 "$pid" 2>/dev/null || fail "$what: still running $bound ms after Ctrl-C"
    echo "Ctrl-C $what: ended $(( ($(date +%s%N) - sent) / 1000000 )) ms after the signal (bound $bound ms)"
    set +e
    wait "$pid"
    status=$?
    set -e
    unset 'pids[-1]'
}

# expect_signal_cuts_the_wait METER [meterhost's line options]: meterhost
# waits for a reply that METER (started with --fault trickle=1000) trickles in
# under a long time-out; SIGTERM once the reply has begun must end the run at
# once, cut short (130) with its summary, not after the reply's last byte.
expect_signal_cuts_the_wait() {
    local meter="$1"
    shift
    start_host_until cut "$work/$meter.log" "metersim: trickling" "$@" --timeout-ms 60000 --format json
    end_host TERM
    echo "SIGTERM while a reply trickled in: meterhost ended $signal_ms ms later"
    expect_status 130 cut
    expect_text cut.err "summary: "
    expect_no_text cut.err "round 1 failed"
}

# line_of tcp|rtu: for the meter started last, meterhost's line options
# ($line) and the line as its messages name it ($where): TCP on $port, or
# the host side of the RTU test's pty pair.
line_of() {
    case "$1" in
    tcp) line=(--tcp "127.0.0.1:$port") where="127.0.0.1:$port" ;;
    rtu) line=(--rtu "$work/host-side") where="$work/host-side 9600 8N1" ;;
    esac
}

# expect_trickling_replies_bounded tcp|rtu: meters that trickle their
# replies in, started with start_tcp_meter or start_rtu_meter. At a byte
# every 100 ms the first read fails at its 500 ms time-out, which bounds the
# whole reply, and says how much of it came; at a byte a second under a long
# time-out, a signal ends the wait at once.
expect_trickling_replies_bounded() {
    "start_$1_meter" trickle --fault trickle=100
    line_of "$1"
    run_host trickle "${line[@]}" --timeout-ms 500 --format json
    expect_status 1 trickle
    grep -qE "meterhost: round 1 failed: read \(141,2\) \(request state 11\) on slave 1 at $where: no reply within 500 ms: [0-9]+ bytes of a frame came" \
        "$work/trickle.err" || fail "trickle: $(cat "$work/trickle.err")"
    stop_last
    "start_$1_meter" slow --fault trickle=1000
    line_of "$1"
    expect_signal_cuts_the_wait slow "${line[@]}"
    stop_last
    # A meter that never answers, under a 10 s time-out: the first Ctrl-C
    # ends the wait at once, with the summary (awaited for at most 1 s).
    "start_$1_meter" mute --fault silent-after=0
    line_of "$1"
    "${meterhost[@]}" "${line[@]}" --timeout-ms 10000 --format json >"$work/ctrl-c.out" 2>"$work/ctrl-c.err" &
    pid=$!
    pids+=("$pid")
    # The first request is out long before 2 s, and its time-out 8 s away.
    sleep 2
    ctrl_c_ends_within 1000 "in a 10 s time-out"
    expect_status 130 ctrl-c
    expect_text ctrl-c.err "summary: "
    expect_no_text ctrl-c.err "round 1 failed"
    stop_last
}

# expect_json_lines NAME.out COUNT: standard output is COUNT lines, each one
# JSON object as jq reads it.
expect_json_lines() {
    local lines types
    lines="$(wc -l <"$work/$1")"
    [ "$lines" -eq "$2" ] || fail "$1: $lines lines, expected $2: $(head -c 2000 "$work/$1")"
    types="$(jq -Rr 'fromjson | type' "$work/$1")" || fail "$1: a line that is not JSON: $(head -c 2000 "$work/$1")"
    [ -z "$(grep -vx object <<<"$types")" ] || fail "$1: a line that is not a JSON object: $types"
}

# The values lines of a json run, without the update time (it differs by run).
values_lines() {
    grep '^{' "$work/$1" | sed 's/"\\u66f4\\u65b0\\u65f6\\u95f4":"[^"]*",//'
}

# The requests on the wire, in order, as "state N read (a,b)": all of them,
# or those to slave $2.
requests_sent() {
    sed -n "s/^trace: slave ${2:-[0-9]*}: \(state [0-9]* [^>]*\) -> .*/\1/p" "$work/$1" | sed 's/ *$//'
}

# The seven reads of a round, in the order the meter must see them.
chain="state 11 read (141,2)
state 12 read (0,60)
state 13 read (97,6)
state 14 read (119,4)
state 15 read (135,6)
state 16 read (356,24)
state 17 read (380,4)"

# A small meter: PT 2, CT 3, 230.0 V on phase A, 60 kWh combined active.
write_registers_file() {
    cat >"$1" <<'JSON'
{"141": 2, "142": 3, "97": 1150, "98": 1155, "99": 1160, "100": 20,
 "0": 0, "1": 1000, "119": 5000, "380": 990, "381": 1000}
JSON
}
