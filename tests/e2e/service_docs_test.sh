#!/usr/bin/env bash
# docs/meterhost.md's "Running as a service" as shown: its unit is the one
# installed (for /usr), and the unit's command line with its options file
# runs a line of meters as systemd would start it: the state folder systemd
# makes, NOTIFY_SOCKET and WATCHDOG_USEC set, standard output to nowhere. The
# test points the file's serial device, slave and metrics port at its own
# (metersim on a pty pair, a free port), on the command line after the file.
source "$(dirname "$0")/lib.sh"
here="$(cd "$(dirname "$0")" && pwd)"
: "${CMAKE_COMMAND:?path of cmake}" "${BUILD_DIR:?the build tree}" "${SOURCE_DIR:?the source tree}"
doc="$SOURCE_DIR/docs/meterhost.md"

# doc_block NAME: the indented block between <!-- NAME: begin --> and its end.
doc_block() {
    awk -v begin="<!-- $1: begin -->" -v end="<!-- $1: end -->" '
        $0 == begin { inside = 1; next } $0 == end { inside = 0 } inside' "$doc" | sed 's/^    //'
}

DESTDIR="$work/dest" "$CMAKE_COMMAND" --install "$BUILD_DIR" --prefix /usr/local --component meterhost \
    >"$work/install.log" 2>&1 || fail "cmake --install failed: $(cat "$work/install.log")"
root="$work/dest/usr/local"
unit="$root/lib/systemd/system/meterhost@.service"
doc_block "service unit" >"$work/doc.unit"
[ -s "$work/doc.unit" ] || fail "docs/meterhost.md shows no unit"
# This tree is configured for /usr/local; the docs show a /usr installation.
sed 's#/usr/local/#/usr/#g' "$unit" >"$work/installed.unit"
diff -u "$work/installed.unit" "$work/doc.unit" >"$work/unit.diff" ||
    fail "the unit in docs/meterhost.md is not the installed one: $(cat "$work/unit.diff")"
doc_block "options file" >"$work/line1.conf"
[ -s "$work/line1.conf" ] || fail "docs/meterhost.md shows no options file"

# The unit's command line, its specifiers filled in as systemd fills them
# for meterhost@line1 (%S: the state root, %i: the instance).
exec_start="$(sed -n 's/^ExecStart=//p' "$unit")"
exec_start="${exec_start//\/etc\/meterhost\/%i.conf/$work/line1.conf}"
exec_start="${exec_start//%S/$work/state}"
exec_start="${exec_start//%i/line1}"
read -ra command <<<"$exec_start"
[ "${command[0]}" = /usr/local/bin/meterhost ] || fail "the unit starts ${command[0]}"
command[0]="$root/bin/meterhost"
# The test's own line, slave, metrics port and rounds, given after the file.
overrides=(--rtu "$work/host-side" --slave 1 --metrics 127.0.0.1:0 --interval 0.5 --rounds 3)
if ! "${emulator[@]}" "${command[0]}" --help | grep -q -- '--options FILE'; then
    # A meterhost without an options file of its own: the file's lines, one
    # option each, as the words they stand for, where --options stands; those
    # the test gives again left out, as the command line wins.
    expanded=()
    while read -r name value; do
        case "$name" in ''|'#'*|--rtu|--slave|--metrics|--interval) continue ;; esac
        expanded+=("$name")
        [ -z "$value" ] || expanded+=("$value")
    done <"$work/line1.conf"
    for k in "${!command[@]}"; do
        if [ "${command[$k]}" = --options ]; then
            command=("${command[@]:0:$k}" "${expanded[@]}" "${command[@]:$((k + 2))}")
            break
        fi
    done
fi

# What systemd makes before it starts the service: the state folder.
mkdir -p "$work/state/meterhost/line1"
chmod 700 "$work/state/meterhost/line1"
start_pty_pair
start_rtu_meter meter
python3 "$here/notify_listener.py" "$work/notify.socket" "$work/notices" "$work/bound" 60 &
pids+=("$!")
wait_for_file "$work/bound"
set +e
NOTIFY_SOCKET="$work/notify.socket" WATCHDOG_USEC=2000000 timeout 60 "${emulator[@]}" "${command[@]}" \
    "${overrides[@]}" >/dev/null 2>"$work/service.err"
status=$?
set -e
expect_status 0 service
sleep 0.2
[ "$(head -n 1 "$work/notices")" = READY=1 ] || fail "the service did not say it is ready: $(cat "$work/notices")"
grep -qx WATCHDOG=1 "$work/notices" || fail "the service never told the watchdog: $(cat "$work/notices")"
[ -f "$work/state/meterhost/line1/cache.bin" ] || fail "no cache in the service's state folder"
[ -f "$work/state/meterhost/line1/history.bin" ] || fail "no history in the service's state folder"
grep -q '^meterhost: metrics at http://127\.0\.0\.1:[0-9]*/metrics$' "$work/service.err" ||
    fail "no metrics address: $(cat "$work/service.err")"
[ "$(grep -cv -e '^meterhost: metrics at ' -e '^summary: 3 rounds of 1 meters: 3 completed, 0 failed' "$work/service.err")" = 0 ] ||
    fail "the journal would get more than the metrics address and the summary: $(cat "$work/service.err")"
echo "service docs: all checks passed"
