#!/usr/bin/env bash
# Every failure of meterhost: a bad argument gives its one line, a pointer to
# --help and status 2; any other failure one line naming what failed and why,
# and status 1.
source "$(dirname "$0")/lib.sh"
libdir="$(dirname "$METERHOST")"
printf '{"141": 1,\n "142" 5}\n' >"$work/malformed.json"
echo '{"70000": 1}' >"$work/address.json"
echo '{"141": 70000}' >"$work/value.json"
echo '{"141": -1}' >"$work/negative.json"
echo '{"141": 1.5}' >"$work/fraction.json"
echo '[1, 2]' >"$work/array.json"
printf '{\n  "appSetting": {"b_mode": 1,}\n}\n' >"$work/config.json"
echo '{"141": 1} {"142": 2}' >"$work/two.json"
printf '{"appSetting": {"b_mode": 1}}\n\0\0' >"$work/nul.json"
mkfifo "$work/fifo"
head -c 1048577 /dev/zero | tr '\0' ' ' >"$work/big.json"

# Bad arguments: the reason and where to read more, nothing else (the usage
# would scroll the reason away).
while IFS='|' read -r args message; do
    # shellcheck disable=SC2086
    run_host usage $args
    expect_status 2 usage
    [ "$(cat "$work/usage.err")" = "meterhost: $message
meterhost: see meterhost --help" ] || fail "$args: $(cat "$work/usage.err")"
    [ ! -s "$work/usage.out" ] || fail "$args: wrote to standard output"
done <<'TABLE'
--bogus|unknown option: --bogus
--rounds|--rounds needs a value
--rounds --trace|--rounds needs a value
--help=yes|--help takes no value
-x|unknown option: -x
-Vh|unknown option: -Vh
--rounds x|--rounds wants a whole number from 0 to 1000000000, not "x"
--interval -1|--interval wants seconds from 0 to 86400, not "-1"
--slave 0|--slave wants ids from 1 to 247, each once (1, 1,2,7 or 1-4), not "0"
--slave 248|--slave wants ids from 1 to 247, each once (1, 1,2,7 or 1-4), not "248"
--slave 1,,2|--slave wants ids from 1 to 247, each once (1, 1,2,7 or 1-4), not "1,,2"
--slave 4-2|--slave wants ids from 1 to 247, each once (1, 1,2,7 or 1-4), not "4-2"
--slave 1-|--slave wants ids from 1 to 247, each once (1, 1,2,7 or 1-4), not "1-"
--slave 1,2,|--slave wants ids from 1 to 247, each once (1, 1,2,7 or 1-4), not "1,2,"
--slave 1-3,3|--slave wants ids from 1 to 247, each once (1, 1,2,7 or 1-4), not "1-3,3"
--slave 2,1-4|--slave wants ids from 1 to 247, each once (1, 1,2,7 or 1-4), not "2,1-4"
--slave 1,2 --format json|--format json is one meter's values; for several meters use --format records
--slave 1,2 --write 40=1|--write writes one meter: give one --slave
--rounds 0 --write 40=1|--write comes after the rounds, and --rounds 0 never ends: give --rounds N
--slave 1-3 --data-id 4294967294|--data-id: the meters' data ids run past 4294967295
--names en|--names belongs to --format records and --mqtt
--names en --format csv|--names belongs to --format records and --mqtt
--mqtt-passw=secret-9Tq|unknown option: --mqtt-passw
--mqtt 127.0.0.1 --mqtt-password=secret-9Tq|--mqtt-password is not taken: a password on the command line is seen by every user of the machine; use --mqtt-password-file FILE or the environment variable MQTT_PASSWORD
--mqtt 127.0.0.1 --mqtt-password secret-9Tq|--mqtt-password is not taken: a password on the command line is seen by every user of the machine; use --mqtt-password-file FILE or the environment variable MQTT_PASSWORD
--mqtt 127.0.0.1:0|--mqtt wants HOST or HOST:PORT (port 1 to 65535), not "127.0.0.1:0"
--mqtt-topic site/a|the --mqtt-... options need --mqtt HOST[:PORT]
--mqtt 127.0.0.1 --mqtt-topic site/+/a|--mqtt-topic wants topic levels separated by "/" in UTF-8, without "+" and "#", not starting with "$" and not empty at either end or between, not "site/+/a"
--mqtt 127.0.0.1 --mqtt-topic $SYS/a|--mqtt-topic wants topic levels separated by "/" in UTF-8, without "+" and "#", not starting with "$" and not empty at either end or between, not "$SYS/a"
--mqtt 127.0.0.1 --mqtt-topic site//a|--mqtt-topic wants topic levels separated by "/" in UTF-8, without "+" and "#", not starting with "$" and not empty at either end or between, not "site//a"
--mqtt 127.0.0.1 --mqtt-discovery=$ha|--mqtt-discovery wants topic levels separated by "/" in UTF-8, without "+" and "#", not starting with "$" and not empty at either end or between, not "$ha"
--mqtt 127.0.0.1 --mqtt-password-file pw|--mqtt-password-file needs --mqtt-user
--mqtt 127.0.0.1 --mqtt-insecure|--mqtt-insecure belongs to TLS, which --mqtt-cafile turns on
--mqtt 127.0.0.1 --mqtt-writes|--mqtt-writes needs --mqtt-writable ADDR[-ADDR],...: the registers that may be written
--mqtt 127.0.0.1 --mqtt-writes --mqtt-writable 40-30|--mqtt-writable wants ADDR or ADDR-ADDR, separated by commas (0 to 65535, first <= last), not "40-30"
--names english --format records|--names wants keys or en, not "english"
--slave 1-3,2|--slave wants ids from 1 to 247, each once (1, 1,2,7 or 1-4), not "1-3,2"
--rtu /dev/null --baud 2400,2400|--baud wants speeds from 50 to 4000000, each once (9600 or 2400,4800), not "2400,2400"
--rtu /dev/null --baud 2400,4800|--baud takes one setting; lists are for --scan
--rtu /dev/null --parity N,E|--parity takes one setting; lists are for --scan
--scan|--scan wants --rtu DEVICE or --tcp HOST:PORT
--scan --tcp 127.0.0.1:502 --write 40=1|--scan does not write; leave out --write
--scan --tcp 127.0.0.1:502 --mqtt 127.0.0.1|--scan publishes nothing; leave out --mqtt
--scan --tcp 127.0.0.1:502 --metrics 127.0.0.1:0|--scan serves no metrics; leave out --metrics
--retries 11|--retries wants a whole number from 0 to 10, not "11"
--metrics 127.0.0.1|--metrics wants HOST:PORT, not "127.0.0.1"
--metrics :9100|--metrics wants HOST:PORT, not ":9100"
--metrics 127.0.0.1:65536|--metrics wants HOST:PORT, not "127.0.0.1:65536"
--csv-separator ;|--csv-separator, --decimal-comma and --csv-time belong to --format csv
--format records --decimal-comma|--csv-separator, --decimal-comma and --csv-time belong to --format csv
--format csv --decimal-comma|--decimal-comma needs --csv-separator ; or tab: the comma separates the cells
--format csv --csv-separator :|--csv-separator wants , ; or tab, not ":"
--format csv --csv-time local|--csv-time wants iso or sheet, not "local"
--tcp localhost:0|--tcp wants HOST or HOST:PORT (port 1 to 65535, default 502), not "localhost:0"
--tcp [::1|--tcp wants HOST or HOST:PORT (port 1 to 65535, default 502), not "[::1"
--tcp :502|--tcp wants HOST or HOST:PORT (port 1 to 65535, default 502), not ":502"
--rtu /dev/null --stopbits 3|--stopbits wants 1 or 2, not "3"
--stopbits 2|--baud, --parity and --stopbits belong to --rtu
--simulate --tcp 127.0.0.1:502|choose one of --simulate, --tcp and --rtu
--baud 9600|--baud, --parity and --stopbits belong to --rtu
--rtu /dev/null --parity X|--parity wants N, E or O (a scan: several, e.g. N,E), not "X"
--rtu /dev/null --parity e,E|--parity wants N, E or O (a scan: several, e.g. N,E), not "e,E"
--rtu /dev/null --baud 12345|--baud wants a rate the serial line can be set to exactly (50, 75, 110, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 500000, 576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000), not "12345"
--rtu /dev/null --baud 14400|--baud wants a rate the serial line can be set to exactly (50, 75, 110, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 500000, 576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000), not "14400"
--rtu /dev/null --baud 134|--baud wants a rate the serial line can be set to exactly (50, 75, 110, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 500000, 576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000), not "134"
--write 40|--write wants ADDR=VALUE or ADDR=VALUE1,VALUE2,... (decimal, 0 to 65535), not "40"
--write 40=65536|--write wants ADDR=VALUE or ADDR=VALUE1,VALUE2,... (decimal, 0 to 65535), not "40=65536"
--format xml|--format wants json, table, records or csv, not "xml"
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
--simulate --mqtt 127.0.0.1:1 --mqtt-user u --mqtt-password-file WORK/fifo|the password file WORK/fifo is not a regular file
--registers WORK/two.json|WORK/two.json:1:12: malformed JSON: Extra non-whitespace after JSON value.
--config WORK/two.json|WORK/two.json:1:12: malformed JSON: Extra non-whitespace after JSON value.
--config WORK/nul.json|WORK/nul.json:2:1: malformed JSON: a NUL byte
--config WORK|WORK: is a directory, not a regular file
--registers WORK|WORK: is a directory, not a regular file
--config WORK/fifo|WORK/fifo: is a FIFO, not a regular file
--registers WORK/fifo|WORK/fifo: is a FIFO, not a regular file
--config /dev/zero|/dev/zero: is a character device, not a regular file
--config WORK/big.json|WORK/big.json: 1048577 bytes, more than the 1 MiB a JSON file may hold
--plugin WORK/none.so|cannot load plug-in WORK/none.so:
--plugin LIBDIR/libstandin.so|plug-in LIBDIR/libstandin.so exports no get_providers
--tcp 127.0.0.1:1|cannot connect to 127.0.0.1:1: Connection refused
--tcp no-such-host.invalid:502|cannot connect to no-such-host.invalid:502:
--rtu WORK/no-tty|cannot open serial device WORK/no-tty: No such file or directory
--log /proc/no-such-dir/log|cannot open log file /proc/no-such-dir/log: No such file or directory
--mqtt 127.0.0.1 --mqtt-user u --mqtt-password-file WORK/none|cannot read the password file WORK/none: No such file or directory
--mqtt 127.0.0.1 --mqtt-cafile WORK/none.pem|cannot use the CA file WORK/none.pem: it cannot be read
TABLE

# Values that cannot be written (standard output on a full disk): exit 1 and
# one line saying so, not a run that looks fine with its values lost.
#   what | meterhost options
while IFS='|' read -r what args; do
    set +e
    # shellcheck disable=SC2086
    timeout 30 "${meterhost[@]}" $args >/dev/full 2>"$work/full.err"
    status=$?
    set -e
    [ "$status" -eq 1 ] || fail "$what: exit status $status, expected 1; stderr: $(head -c 2000 "$work/full.err")"
    expect_text full.err "meterhost: cannot write the values: No space left on device"
    [ "$(grep -c 'cannot write' "$work/full.err")" -eq 1 ] || fail "$what: not said exactly once"
done <<'TABLE'
json lines of one round|--format json
json lines of several rounds|--format json --rounds 3 --interval 0
the table|--format table
the table of several rounds|--format table --rounds 3 --interval 0
TABLE

# The plug-in's log lines that cannot be written (the log file or standard
# error on a full disk) lose the log, not the values: every round's values
# reach standard output, the loss is said once on standard error where that
# still works, and the run ends with 1.
#   what | meterhost options | standard error to | a line of each round's values
while IFS='|' read -r what args err values; do
    errors="${err//WORK/$work}"
    set +e
    # shellcheck disable=SC2086
    timeout 30 "${meterhost[@]}" $args --rounds 3 --interval 0 >"$work/logfull.out" 2>"$errors"
    status=$?
    set -e
    [ "$status" -eq 1 ] || fail "$what: exit status $status, expected 1; stderr: $(head -c 2000 "$errors")"
    [ "$(grep -c "$values" "$work/logfull.out")" -eq 3 ] ||
        fail "$what: not three rounds of values: $(head -c 2000 "$work/logfull.out")"
    if [ "$errors" != /dev/full ]; then
        expect_text logfull.err "meterhost: cannot write the log: No space left on device"
        [ "$(grep -c 'cannot write' "$work/logfull.err")" -eq 1 ] || fail "$what: not said exactly once: $(cat "$errors")"
    fi
done <<'TABLE'
json, --log on a full disk|--format json --log /dev/full|WORK/logfull.err|^{
records, --log on a full disk|--format records --log /dev/full|WORK/logfull.err|^{"slave":1,
the table, --log on a full disk|--format table --log /dev/full|WORK/logfull.err|^Slave 1 at
json, the log on standard error on a full disk|--format json --log -|/dev/full|^{
csv, the log on standard error on a full disk|--format csv --log -|/dev/full|^1,
TABLE

# Runs ended by a signal once their first values are out. A fixed number of
# rounds cut short is not a completed run (130); a run until interrupted
# whose every round completed is (0).
#   what | signal | meterhost options | exit status
while IFS='|' read -r what signal args expected; do
    # shellcheck disable=SC2086
    start_host_until signalled "$work/signalled.out" '^{' $args --format json
    end_host "$signal"
    [ "$status" -eq "$expected" ] || fail "$what: exit status $status, expected $expected; stderr: $(cat "$work/signalled.err")"
    expect_text signalled.err "summary: "
done <<'TABLE'
--rounds 50 cut short by SIGINT|INT|--rounds 50 --interval 0.2|130
--rounds 50 cut short by SIGTERM|TERM|--rounds 50 --interval 0.2|130
--rounds 0 ended by SIGINT|INT|--rounds 0 --interval 0.2|0
--rounds 0 ended by SIGTERM|TERM|--rounds 0 --interval 0.2|0
--rounds 50 --write ended before the write|TERM|--rounds 50 --interval 0.2 --write 40=1|130
TABLE

# The first Ctrl-C ends a wait for the next round at once, with the
# summary; the end is awaited for at most 3 s of a 10 s interval, and the
# time it took is logged.
start_host_until waiting "$work/waiting.out" '^{' --rounds 2 --interval 10 --format json
ctrl_c_ends_within 3000 "in a 10 s interval"
[ "$status" -eq 130 ] || fail "Ctrl-C between rounds: exit status $status"
expect_text waiting.err "meterhost: stopped by a signal after 1 whole rounds"
expect_text waiting.err "summary: 1 rounds of 1 meters: 1 completed, 0 failed, 0 retries, 0 time-outs"

# --version: the project's version, as CMake's project() gives it.
version="$(sed -n 's/^project(mirnakpx48 VERSION \([0-9.]*\) .*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")"
[ -n "$version" ] || fail "no VERSION in the project() of CMakeLists.txt"
for word in --version -V; do
    run_host version "$word"
    expect_status 0 version
    [ "$(cat "$work/version.out")" = "meterhost $version" ] || fail "$word: $(cat "$work/version.out")"
done
set +e
timeout 10 "${metersim[@]}" -V >"$work/sim-version.out" 2>&1
status=$?
set -e
expect_status 0 sim-version
[ "$(cat "$work/sim-version.out")" = "metersim $version" ] || fail "metersim -V: $(cat "$work/sim-version.out")"

for word in --help -h; do
    run_host help "$word"
    expect_status 0 help
    expect_text help.out "--rtu DEVICE"
    [ ! -s "$work/help.err" ] || fail "$word wrote to standard error"
done
set +e
"${meterhost[@]}" --help >/dev/full 2>"$work/help-full.err"
status=$?
set -e
expect_status 1 help-full
expect_text help-full.err "meterhost: cannot write the usage: No space left on device"
echo "failures: all checks passed"
