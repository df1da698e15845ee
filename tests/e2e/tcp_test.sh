#!/usr/bin/env bash
# meterhost against metersim over loopback Modbus TCP: the chain on the wire,
# the values of a round, writes confirmed and not, a silent meter and broken
# replies.
source "$(dirname "$0")/lib.sh"
regs="$work/meter.json"
write_registers_file "$regs"

# One round with the trace: the seven reads in order, framed as Modbus TCP.
start_tcp_meter meter --registers "$regs"
run_host round --tcp "127.0.0.1:$port" --trace --log - --format json
expect_status 0 round
[ "$(requests_sent round.err)" = "$chain" ] || fail "reads on the wire: $(requests_sent round.err)"
# Each request carries a transaction id of its own, counting up from 1.
expect_text round.err "trace: slave 1: state 11 read (141,2) -> 00 01 00 00 00 06 01 03 00 8D 00 02"
expect_text round.err "trace: slave 1: state 12 read (0,60) -> 00 02 00 00 00 06 01 03 00 00 00 3C"
expect_text round.err "trace: slave 1: state 17 read (380,4) -> 00 07 00 00 00 06 01 03 01 7C 00 04"
expect_text round.err "trace: slave 1: state 11 read (141,2) <- +"
expect_text round.err "summary: slave 1: 1 rounds completed, 0 failed"
expect_text round.err "summary: slave 1: state 12 read (0,60): 1 replies, 0 time-outs, 0 exception replies, 0 CRC errors"

# The values: PT and CT as stored, voltage scaled by PT, energy by CT and PT.
# Standard output is the values line and nothing else; the plug-in's log
# lines go to standard error with --log -.
[ "$(wc -l <"$work/round.out")" -eq 1 ] || fail "one line per round expected: $(cat "$work/round.out")"
expect_text round.out '"PT":2.0'
expect_text round.out '"CT":3.0'
expect_text round.out '"A\u76f8\u7535\u538b":230.0'
expect_text round.out '"\u5f53\u524d\u7ec4\u5408\u6709\u529f\u603b\u7535\u80fd":60.0'
expect_no_text round.out 'rvSize is'
expect_text round.err 'rvSize is 0'
expect_text round.err 'MirnakPX48::DeviceIoControl 801'

# The same registers through the built-in simulated meter give the same values.
run_host simulated --simulate --registers "$regs" --format json
expect_status 0 simulated
[ "$(values_lines round.out)" = "$(values_lines simulated.out)" ] || fail "TCP and simulated meters differ"

# Three rounds at interval 0: three values lines.
run_host rounds --tcp "127.0.0.1:$port" --rounds 3 --interval 0 --format json
expect_status 0 rounds
[ "$(grep -c '^{' "$work/rounds.out")" -eq 3 ] || fail "three rounds, three values lines"
expect_json_lines rounds.out 3

# The simulated installation's counters move every round: five rounds within
# a second or two still give five values lines of their own.
run_host moving --simulate --rounds 5 --interval 0 --format json
expect_status 0 moving
[ "$(grep '^{' "$work/moving.out" | sort -u | wc -l)" -eq 5 ] || fail "five rounds at interval 0 repeat values"

# The table: readable rows with units. By default the plug-in's lines are
# not kept, neither between the tables nor on standard error; they go to
# standard error with --log - or to --log FILE.
run_host table --tcp "127.0.0.1:$port" --format table
expect_status 0 table
expect_text table.out "Voltage (V)"
expect_text table.out "230.0"
expect_text table.out "Combined active (kWh)"
expect_no_text table.out "rvSize is"
expect_no_text table.err "rvSize is"
expect_no_text table.err "DeviceIoControl"
run_host logged-to-stderr --tcp "127.0.0.1:$port" --format table --log -
expect_status 0 logged-to-stderr
expect_no_text logged-to-stderr.out "rvSize is"
expect_text logged-to-stderr.err "rvSize is 0"
# Quiet as a service: a run's standard error is one summary line at exit;
# --summary gives every read's figures, without the trace's frames.
run_host quiet --tcp "127.0.0.1:$port" --rounds 2 --interval 0 --format json
expect_status 0 quiet
[ "$(cat "$work/quiet.err")" = "summary: 2 rounds of 1 meters: 2 completed, 0 failed, 0 retries, 0 time-outs" ] ||
    fail "standard error of a quiet run: $(cat "$work/quiet.err")"
