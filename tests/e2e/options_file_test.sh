#!/usr/bin/env bash
# meterhost --options FILE: one option per line as on the command line,
# comments and blank lines skipped, the command line's options after the
# file's and winning over them; an error names the file and its line; the
# file is a small regular file, opened without waiting on it.
source "$(dirname "$0")/lib.sh"
echo '{"141": 4, "142": 5}' >"$work/file-ratios.json"
echo '{"141": 6, "142": 7}' >"$work/line-ratios.json"

cat >"$work/site.conf" <<EOF2
# Two meters on the simulated line, polled twice.

--slave 1-2
  --rounds 2
--interval=0
--format records
--registers $work/file-ratios.json
# a value with spaces in it is the rest of the line
--log $work/plug-in log.txt
EOF2

# The file's options as given.
run_host site --options "$work/site.conf"
expect_status 0 site
[ "$(grep -c '"source":"meter"' "$work/site.out")" -eq 4 ] || fail "2 rounds of 2 meters: $(cat "$work/site.out")"
grep -q '"PT":4.0' "$work/site.out" || fail "the file's registers: $(head -1 "$work/site.out")"
[ -s "$work/plug-in log.txt" ] || fail "the log file named with a space was not written"

# The command line comes after the file and wins, also for an option that
# may be given again (--registers) and for the line, one of three options.
run_host later --options "$work/site.conf" --rounds 1 --registers "$work/line-ratios.json"
expect_status 0 later
[ "$(grep -c '"source":"meter"' "$work/later.out")" -eq 2 ] || fail "--rounds 1 on the command line: $(cat "$work/later.out")"
grep -q '"PT":6.0' "$work/later.out" || fail "the command line's registers: $(head -1 "$work/later.out")"
! grep -q '"PT":4.0' "$work/later.out" || fail "the file's registers were read too"
printf -- '--tcp 127.0.0.1:1\n--rounds 1\n' >"$work/tcp.conf"
run_host line --options "$work/tcp.conf" --simulate --format json
expect_status 0 line

# Errors name the file and the line; a bad argument exits 2.
mkfifo "$work/fifo"
head -c 65537 /dev/zero | tr '\0' '#' >"$work/big.conf"
while IFS='|' read -r lines message; do
    printf '%b' "$lines" >"$work/bad.conf"
    run_host bad --options "$work/bad.conf"
    expect_status 2 bad
    [ "$(cat "$work/bad.err")" = "meterhost: ${message//WORK/$work}
meterhost: see meterhost --help" ] || fail "$lines: $(cat "$work/bad.err")"
    [ ! -s "$work/bad.out" ] || fail "$lines: wrote to standard output"
done <<'TABLE'
# rounds\n--rounds x\n|WORK/bad.conf:2: --rounds wants a whole number from 0 to 1000000000, not "x"
--rounds 1\n\n--bogus=secret-9Tq\n|WORK/bad.conf:3: unknown option: --bogus
--rounds\n|WORK/bad.conf:1: --rounds needs a value
--trace yes\n|WORK/bad.conf:1: --trace takes no value
rounds 2\n|WORK/bad.conf:1: not an option: a line holds --NAME or --NAME VALUE
--options other.conf\n|WORK/bad.conf:1: --options cannot be given in an options file
--mqtt 127.0.0.1\n--mqtt-password secret-9Tq\n|WORK/bad.conf:2: --mqtt-password is not taken: a password on the command line is seen by every user of the machine; use --mqtt-password-file FILE or the environment variable MQTT_PASSWORD
--slave 1-2\n--format json\n|--format json is one meter's values; for several meters use --format records
TABLE

# The file itself: a small regular file, never waited on.
while IFS='|' read -r file message; do
    run_host file --options "${file//WORK/$work}"
    expect_status 2 file
    expect_text file.err "meterhost: ${message//WORK/$work}"
done <<'TABLE'
WORK/none.conf|WORK/none.conf: cannot open: No such file or directory
WORK/fifo|WORK/fifo: is a FIFO, not a regular file
WORK|WORK: is a directory, not a regular file
WORK/big.conf|WORK/big.conf: 65537 bytes, more than the 64 KiB an options file may hold
TABLE
run_host twice --options "$work/site.conf" --options "$work/tcp.conf"
expect_status 2 twice
expect_text twice.err "meterhost: --options is given once"
echo "options file: all checks passed"
