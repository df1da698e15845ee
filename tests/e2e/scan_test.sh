#!/usr/bin/env bash
# meterhost --scan: finding a meter whose line setting and slave id are not
# known. Over RTU through a socat pty pair, metersim plays one meter at 4800
# baud 8E1 as slave 17 and answers only requests sent at that setting (a pty
# passes bytes at any setting, so metersim reads the host end's setting with
# --match-peer); over TCP it plays two unit ids. The time a scan takes is
# bounded by its time-out; the bound is logged, not timed.
source "$(dirname "$0")/lib.sh"
regs="$work/meter.json"
write_registers_file "$regs"
start_pty_pair
host="$work/host-side"
start_rtu_meter meter --baud 4800 --parity E --slave 17 --match-peer "$host" --registers "$regs" --seconds 400

# Settings or ids the meter does not answer at: nothing found, exit 1.
while IFS='|' read -r name args; do
    # shellcheck disable=SC2086
    run_host miss --scan --rtu "$host" --timeout-ms 50 $args
    expect_status 1 miss
    [ ! -s "$work/miss.out" ] || fail "$name: found $(cat "$work/miss.out")"
    expect_text miss.err "meterhost: scan done after"
    expect_text miss.err "combinations: 0 meters answered"
done <<'TABLE'
the right speed and id at the other parities|--baud 4800 --parity N,O --slave 17
the right parity and id at the other speeds|--baud 2400,9600,19200 --parity E --slave 17
the right setting at the ids beside it|--baud 4800 --parity E --slave 16,18
TABLE

# On a terminal the scan shows its progress on standard error: tries done,
# tries in all, and the one being made. Elsewhere it shows none.
set +e
TERM=dumb timeout 30 script -qec "$(printf '%q ' "${meterhost[@]}" --scan --rtu "$host" --baud 4800 --parity N,E \
    --slave 16-17 --timeout-ms 50)" /dev/null >"$work/tty.out" 2>&1
set -e
for shown in "scan 0/4: $host 4800 8N1 slave 16" "scan 1/4: $host 4800 8N1 slave 17" \
    "scan 3/4: $host 4800 8E1 slave 17" "slave 17 at $host 4800 8E1: PT 2, CT 3"; do
    expect_text tty.out "$shown"
done
run_host quiet --scan --rtu "$host" --baud 4800 --parity E --slave 16-17 --timeout-ms 50
expect_status 0 quiet
expect_no_text quiet.err "scan 0/"

# The whole default scan: 4 speeds x 3 parities x 247 ids. The time-out is
# short here (the meter answers on a pty within a few milliseconds) so that
# the run stays within its bound of a minute or two.
run_host_within 300 full --scan --rtu "$host" --timeout-ms 20
expect_status 0 full
[ "$(cat "$work/full.out")" = "slave 17 at $host 4800 8E1: PT 2, CT 3" ] || fail "found: $(cat "$work/full.out")"
expect_text full.err "meterhost: scan of 2964 combinations, 20 ms each: at most"
expect_text full.err "meterhost: scan done after 2964 of 2964 combinations: 1 meter answered"
sed -n 's/^meterhost: scan of/rtu default scan: bound of the scan of/p' "$work/full.err"
stop_last

# A serial device that is not there ends the scan at once.
run_host nodev --scan --rtu "$work/no-such-tty" --slave 1
expect_status 1 nodev
expect_text nodev.err "meterhost: cannot open serial device $work/no-such-tty: No such file or directory"

# TCP: the unit ids behind a gateway, two of them meters.
start_tcp_meter gateway --slave 3,200 --registers "$regs"
run_host tcp --scan --tcp "127.0.0.1:$port" --timeout-ms 20
expect_status 0 tcp
[ "$(cat "$work/tcp.out")" = "slave 3 at 127.0.0.1:$port: PT 2, CT 3
slave 200 at 127.0.0.1:$port: PT 2, CT 3" ] || fail "found over TCP: $(cat "$work/tcp.out")"
expect_text tcp.err "meterhost: scan of 247 combinations, 20 ms each: at most"
expect_text tcp.err "meterhost: scan done after 247 of 247 combinations: 2 meters answered"
sed -n 's/^meterhost: scan of/tcp unit-id scan: bound of the scan of/p' "$work/tcp.err"
# Meters found that cannot be written out (standard output on a full disk)
# are not a scan that went well: exit 1, said once.
set +e
timeout 30 "${meterhost[@]}" --scan --tcp "127.0.0.1:$port" --slave 1-5 --timeout-ms 20 >/dev/full 2>"$work/full-out.err"
status=$?
set -e
expect_status 1 full-out
expect_text full-out.err "meterhost: cannot write the values: No space left on device"
[ "$(grep -c 'cannot write' "$work/full-out.err")" -eq 1 ] || fail "not said once: $(cat "$work/full-out.err")"
run_host tcp-none --scan --tcp "127.0.0.1:$port" --slave 4-6 --timeout-ms 20
expect_status 1 tcp-none
[ ! -s "$work/tcp-none.out" ] || fail "found at ids 4-6: $(cat "$work/tcp-none.out")"
stop_last

# A device that refuses the read is named, but it is not this meter.
start_tcp_meter refusing --slave 5 --fault exception=2
run_host refusing --scan --tcp "127.0.0.1:$port" --slave 4-6 --timeout-ms 20
expect_status 1 refusing
expect_text refusing.err "meterhost: slave 5 at 127.0.0.1:$port answered with exception reply 2 (illegal data address): not this meter's registers"
[ ! -s "$work/refusing.out" ] || fail "a refusal counted as a meter"
stop_last
# A gateway that resets the connection when asked for a unit it does not
# have: the reset is noted for that id, the scan reconnects and goes on, and
# the units after it are found.
start_tcp_meter resetting --slave 1,3,5 --registers "$regs" --fault reset-unit=2
run_host resetting --scan --tcp "127.0.0.1:$port" --slave 1-5 --timeout-ms 100
expect_status 0 resetting
[ "$(cat "$work/resetting.out")" = "slave 1 at 127.0.0.1:$port: PT 2, CT 3
slave 3 at 127.0.0.1:$port: PT 2, CT 3
slave 5 at 127.0.0.1:$port: PT 2, CT 3" ] || fail "found past a reset: $(cat "$work/resetting.out"; cat "$work/resetting.err")"
expect_text resetting.err "meterhost: slave 2 at 127.0.0.1:$port: line failed: Connection reset by peer; connected again, the scan goes on"
expect_text resetting.err "meterhost: scan done after 5 of 5 combinations: 3 meters answered"
stop_last
echo "scan: all checks passed"
