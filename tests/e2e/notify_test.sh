#!/usr/bin/env bash
# meterhost under a service manager (Type=notify): READY=1 once the line is
# open and the first round is done or has failed, then WATCHDOG=1 from the
# poll loop while systemd runs a watchdog; nothing while the line cannot be
# opened. The manager's end is a datagram socket of the test's own, named in
# NOTIFY_SOCKET as systemd names it.
source "$(dirname "$0")/lib.sh"
here="$(cd "$(dirname "$0")" && pwd)"
if [ "${MIRNAK_SD_NOTIFY:-}" != yes ]; then
    echo "notify: meterhost is built without libsystemd here, skipped"
    exit 77
fi

# run_notified NAME [meterhost options]: meterhost with NOTIFY_SOCKET (and the
# environment already exported) at a listener; its notices in $work/NAME.notices.
run_notified() {
    local name="$1"
    shift
    local socket_path="$work/$name.socket"
    python3 "$here/notify_listener.py" "$socket_path" "$work/$name.notices" "$work/$name.bound" 40 &
    pids+=("$!")
    wait_for_file "$work/$name.bound"
    : >"$work/$name.notices"
    NOTIFY_SOCKET="$socket_path" run_host "$name" "$@"
    # The listener has taken every datagram sent before meterhost ended.
    sleep 0.2
    stop_last
}

notices_of() { cat "$work/$1.notices"; }

start_tcp_meter meter
export WATCHDOG_USEC=300000
run_notified watched --tcp "127.0.0.1:$port" --rounds 3 --interval 0.5 --format records
expect_status 0 watched
[ "$(head -n 1 "$work/watched.notices")" = READY=1 ] || fail "the first notice is not READY=1: $(notices_of watched)"
[ "$(grep -cx READY=1 "$work/watched.notices")" = 1 ] || fail "READY=1 is not told once: $(notices_of watched)"
watchdog="$(grep -cx WATCHDOG=1 "$work/watched.notices" || true)"
# Rounds 2 and 3 each tell it after their meter, the waits between rounds too.
[ "$watchdog" -ge 4 ] || fail "WATCHDOG=1 told $watchdog times in 3 rounds at 0.5 s with a 0.3 s watchdog: $(notices_of watched)"
[ -z "$(grep -vx -e READY=1 -e WATCHDOG=1 "$work/watched.notices")" ] || fail "other notices: $(notices_of watched)"

# Without a watchdog: readiness alone.
unset WATCHDOG_USEC
run_notified unwatched --tcp "127.0.0.1:$port" --rounds 2 --interval 0 --format records
expect_status 0 unwatched
[ "$(notices_of unwatched)" = READY=1 ] || fail "without a watchdog: $(notices_of unwatched)"

# A first round that fails still makes the service ready: its line is open
# and it goes on polling.
start_tcp_meter slow --fault delay-ms=400
run_notified failed --tcp "127.0.0.1:$port" --timeout-ms 100 --rounds 1 --format records
expect_status 1 failed
expect_text failed.err "round 1 failed"
[ "$(notices_of failed)" = READY=1 ] || fail "after a failed first round: $(notices_of failed)"

# A line that cannot be opened: never ready.
stop_last
run_notified closed --tcp "127.0.0.1:$port" --rounds 1 --format records
expect_status 1 closed
expect_text closed.err "cannot connect to 127.0.0.1:$port"
[ ! -s "$work/closed.notices" ] || fail "told while the line could not be opened: $(notices_of closed)"
echo "notify: all checks passed"
