#!/usr/bin/env bash
# Every failure of meterhost: a bad argument gives usage and status 2; any
# other failure one line naming what failed and why, and status 1.
source "$(dirname "$0")/lib.sh"
libdir="$(dirname "$METERHOST")"
printf '{"141": 1,\n "142" 5}\n' >"$work/malformed.json"
echo '{"70000": 1}' >"$work/address.json"
echo '{"141": 70000}' >"$work/value.json"
echo '{"141": -1}' >"$work/negative.json"
echo '{"141": 1.5}' >"$work/fraction.json"
echo '[1, 2]' >"$work/array.json"
printf '{\n  "appSetting": {"b_mode": 1,}\n}\n' >"$work/config.json"

# Bad arguments: the reason, then the usage.
while IFS='|' read -r args message; do
    # shellcheck disable=SC2086
    run_host usage $args
    expect_status 2 usage
    [ "$(head -1 "$work/usage.err")" = "meterhost: $message" ] || fail "$args: $(head -1 "$work/usage.err")"
    expect_text usage.err "usage: meterhost [options]"
done <<'TABLE'
--bogus|unknown option or missing value: --bogus
--rounds|unknown option or missing value: --rounds
--rounds x|--rounds wants a whole number from 0 to 1000000000, not "x"
--interval -1|--interval wants seconds from 0 to 86400, not "-1"
--slave 0|--slave wants a whole number from 1 to 247, not "0"
--tcp localhost|--tcp wants HOST:PORT, not "localhost"
--simulate --tcp 127.0.0.1:502|choose one of --simulate, --tcp and --rtu
--baud 9600|--baud and --parity belong to --rtu
--rtu /dev/null --parity X|--parity wants N, E or O, not "X"
--write 40|--write wants ADDR=VALUE or ADDR=VALUE1,VALUE2,... (decimal, 0 to 65535), not "40"
--write 40=65536|--write wants ADDR=VALUE or ADDR=VALUE1,VALUE2,... (decimal, 0 to 65535), not "40=65536"
--format xml|--format wants json or table, not "xml"
--tcp 127.0.0.1:502 --registers x.json|--registers sets up the simulated meter; a real meter has its own
extra|unexpected argument "extra"
TABLE

# Failures: exactly one line on standard error.
while IFS='|' read -r args message; do
    args="${args//WORK/$work}"
    args="${args//LIBDIR/$libdir}"
    # shellcheck disable=SC2086
    run_host failure $args --format json
    expect_status 1 failure
    [ "$(wc -l <"$work/failure.err")" -eq 1 ] || fail "$args: more than one line: $(cat "$work/failure.err")"
    message="${message//WORK/$work}"
    expect_text failure.err "meterhost: ${message//LIBDIR/$libdir}"
done <<'TABLE'
--registers WORK/none.json|WORK/none.json: cannot open: No such file or directory
--registers WORK/malformed.json|WORK/malformed.json:2:8: malformed JSON: Missing ':' after object member name
--registers WORK/address.json|WORK/address.json:1:11: register address "70000" is not a decimal number from 0 to 65535
--registers WORK/value.json|WORK/value.json:1:9: register 141: value 70000 is not a 16-bit value
--registers WORK/negative.json|WORK/negative.json:1:9: register 141: value -1 is not a 16-bit value
--registers WORK/fraction.json|WORK/fraction.json:1:9: register 141: value 1.5 is not a 16-bit value
--registers WORK/array.json|WORK/array.json:1:1: expected one JSON object from register address to value
--config WORK/config.json|WORK/config.json:2:30: malformed JSON: Missing '}' or object member name
--plugin WORK/none.so|cannot load plug-in WORK/none.so:
--plugin LIBDIR/libstandin.so|plug-in LIBDIR/libstandin.so exports no get_providers
--tcp 127.0.0.1:1|cannot connect to 127.0.0.1:1: Connection refused
--tcp no-such-host.invalid:502|cannot connect to no-such-host.invalid:502:
--rtu WORK/no-tty|cannot open serial device WORK/no-tty: No such file or directory
--log /proc/no-such-dir/log|cannot open log file /proc/no-such-dir/log: No such file or directory
TABLE

run_host help --help
expect_status 0 help
expect_text help.out "--rtu DEVICE"
[ ! -s "$work/help.err" ] || fail "--help wrote to standard error"
echo "failures: all checks passed"
