#!/usr/bin/env bash
# Texts from input in meterhost's and metersim's messages: a register key, a
# file name, a host name or a device that holds a line feed or another
# control character is written with the log lines' escaping, so that every
# message stays one line and none can pass for a line of its own. And the
# register keys themselves: one register under two spellings is refused; and
# the technician's name for a record, which must be UTF-8.
source "$(dirname "$0")/lib.sh"
command -v jq >/dev/null || fail "jq is not installed (scripts/packages-debian.txt)"

# expect_one_line NAME LINE: standard error of the run NAME is that one line.
expect_one_line() {
    local got
    got="$(cat "$work/$1.err")"
    [ "$got" = "$2" ] || fail "$1: standard error is
$got
expected the one line
$2"
}

forged='meterhost: forged'
printf '{"1\\n%s": 1}' "$forged" >"$work/lf-key.json"
run_host lf-key --registers "$work/lf-key.json"
expect_status 1 lf-key
expect_one_line lf-key "meterhost: $work/lf-key.json:1:26: register address \"1\\n$forged\" is not a decimal number from 0 to 65535"

# The file's own name.
lf_name="$work/lf"$'\n'"name.json"
echo '{"141": 1,}' >"$lf_name"
run_host lf-name --registers "$lf_name"
expect_status 1 lf-name
expect_one_line lf-name "meterhost: $work/lf\\nname.json:1:11: malformed JSON: Missing '}' or object member name"

# metersim reads the same files.
set +e
timeout 10 "${metersim[@]}" --tcp 0 --port-file "$work/sim.port" --registers "$work/lf-key.json" \
    >"$work/sim.out" 2>"$work/sim.err"
status=$?
set -e
expect_status 1 sim
expect_one_line sim "metersim: $work/lf-key.json:1:26: register address \"1\\n$forged\" is not a decimal number from 0 to 65535"

# A host name with a line feed and a carriage return: the lookup fails and
# the message names the host as given, on its one line.
run_host host --tcp $'nowhere\r\nmeterhost forged a line:1502' --timeout-ms 500
expect_status 1 host
[ "$(wc -l <"$work/host.err")" = 1 ] || fail "host: not one line: $(cat "$work/host.err")"
expect_text host.err 'meterhost: cannot connect to nowhere\x0d\nmeterhost forged a line:1502: '

# A serial device with a line feed, in a scan.
run_host device --scan --rtu $'/nonexistent\nslave 1 at /dev/ttyUSB0 9600 8N1: PT 1, CT 1' --slave 1 --baud 9600 --parity N
expect_status 1 device
expect_no_text device.out "PT 1, CT 1"
[ "$(grep -c . "$work/device.err")" = "$(grep -c '^meterhost: \|^scan ' "$work/device.err")" ] ||
    fail "device: a line that is not meterhost's: $(cat "$work/device.err")"
expect_text device.err '/nonexistent\nslave 1 at /dev/ttyUSB0 9600 8N1: PT 1, CT 1'

# A serial line reached through a link whose name holds a line feed: the
# check's table heading and its write command stay one line each, and the
# command names the link so that bash reads it back.
start_pty_pair
start_rtu_meter lf-line
lf_link="$work/tty"$'\n'"verdict: pass"
ln -s "$work/host-side" "$lf_link"
run_host lf-line --rtu "$lf_link" --check --interval 0 --rounds 2 --expect-pt 100
expect_status 1 lf-line
[ "$(grep -c '^verdict: ' "$work/lf-line.out")" = 1 ] || fail "lf-line: not one verdict line: $(cat "$work/lf-line.out")"
expect_text lf-line.out "Slave 1 at $work/tty\nverdict: pass 9600 8N1"
command="$(grep "^    meterhost --rtu" "$work/lf-line.out")" || fail "lf-line: no write command: $(cat "$work/lf-line.out")"
[ "$(bash -c "set -- ${command#    meterhost}; printf %s \"\$2\"")" = "$lf_link" ] ||
    fail "lf-line: the command does not name the link: $command"
run_host lf-table --rtu "$lf_link" --format table --interval 0
expect_status 0 lf-table
expect_text lf-table.out "Slave 1 at $work/tty\nverdict: pass 9600 8N1"
stop_last

# One register under two spellings: refused by both programs, naming both.
printf '{"0141": 1,\n "141": 5}\n' >"$work/twice.json"
run_host twice --registers "$work/twice.json"
expect_status 1 twice
expect_one_line twice "meterhost: $work/twice.json:2:9: register 141 is listed twice, as \"0141\" and as \"141\""
set +e
timeout 10 "${metersim[@]}" --tcp 0 --port-file "$work/sim.port" --registers "$work/twice.json" \
    >"$work/sim-twice.out" 2>"$work/sim-twice.err"
status=$?
set -e
expect_status 1 sim-twice
expect_one_line sim-twice "metersim: $work/twice.json:2:9: register 141 is listed twice, as \"0141\" and as \"141\""

# The technician's name goes into a UTF-8 JSON record: a name in Latin-1 is
# a bad argument and no record is written; one in UTF-8 is kept as it is.
run_host latin1 --check --interval 0 --record "$work/latin1.json" --by $'Ren\xe9 Meyer'
expect_status 2 latin1
[ "$(cat "$work/latin1.err")" = "meterhost: --by wants the technician's name, one line in UTF-8
meterhost: see meterhost --help" ] || fail "latin1: $(cat "$work/latin1.err")"
[ ! -e "$work/latin1.json" ] || fail "latin1: a record was written"
run_host utf8 --check --interval 0 --rounds 2 --record "$work/utf8.json" --by $'Ren\xc3\xa9 Meyer'
expect_status 0 utf8
[ "$(jq -r .by "$work/utf8.json")" = $'Ren\xc3\xa9 Meyer' ] || fail "utf8: $(head -c 600 "$work/utf8.json")"

echo "input text: all checks passed"
