#!/usr/bin/env bash
# metersim as a bus of meters: three slave ids, each with its own register
# bank (one from its own file), a fourth id that gets no reply at all, over
# TCP and over RTU through a socat pty pair; and its argument errors, each
# naming the option and its range.
source "$(dirname "$0")/lib.sh"
common="$work/common.json"
write_registers_file "$common"
echo '{"141": 5, "142": 7, "97": 2400}' >"$work/own.json"

# Phase A's voltage, CT and PT (the keys in the device's order) as
# meterhost reads them with the options given.
ratios_of() {
    local name="$1"
    shift
    run_host "$name" "$@" --timeout-ms 300 --format json
    expect_status 0 "$name"
    grep '^{' "$work/$name.out" | grep -o '"\(PT\|CT\|A\\u76f8\\u7535\\u538b\)":[0-9.]*' | tr '\n' ' '
}

# bus_checks NAME LINE-OPTIONS...: the three meters, each with its bank, and
# the id off the bus.
bus_checks() {
    local where="$1" slave want got
    shift
    while IFS='|' read -r slave want; do
        got="$(ratios_of "slave$slave" "$@" --slave "$slave")"
        [ "$got" = "$want" ] || fail "$where slave $slave: $got, expected $want"
    done <<'TABLE'
1|"A\u76f8\u7535\u538b":230.0 "CT":3.0 "PT":2.0 
2|"A\u76f8\u7535\u538b":1200.0 "CT":7.0 "PT":5.0 
7|"A\u76f8\u7535\u538b":230.0 "CT":3.0 "PT":2.0 
TABLE
    run_host off "$@" --slave 4 --timeout-ms 300 --format json
    expect_status 1 off
    expect_text off.err "meterhost: round 1 failed: read (141,2) (request state 11) on slave 4 at"
    expect_text off.err ": no reply within 300 ms"
    # A write goes to its slave's bank alone.
    run_host write "$@" --slave 1 --write 97=1100 --format json
    expect_status 0 write
    got="$(ratios_of after-write "$@" --slave 7)"
    [ "$got" = '"A\u76f8\u7535\u538b":230.0 "CT":3.0 "PT":2.0 ' ] || fail "$where: slave 7 after a write to 1: $got"
    got="$(ratios_of after-write "$@" --slave 1)"
    [ "$got" = '"A\u76f8\u7535\u538b":220.0 "CT":3.0 "PT":2.0 ' ] || fail "$where: slave 1 after its write: $got"
}

start_tcp_meter bus --slave 1,2,7 --registers "$common" --registers "2=$work/own.json"
bus_checks tcp --tcp "127.0.0.1:$port"
grep -qF "metersim: write 97=1100 to slave 1" "$work/bus.log" || fail "metersim did not log the write to slave 1"
stop_last

start_pty_pair
start_rtu_meter bus --slave 1-2,7 --registers "$common" --registers "2=$work/own.json"
expect_text bus.log "metersim: serving slaves 1,2,7 on $work/meter-side 9600 8N1"
bus_checks rtu --rtu "$work/host-side"
stop_last

# Argument errors: one line naming the option and what it takes.
while IFS='|' read -r args message; do
    args="${args//WORK/$work}"
    set +e
    # shellcheck disable=SC2086
    timeout 10 "${metersim[@]}" $args >"$work/bad.out" 2>"$work/bad.err"
    status=$?
    set -e
    expect_status 2 bad
    [ "$(cat "$work/bad.err")" = "metersim: ${message//WORK/$work}
metersim: see metersim --help" ] || fail "$args: $(cat "$work/bad.err")"
    [ ! -s "$work/bad.out" ] || fail "$args: wrote to standard output"
done <<'TABLE'
--tcp 0 --slave 0|--slave wants ids from 1 to 247, each once (1, 1,2,7 or 1-4), not "0"
--tcp 0 --slave 1-3,3|--slave wants ids from 1 to 247, each once (1, 1,2,7 or 1-4), not "1-3,3"
--tcp 70000|--tcp wants a whole number from 0 to 65535, not "70000"
--rtu /dev/null --baud 10|--baud wants speeds from 50 to 4000000, each once (9600 or 2400,4800), not "10"
--rtu /dev/null --baud 14400|--baud wants a rate the serial line can be set to exactly (50, 75, 110, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 500000, 576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000), not "14400"
--rtu /dev/null --baud 9600,19200|--baud takes one speed
--rtu /dev/null --parity X|--parity wants N, E or O, not "X"
--rtu /dev/null --stopbits 0|--stopbits wants 1 or 2, not "0"
--tcp 0 --stopbits 2|--stopbits belongs to --rtu
--tcp 0 --seconds 0|--seconds wants a whole number from 1 to 3600, not "0"
--tcp 0 --fault delay-ms=x|--fault delay-ms wants a whole number from 0 to 60000, not "x"
--tcp 0 --fault drop-one=0|--fault drop-one wants a whole number from 1 to 1000000000, not "0"
--tcp 0 --fault exception=300|--fault exception wants a whole number from 1 to 255, not "300"
--tcp 0 --fault sometimes|--fault wants silent-after=N, drop-after=N, drop-one=N, short-reply, garbage, bad-crc, exception=CODE, delay-ms=N, reply-from=ID, trickle=MS, wrong-transaction, out-of-step, late-read=ADDR:MS, doubled, slave=ID, strict-silence, drop-from=N, idle-close=MS or reset-unit=ID, not "sometimes"
--tcp 0 --fault late-read=97|--fault late-read wants ADDR:MS, not "97"
--tcp 0 --write-echo maybe|--write-echo wants right, wrong, wrong-address or none, not "maybe"
--tcp 0 --registers 0=WORK/own.json|--registers wants FILE or ID=FILE with an id from 1 to 247, not "0=WORK/own.json"
--tcp 0 --slave 1-3 --registers 5=WORK/own.json|--registers 5=WORK/own.json: slave 5 is not on the bus (--slave LIST)
--tcp 0 --match-peer /dev/null|--match-peer belongs to --rtu
--tcp 0 --baud 4800|--baud belongs to --rtu
--tcp 0 --parity E|--parity belongs to --rtu
--parity E --tcp 0 --baud 9600|--parity belongs to --rtu
--tcp 0 --rtu /dev/null|choose one of --tcp PORT and --rtu DEVICE
--tcp 0 --bogus|unknown option: --bogus
--tcp 0 --bogus=secret-9Tq|unknown option: --bogus
--tcp 0 --seconds|--seconds needs a value
TABLE
echo "sim bus: all checks passed"
