#!/usr/bin/env bash
# meterhost against metersim over Modbus RTU at 9600 baud, through a pair of
# pseudo-terminals joined by socat: the chain on the wire with its CRCs, the
# values, a write, a meter on another address, broken CRCs.
source "$(dirname "$0")/lib.sh"
regs="$work/meter.json"
write_registers_file "$regs"
start_pty_pair

start_rtu_meter meter --registers "$regs"
run_host round --rtu "$work/host-side" --trace --rounds 3 --interval 0 --format json
expect_status 0 round
[ "$(requests_sent round.err | head -7)" = "$chain" ] || fail "reads on the wire: $(requests_sent round.err)"
# Slave 1, function 3, registers 141-142, CRC low byte first.
expect_text round.err "trace: slave 1: state 11 read (141,2) -> 01 03 00 8D 00 02 54 20"
expect_text round.err "trace: slave 1: state 11 read (141,2) <- +"
expect_text round.err "summary: slave 1: 3 rounds completed, 0 failed"
expect_text round.err "summary: slave 1: round time min"
[ "$(grep -c '^{' "$work/round.out")" -eq 3 ] || fail "three values lines expected"
expect_text round.out '"A\u76f8\u7535\u538b":230.0'
grep 'summary: slave 1: round time' "$work/round.err" | sed 's/^/rtu 9600 8N1 through the pty: /'

# The write, echoed over the serial line.
run_host write --rtu "$work/host-side" --baud 9600 --parity N --write 97=1100 --format json
expect_status 0 write
expect_text write.err "meterhost: write 97=1100 confirmed by slave 1"

# A meter on another address keeps silent.
run_host other --rtu "$work/host-side" --slave 9 --timeout-ms 300 --format json
expect_status 1 other
expect_text other.err "meterhost: round 1 failed: read (141,2) (request state 11) on slave 9 at $work/host-side 9600 8N1: no reply within 300 ms"
stop_last

# Replies with a broken CRC are counted as CRC errors.
start_rtu_meter crc --fault bad-crc
run_host crc --rtu "$work/host-side" --timeout-ms 300 --trace --format json
expect_status 1 crc
expect_text crc.err "meterhost: round 1 failed: read (141,2) (request state 11) on slave 1 at $work/host-side 9600 8N1: CRC error in the reply"
expect_text crc.err "summary: slave 1: state 11 read (141,2): 0 replies, 0 time-outs, 0 exception replies, 1 CRC errors"
stop_last

# Replies from another address than the one asked, address 0 included, are
# no replies to the request.
while IFS='|' read -r fault message; do
    start_rtu_meter other --fault "$fault"
    run_host other --rtu "$work/host-side" --timeout-ms 300 --format json
    expect_status 1 other
    expect_text other.err "meterhost: round 1 failed: read (141,2) (request state 11) on slave 1 at $work/host-side 9600 8N1: $message"
    stop_last
done <<'TABLE'
reply-from=0|bad reply: reply from slave 0
reply-from=3|bad reply: reply from slave 3
TABLE

# An echo naming another register is no answer to the write, for 06 and 16.
start_rtu_meter echo --write-echo wrong-address
while IFS='|' read -r write state; do
    run_host echo --rtu "$work/host-side" --write "$write" --format json
    expect_status 1 echo
    expect_text echo.err "meterhost: write $write: no reply: write $write (request state $state) on slave 1 at $work/host-side 9600 8N1: bad reply: the echo names register 41 instead of 40"
done <<'TABLE'
40=1234|206
40=1,2,3|210
TABLE
stop_last

# A reply that trickles in: the time-out bounds it whole and says how much
# came; a signal ends the wait at once.
expect_trickling_replies_bounded rtu

# A reply later than the time-out answers nothing. Round 1's reply comes in
# before round 2 starts (the delay lies between the time-out and the
# interval), so only the flush before a request keeps it from being taken
# for round 2's first read: round 2 must fail at that read.
start_rtu_meter late --fault delay-ms=750
expect_late_replies_refused "$work/host-side 9600 8N1" --rtu "$work/host-side"
stop_last

# Each parity on both ends; a meter at another parity hears noise and keeps
# silent, so odd and even cannot stand in for each other.
while read -r host meter want; do
    start_rtu_meter "parity-$meter" --parity "$meter" --match-peer "$work/host-side"
    run_host parity --rtu "$work/host-side" --parity "$host" --timeout-ms 300 --format json
    expect_status "$want" parity
    stop_last
done <<'TABLE'
E E 0
O O 0
E O 1
O E 1
TABLE

# The master keeps the line's silence after every reply before its next
# request: a meter that times the line answers every read of the chain, at
# 1200 baud, where the silence is 32 ms.
start_rtu_meter strict --baud 1200 --fault strict-silence
run_host strict --rtu "$work/host-side" --baud 1200 --rounds 2 --interval 0 --timeout-ms 1000 --format json
expect_status 0 strict
expect_no_text strict.log "within the line's silence"
stop_last

# One runner to a serial line: a second one is refused before it sends a
# byte, naming the first's process, and the first polls on unharmed.
start_rtu_meter shared
start_host_until first "$work/first.out" '^{' --rtu "$work/host-side" --rounds 0 --interval 0.2 --format json
first=$pid
run_host second --rtu "$work/host-side" --format json
expect_status 1 second
expect_text second.err "cannot open serial device $work/host-side: in use by process $first"
end_host TERM
expect_status 0 first
expect_no_text first.err 'meterhost: round'
stop_last

# Line settings a meter may be set to, the host's written either way
# (parity in either case): the meter answers only when the host's end of
# the pty is set as it is, so a setting the host does not take through to
# the line times out.
while IFS='|' read -r meter host framing want; do
    # shellcheck disable=SC2086
    start_rtu_meter framing $meter --match-peer "$work/host-side"
    # shellcheck disable=SC2086
    run_host framing --rtu "$work/host-side" $host --timeout-ms 300 --trace --format json
    expect_status "$want" framing
    expect_text framing.err "$work/host-side 9600 $framing"
    expect_text framing.err "trace: line: register numbers are 0-based PDU addresses, as sent: (141,2) reads 141 and 142,"
    stop_last
done <<'TABLE'
--stopbits 2|--stopbits 2|8N2|0
--parity E --stopbits 2|--parity e --stopbits 2|8E2|0
--parity O|--parity o --stopbits 1|8O1|0
--stopbits 2|--parity N|8N1|1
--stopbits 1|--stopbits 2|8N2|1
TABLE
echo "rtu: all checks passed"