run_host summed --tcp "127.0.0.1:$port" --rounds 2 --interval 0 --format json --summary
expect_status 0 summed
expect_text summed.err "summary: slave 1: 2 rounds completed, 0 failed"
expect_text summed.err "summary: slave 1: state 12 read (0,60): 2 replies, 0 time-outs"
expect_no_text summed.err "trace: "
expect_no_text summed.err "rvSize is"
run_host logged --tcp "127.0.0.1:$port" --format table --log "$work/plugin.log"
expect_status 0 logged
grep -qF "rvSize is 0" "$work/plugin.log" || fail "--log file lacks the plug-in's lines"
expect_no_text logged.err "rvSize is"

# Writes the meter confirms: stored, and read back in the next round.
run_host write1 --tcp "127.0.0.1:$port" --write 97=1100 --format json
expect_status 0 write1
expect_text write1.err "meterhost: write 97=1100 confirmed by slave 1"
grep -qF "metersim: write 97=1100" "$work/meter.log" || fail "metersim did not store the write"
run_host write2 --tcp "127.0.0.1:$port" --write 98=1101,1102 --format json
expect_status 0 write2
expect_text write2.err "meterhost: write 98=1101,1102 confirmed by slave 1"
run_host after --tcp "127.0.0.1:$port" --format json
expect_text after.out '"A\u76f8\u7535\u538b":220.0'
stop_last

# Writes the meter answers wrongly or not at all.
start_tcp_meter wrong --write-echo wrong
run_host wrong1 --tcp "127.0.0.1:$port" --write 40=1234 --format json
expect_status 1 wrong1
expect_text wrong1.err "meterhost: write 40=1234 not confirmed: the meter echoed value 1235"
stop_last

# An echo that names another register, or another register count for 16, is
# no answer to the write: the device's result stays pending (no reply).
#   metersim --write-echo | --write | what stderr names
while IFS='|' read -r echo write message; do
    start_tcp_meter echo --write-echo "$echo"
    run_host echo --tcp "127.0.0.1:$port" --write "$write" --format json
    expect_status 1 echo
    expect_text echo.err "meterhost: ${message//PORT/$port}"
    expect_no_text echo.err "confirmed"
    stop_last
done <<'TABLE'
wrong-address|40=1234|write 40=1234: no reply: write 40=1234 (request state 206) on slave 1 at 127.0.0.1:PORT: bad reply: the echo names register 41 instead of 40
wrong-address|40=1,2,3|write 40=1,2,3: no reply: write 40=1,2,3 (request state 210) on slave 1 at 127.0.0.1:PORT: bad reply: the echo names register 41 instead of 40
wrong|40=1,2,3|write 40=1,2,3: no reply: write 40=1,2,3 (request state 210) on slave 1 at 127.0.0.1:PORT: bad reply: the echo names 4 registers instead of 3
TABLE
start_tcp_meter mute --write-echo none
run_host mute --tcp "127.0.0.1:$port" --write 40=1234 --timeout-ms 300 --format json
expect_status 1 mute
expect_text mute.err "meterhost: write 40=1234: no reply: write 40=1234 (request state 206) on slave 1 at 127.0.0.1:$port: no reply within 300 ms"
stop_last

# Faults: each failed round is named on one line and the runner goes on.
while IFS='|' read -r fault round message; do
    start_tcp_meter fault --fault "$fault"
    run_host fault --tcp "127.0.0.1:$port" --rounds 2 --interval 0 --timeout-ms 300 --format json
    expect_status 1 fault
    [ "$(grep -c 'failed:' "$work/fault.err")" -eq 2 ] || fail "$fault: two failed rounds expected"
    expect_text fault.err "meterhost: round $round failed: ${message//PORT/$port}"
    stop_last
