#!/usr/bin/env bash
# meterhost under faults of the meter, the line and the process itself. After
# each: cache.bin is one whole record of a completed round, history.bin holds
# whole 223-byte records only, and a later run resumes from the state kept.
source "$(dirname "$0")/../e2e/lib.sh"
state="$work/state"
registers="$work/registers.json"
write_registers_file "$registers"
# The faulty meters hold other words, so a round of theirs that got kept shows.
faulty="$work/faulty.json"
echo '{"141": 7, "142": 9, "97": 2300, "380": 500}' >"$faulty"
record=223

size() { stat -c %s "$1"; }
# Record N (1-based) of a history file, as hex.
record_hex() { tail -c +$(( ($2 - 1) * record + 1 )) "$1" | head -c "$record" | od -An -v -tx1 | tr -d ' \n'; }
file_hex() { od -An -v -tx1 "$1" | tr -d ' \n'; }

# The state directory is whole: a 223-byte cache that is the history's last
# record, or (killed between the two writes of a round) a newer one; and
# history a whole number of records. $1: what happened, for the message.
expect_whole_state() {
    local what="$1" records
    [ -e "$state/cache.bin" ] || return 0
    [ "$(size "$state/cache.bin")" -eq "$record" ] || fail "$what: cache.bin is $(size "$state/cache.bin") bytes"
    records=$(( $(size "$state/history.bin") / record ))
    if [ "$records" -gt 0 ] && [ "$(file_hex "$state/cache.bin")" != "$(record_hex "$state/history.bin" "$records")" ]; then
        # Only the round being written may be missing from the history: its
        # time stamp (bytes 216-222) is not older than the last one kept.
        local cached kept
        cached="$(file_hex "$state/cache.bin" | cut -c 433-446)"
        kept="$(record_hex "$state/history.bin" "$records" | cut -c 433-446)"
        [[ ! "$cached" < "$kept" ]] || fail "$what: cache.bin is an older record than the history's last"
    fi
}
expect_whole_history() {
    [ $(( $(size "$state/history.bin") % record )) -eq 0 ] ||
        fail "$1: history.bin is $(size "$state/history.bin") bytes, not whole records"
}

# A good first run keeps two rounds.
run_host good --registers "$registers" --rounds 2 --interval 0 --state-dir "$state" --format json
expect_status 0 good
expect_whole_state good
[ "$(size "$state/history.bin")" -eq $(( 2 * record )) ] || fail "good: two records expected"

# Meter faults over TCP: each round that fails keeps nothing of itself.
#   fault | rounds | completed rounds | what stderr names
while IFS='|' read -r fault rounds completed message; do
    before="$(file_hex "$state/cache.bin")"
    history_before="$(size "$state/history.bin")"
    start_tcp_meter "meter-$fault" --registers "$faulty" --fault "$fault"
    run_host "$fault" --tcp "127.0.0.1:$port" --timeout-ms 300 --rounds "$rounds" --interval 0 \
        --state-dir "$state" --format json
    stop_last
    expect_status 1 "$fault"
    expect_text "$fault.err" "${message//\$port/$port}"
    expect_whole_state "$fault"
    expect_whole_history "$fault"
    # The restore at start is a round of its own: it is kept in the history too.
    [ "$(size "$state/history.bin")" -eq $(( history_before + (1 + completed) * record )) ] ||
        fail "$fault: history grew by $(( ($(size "$state/history.bin") - history_before) / record )) records, expected 1 + $completed"
    if [ "$completed" -eq 0 ]; then
        # Only the restored record, re-stamped: the words are those kept before.
        [ "$(file_hex "$state/cache.bin" | cut -c 1-432)" = "$(cut -c 1-432 <<<"$before")" ] ||
            fail "$fault: a failed round changed the words of cache.bin"
    fi
    # The restored values come first, then one line per completed round.
    [ "$(grep -c '^{' "$work/$fault.out")" -eq $(( 1 + completed )) ] || fail "$fault: values lines"
done <<'TABLE'
silent-after=10|2|1|round 2 failed: read (119,4) (request state 14) on slave 1 at 127.0.0.1:$port: no reply within 300 ms
short-reply|2|0|round 1 failed: read (141,2) (request state 11) on slave 1 at 127.0.0.1:$port: bad reply: 1 registers instead of 2
garbage|2|0|round 2 failed: read (141,2) (request state 11) on slave 1 at 127.0.0.1:$port: bad reply: not a Modbus TCP frame
exception=2|1|0|exception reply 2 (illegal data address)
drop-from=11|3|1|round 2 failed: read (119,4) (request state 14) on slave 1 at 127.0.0.1:$port: line failed: the gateway closed the connection
out-of-step|2|0|round 1 failed: read (135,6) (request state 15) on slave 1 at 127.0.0.1:$port: no reply within 300 ms
wrong-transaction|2|0|round 1 failed: read (141,2) (request state 11) on slave 1 at 127.0.0.1:$port: bad reply: transaction id 2 instead of 1
TABLE

# A runner killed at a random moment while it polls and writes its state
# directory, then restarted: the state is whole and the runner resumes.
for attempt in $(seq 8); do
    "${meterhost[@]}" --rounds 0 --interval 0 --state-dir "$state" --format json >"$work/killed.out" 2>&1 &
    pid=$!
    pids+=("$pid")
    sleep "0.$(( RANDOM % 40 + 5 ))"
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    unset 'pids[-1]'
    expect_whole_state "kill $attempt"
    kept="$(size "$state/history.bin")"
    run_host "resume-$attempt" --registers "$registers" --rounds 1 --interval 0 --state-dir "$state" --format json
    expect_status 0 "resume-$attempt"
    expect_whole_state "resume $attempt"
    expect_whole_history "resume $attempt"
    [ "$(grep -c '^{' "$work/resume-$attempt.out")" -eq 2 ] || fail "resume $attempt: restored values and one round"
    [ "$(size "$state/history.bin")" -ge "$kept" ] || fail "resume $attempt: history lost whole records"
done
echo "runner faults: all checks passed"
