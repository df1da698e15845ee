#!/usr/bin/env bash
# A gateway given by a name that the resolver never answers: the lookup is
# bounded by --timeout-ms and ended by Ctrl-C, where the resolver alone would
# wait 10 s and more. The script runs itself in a network and mount namespace
# of its own: a loopback of its own, where a UDP socket on 127.0.0.1:53 takes
# the queries and never answers, and a resolv.conf naming it mounted over
# /etc/resolv.conf for this namespace only.
if [ -z "${MIRNAK_LOOKUP_NAMESPACE:-}" ]; then
    exec env MIRNAK_LOOKUP_NAMESPACE=1 unshare --net --mount bash "$0" "$@"
fi
source "$(dirname "$0")/lib.sh"
ip link set lo up
printf 'nameserver 127.0.0.1\noptions timeout:5 attempts:2\n' >"$work/resolv.conf"
mount --bind "$work/resolv.conf" /etc/resolv.conf
socat -u UDP4-RECV:53,bind=127.0.0.1 /dev/null &
pids+=("$!")
sleep 0.2

# Bounded by the time-out: the resolver alone would outlast the 8 s.
run_host_within 8 slow --tcp gateway.test:502 --timeout-ms 500 --format json
expect_status 1 slow
expect_text slow.err "meterhost: cannot connect to gateway.test:502: the name lookup gave no answer within 500 ms"

# Ended by Ctrl-C under a long time-out.
"${meterhost[@]}" --tcp gateway.test:502 --timeout-ms 60000 --format json >"$work/stopped.out" 2>"$work/stopped.err" &
pid=$!
pids+=("$pid")
sleep 1
ctrl_c_ends_within 2000 "a name lookup"
expect_text stopped.err "meterhost: cannot connect to gateway.test:502: interrupted by a signal"

# The scan's line too.
run_host_within 8 scan --scan --tcp gateway.test:502 --slave 1 --timeout-ms 500
expect_status 1 scan
expect_text scan.err "meterhost: cannot connect to gateway.test:502: the name lookup gave no answer within 500 ms"

# A numeric address asks no resolver.
start_tcp_meter meter
run_host numeric --tcp "127.0.0.1:$port" --timeout-ms 500 --format json
expect_status 0 numeric
echo "lookup: all checks passed"
