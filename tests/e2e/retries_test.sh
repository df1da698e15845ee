#!/usr/bin/env bash
# --retries N: a request that timed out or whose reply failed its check is
# sent again, up to N times, before the round fails; a refusal (exception
# reply) is not. The summary counts the retries per read. Over TCP and over
# RTU through a socat pty pair.
source "$(dirname "$0")/lib.sh"
regs="$work/meter.json"
write_registers_file "$regs"
start_pty_pair

# Each row: what it shows | line | metersim's fault | --retries | exit
# status | a line of standard error | the summary line of the read.
# Request 2 of the run is the read (0,60) of round 1.
while IFS='|' read -r name line fault retries want message summary; do
    if [ "$line" = tcp ]; then
        start_tcp_meter meter --registers "$regs" --fault "$fault"
        where="127.0.0.1:$port"
        options=(--tcp "$where")
    else
        start_rtu_meter meter --registers "$regs" --fault "$fault"
        where="$work/host-side 9600 8N1"
        options=(--rtu "$work/host-side")
    fi
    run_host retry "${options[@]}" --retries "$retries" --timeout-ms 300 --trace --format json
    [ "$status" -eq "$want" ] || fail "$name: exit status $status, expected $want; $(head -c 2000 "$work/retry.err")"
    expect_text retry.err "${message//WHERE/$where}"
    expect_text retry.err "$summary"
    stop_last
done <<'TABLE'
without retries one dropped reply fails the round (tcp)|tcp|drop-one=2|0|1|meterhost: round 1 failed: read (0,60) (request state 12) on slave 1 at WHERE: no reply within 300 ms|summary: slave 1: state 12 read (0,60): 0 replies, 1 time-outs, 0 exception replies, 0 CRC errors, 0 bad replies, 0 line failures, 0 retries
one retry rescues the round (tcp)|tcp|drop-one=2|1|0|summary: slave 1: 1 rounds completed, 0 failed|summary: slave 1: state 12 read (0,60): 1 replies, 1 time-outs, 0 exception replies, 0 CRC errors, 0 bad replies, 0 line failures, 1 retries
one retry rescues the round (rtu)|rtu|drop-one=2|1|0|summary: slave 1: 1 rounds completed, 0 failed|summary: slave 1: state 12 read (0,60): 1 replies, 1 time-outs, 0 exception replies, 0 CRC errors, 0 bad replies, 0 line failures, 1 retries
the retry goes out as the same frame|rtu|drop-one=2|1|0|trace: slave 1: state 12 read (0,60) -> 01 03 00 00 00 3C 45 DB  retry 1|summary: slave 1: state 11 read (141,2): 1 replies, 0 time-outs, 0 exception replies, 0 CRC errors, 0 bad replies, 0 line failures, 0 retries
a meter that stays silent uses up the retries|rtu|silent-after=1|2|1|meterhost: round 1 failed: read (0,60) (request state 12) on slave 1 at WHERE: no reply within 300 ms: nothing came (after 2 retries)|summary: slave 1: state 12 read (0,60): 0 replies, 3 time-outs, 0 exception replies, 0 CRC errors, 0 bad replies, 0 line failures, 2 retries
broken CRCs are retried|rtu|bad-crc|1|1|meterhost: round 1 failed: read (141,2) (request state 11) on slave 1 at WHERE: CRC error in the reply (after 1 retry)|summary: slave 1: state 11 read (141,2): 0 replies, 0 time-outs, 0 exception replies, 2 CRC errors, 0 bad replies, 0 line failures, 1 retries
short replies are retried|tcp|short-reply|1|1|meterhost: round 1 failed: read (141,2) (request state 11) on slave 1 at WHERE: bad reply: |summary: slave 1: state 11 read (141,2): 0 replies, 0 time-outs, 0 exception replies, 0 CRC errors, 2 bad replies, 0 line failures, 1 retries
a refusal is not retried|tcp|exception=2|3|1|at WHERE: exception reply 2 (illegal data address)|summary: slave 1: state 11 read (141,2): 0 replies, 0 time-outs, 1 exception replies, 0 CRC errors, 0 bad replies, 0 line failures, 0 retries
TABLE

# The retry of a dropped reply does not count as a round of its own: with
# two rounds, each of its seven reads is counted once per round.
start_tcp_meter meter --registers "$regs" --fault drop-one=9
run_host two --tcp "127.0.0.1:$port" --retries 1 --timeout-ms 300 --rounds 2 --interval 0 --trace --format json
expect_status 0 two
expect_text two.err "summary: slave 1: 2 rounds completed, 0 failed"
expect_text two.err "summary: slave 1: state 12 read (0,60): 2 replies, 1 time-outs, 0 exception replies, 0 CRC errors, 0 bad replies, 0 line failures, 1 retries"
[ "$(grep -c '^{' "$work/two.out")" -eq 2 ] || fail "two values lines expected"
stop_last
echo "retries: all checks passed"