done <<'TABLE'
silent-after=0|2|read (141,2) (request state 11) on slave 1 at 127.0.0.1:PORT: no reply within 300 ms
silent-after=3|1|read (119,4) (request state 14) on slave 1 at 127.0.0.1:PORT: no reply within 300 ms
exception=2|2|read (141,2) (request state 11) on slave 1 at 127.0.0.1:PORT: exception reply 2 (illegal data address)
short-reply|1|read (141,2) (request state 11) on slave 1 at 127.0.0.1:PORT: bad reply: 1 registers instead of 2
reply-from=3|2|read (141,2) (request state 11) on slave 1 at 127.0.0.1:PORT: bad reply: reply from unit 3
reply-from=0|2|read (141,2) (request state 11) on slave 1 at 127.0.0.1:PORT: bad reply: reply from unit 0
wrong-transaction|2|read (141,2) (request state 11) on slave 1 at 127.0.0.1:PORT: bad reply: transaction id 3 instead of 2
out-of-step|1|read (135,6) (request state 15) on slave 1 at 127.0.0.1:PORT: no reply within 300 ms: nothing came but a late reply to transaction 3, dropped
drop-from=4|1|read (119,4) (request state 14) on slave 1 at 127.0.0.1:PORT: line failed: the gateway closed the connection
TABLE

# A gateway that closes the connection as a read arrives, once: the read
# goes again on a new connection and the round completes.
start_tcp_meter dropping --fault drop-after=3
run_host dropping --tcp "127.0.0.1:$port" --rounds 2 --interval 0 --timeout-ms 300 --trace --format json
expect_status 0 dropping
[ "$(grep -c '^{' "$work/dropping.out")" -eq 2 ] || fail "dropping: two rounds of values expected"
expect_text dropping.err "summary: slave 1: 2 rounds completed, 0 failed"
stop_last

# A gateway that closes a connection idle for 500 ms, polled every second:
# before each round the runner finds the connection closed and opens a new
# one, and every round of both meters completes.
start_tcp_meter idle --slave 1,2 --fault idle-close=500
run_host idle --tcp "127.0.0.1:$port" --slave 1,2 --rounds 3 --interval 1 --timeout-ms 300 --format records
expect_status 0 idle
[ "$(grep -c '"slave":' "$work/idle.out")" -eq 6 ] || fail "idle: three rounds of two meters expected: $(cat "$work/idle.err")"
expect_no_text idle.err "failed:"
stop_last

# A reply that trickles in a byte at a time: the time-out bounds the whole
# reply, not the wait for its first byte, and says how much of it came; a
# signal ends the wait at once.
expect_trickling_replies_bounded tcp

# A reply later than the time-out answers nothing. Round 1's reply comes
# after round 2's request went out on the same connection (the delay lies
# between the interval and the interval plus the time-out), so only its
# transaction id keeps it from being taken for round 2's first read: round 2
# must fail at that read, and says it dropped the late reply.
start_tcp_meter late --fault delay-ms=1250
expect_late_replies_refused "127.0.0.1:$port" --tcp "127.0.0.1:$port"
expect_text late.err "meterhost: round 2 failed: read (141,2) (request state 11) on slave 1 at 127.0.0.1:$port: no reply within 500 ms: nothing came but a late reply to transaction 1, dropped"
stop_last

# The meter's 32-bit values, high word first: the built-in meter and
# metersim's default installation both show combined active total energy
# 12345.67 kWh.
energy='"\u5f53\u524d\u7ec4\u5408\u6709\u529f\u603b\u7535\u80fd":12345.67,'
run_host builtin --format json
expect_status 0 builtin
expect_text builtin.out "$energy"
start_tcp_meter live
run_host live --tcp "127.0.0.1:$port" --format json
expect_status 0 live
expect_text live.out "$energy"
stop_last

# A unit id the gateway does not have stays silent.
start_tcp_meter unit --slave 5
run_host unit --tcp "127.0.0.1:$port" --slave 6 --timeout-ms 300 --format json
expect_status 1 unit
expect_text unit.err "meterhost: round 1 failed: read (141,2) (request state 11) on slave 6 at 127.0.0.1:$port: no reply within 300 ms"
run_host unit5 --tcp "127.0.0.1:$port" --slave 5 --format json
expect_status 0 unit5
echo "tcp: all checks passed"
