#!/usr/bin/env bash
# What --mqtt costs meterhost per round: the simulated meter polled as fast as
# it answers (--interval 0, --format records), with MQTT off and with --mqtt to
# a mosquitto broker that this script starts on 127.0.0.1 (a free port, ended
# by its pid). Instructions from valgrind's callgrind (marginal between two
# numbers of rounds, so start-up and the connection drop out) and CPU time
# (user + system) from /usr/bin/time. Prints rows "key|measure|value" as the
# benchmark programs do, for scripts/bench.sh's table; without mosquitto the
# rows say so.
#
# Usage: scripts/bench-mqtt.sh [BUILD-FOLDER]   (default build; meterhost built)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build="${1:-build}"
[ -x "$build/meterhost" ] || { echo "no $build/meterhost: build it first" >&2; exit 1; }

work="$(mktemp -d)"
broker_pid=""
cleanup() {
    if [ -n "$broker_pid" ]; then
        kill "$broker_pid" 2>/dev/null || true
        wait "$broker_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

mosquitto="$(command -v mosquitto || true)"
[ -n "$mosquitto" ] || [ ! -x /usr/sbin/mosquitto ] || mosquitto=/usr/sbin/mosquitto
if [ -z "$mosquitto" ]; then
    echo "mqtt.instr|meterhost --mqtt: instructions per round|not run: no mosquitto installed"
    echo "mqtt.cpu|meterhost --mqtt: CPU time per round|not run: no mosquitto installed"
    exit 0
fi

# A port on 127.0.0.1 that takes connections once the broker listens on it:
# a few tries at ports picked at random, for a port another program holds.
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
for attempt in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 30000))
    listening "$port" && continue
    printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nuser %s\n' \
        "$port" "$(id -un)" >"$work/mosquitto.conf"
    "$mosquitto" -c "$work/mosquitto.conf" >"$work/broker.log" 2>&1 &
    broker_pid=$!
    for k in $(seq 50); do
        listening "$port" && break
        kill -0 "$broker_pid" 2>/dev/null || break
        sleep 0.1
    done
    listening "$port" && kill -0 "$broker_pid" 2>/dev/null && break
    kill "$broker_pid" 2>/dev/null || true
    wait "$broker_pid" 2>/dev/null || true
    broker_pid=""
done
[ -n "$broker_pid" ] || { echo "the broker did not start: $(cat "$work/broker.log")" >&2; exit 1; }
mqtt=(--mqtt "127.0.0.1:$port" --mqtt-topic bench/meterhost)

# Instructions of a whole run: FORMAT, ROUNDS, then meterhost's further options.
instructions() {
    local out="$work/callgrind.$RANDOM" format="$1" rounds="$2"
    shift 2
    valgrind --tool=callgrind --callgrind-out-file="$out" "$build/meterhost" --simulate --interval 0 \
        --log /dev/null --format "$format" --rounds "$rounds" "$@" >/dev/null 2>"$work/last.err"
    sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$out"
}

# CPU seconds (user + system) of a run: ROUNDS, then meterhost's further options.
cpu_seconds() {
    local rounds="$1"
    shift
    /usr/bin/time -f '%U %S' -o "$work/time" "$build/meterhost" --simulate --interval 0 --log /dev/null \
        --format records --rounds "$rounds" "$@" >/dev/null 2>"$work/last.err"
    awk '{ print $1 + $2 }' "$work/time"
}

few=20
many=220
json_off=""
for format in json records; do
    off=$(( ($(instructions $format $many) - $(instructions $format $few)) / (many - few) ))
    [ -n "$json_off" ] || json_off="$off"
    on_few="$(instructions $format $few "${mqtt[@]}")"
    on_many="$(instructions $format $many "${mqtt[@]}")"
    on=$(( (on_many - on_few) / (many - few) ))
    published="$(sed -n 's/^summary: mqtt: \([0-9]*\) published.*/\1/p' "$work/last.err")"
    ratio="$(awk -v a="$on" -v b="$off" 'BEGIN { printf "%.2f", a / b }')"
    echo "mqtt.instr.$format.off|meterhost --simulate --interval 0 --format $format: instructions per round, MQTT off (callgrind, $few to $many rounds)|$off"
    echo "mqtt.instr.$format.on|the same with --mqtt to a local broker ($published messages of the $many-round run went out, the other states were replaced by newer ones first)|$on ($ratio x off)"
    if [ "$format" != json ]; then
        echo "mqtt.instr.$format.vs.json|--format $format against --format json, MQTT off / on, instructions per round|$(awk -v a="$off" -v b="$on" -v j="$json_off" 'BEGIN { printf "%.2f x / %.2f x", a / j, b / j }')"
    fi
done

rounds=20000
cpu_off="$(cpu_seconds $rounds)"
cpu_on="$(cpu_seconds $rounds "${mqtt[@]}")"
awk -v off="$cpu_off" -v on="$cpu_on" -v n="$rounds" 'BEGIN {
    printf "mqtt.cpu|CPU time (user + system) per round, --format records, %d rounds, MQTT off / on (/usr/bin/time)|%.1f us / %.1f us (%.2f x off)\n",
        n, off * 1e6 / n, on * 1e6 / n, (off > 0 ? on / off : 0)
}'
