#!/usr/bin/env bash
# --metrics HOST:PORT with the real clients: promtool checks the page, a
# Prometheus server started here on loopback scrapes meterhost every second
# over several rounds and answers queries for a meter's value and for up;
# requests for another path, with another method, or held open by a slow
# client get an HTTP error or are cut off, and polling goes on throughout.
source "$(dirname "$0")/lib.sh"
here="$(cd "$(dirname "$0")" && pwd)"
for tool in promtool prometheus curl python3; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/packages-debian.txt)"
done

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
rounds_done() { grep -c '"source":"meter"' "$work/host.out" || true; }
page() { curl -sS --max-time 5 "http://127.0.0.1:$metrics_port/metrics"; }

start_tcp_meter meter
start_host_until host "$work/host.err" "metrics at http://" \
    --tcp "127.0.0.1:$port" --rounds 0 --interval 0.5 --metrics 127.0.0.1:0 --format records
host_pid="$pid"
metrics_port="$(sed -n 's|^meterhost: metrics at http://127\.0\.0\.1:\([0-9]*\)/metrics$|\1|p' "$work/host.err")"
[ -n "$metrics_port" ] || fail "meterhost did not say where its metrics are: $(cat "$work/host.err")"
for k in $(seq 50); do
    [ "$(rounds_done)" -ge 2 ] && break
    sleep 0.1
done
[ "$(rounds_done)" -ge 2 ] || fail "meterhost polled no 2 rounds within 5 s"

# Only the address given listens: another loopback address is refused.
! curl -s --max-time 5 -o /dev/null "http://127.0.0.2:$metrics_port/metrics" ||
    fail "the metrics answer on 127.0.0.2 too"

# The page as promtool reads it, and what it says of the meter.
page >"$work/page.txt"
promtool check metrics <"$work/page.txt" >"$work/promtool.out" 2>&1 ||
    fail "promtool check metrics: $(cat "$work/promtool.out")"
expect_text page.txt '# TYPE meterhost_forward_active_energy_total_joules_total counter'
expect_text page.txt '# TYPE meterhost_voltage_volts gauge'
expect_text page.txt '# TYPE meterhost_round_duration_seconds histogram'
expect_text page.txt 'meterhost_meter_up{slave="1",data_id="1"} 1'
expect_text page.txt 'meterhost_rounds_failed_total{slave="1",data_id="1"} 0'
grep -qE '^meterhost_rounds_completed_total\{slave="1",data_id="1"\} [1-9][0-9]*$' "$work/page.txt" ||
    fail "no rounds completed on the page: $(grep rounds_completed "$work/page.txt")"
grep -qE '^meterhost_last_round_timestamp_seconds\{slave="1",data_id="1"\} [0-9]+\.[0-9]{3}$' "$work/page.txt" ||
    fail "no time of the last round"
# The same figures as the round's record: phase A's voltage, in volts, and
# the forward energy, in joules (kWh x 3 600 000).
volts="$(jq -r 'select(.values) | .values["A相电压"]' "$work/host.out" | tail -n 1)"
kwh="$(jq -r 'select(.values) | .values["当前正向总有功总电能"]' "$work/host.out" | tail -n 1)"
page_volts="$(sed -n 's/^meterhost_voltage_volts{slave="1",data_id="1",phase="a"} //p' "$work/page.txt")"
page_joules="$(sed -n 's/^meterhost_forward_active_energy_total_joules_total{slave="1",data_id="1"} //p' "$work/page.txt")"
awk -v a="$volts" -v b="$page_volts" 'BEGIN { exit !(b != "" && a - b < 0.05 && b - a < 0.05) }' ||
    fail "phase A: $volts V in the record, $page_volts on the page"
awk -v a="$kwh" -v b="$page_joules" 'BEGIN { exit !(b != "" && (a * 3600000 - b) ^ 2 < 36000 ^ 2) }' ||
    fail "forward energy: $kwh kWh in the record, $page_joules J on the page"

# Bad requests: each gets its HTTP error.
while IFS='|' read -r what args expected; do
    # shellcheck disable=SC2086
    code="$(curl -s --max-time 5 -o /dev/null -w '%{http_code}' $args "http://127.0.0.1:$metrics_port${what#* }")"
    [ "$code" = "$expected" ] || fail "${what}: HTTP $code, expected $expected"
done <<'TABLE'
GET /|-X GET|404
GET /metrics/extra|-X GET|404
GET /other|-X GET|404
POST /metrics|-X POST -d x=1|405
PUT /metrics|-X PUT -d x=1|405
DELETE /metrics|-X DELETE|405
HEAD /metrics|-I|200
TABLE

# A slow client holds a connection without finishing its request: scrapes
# are answered meanwhile, rounds go on, and the connection is cut off.
before="$(rounds_done)"
python3 "$here/slow_http_client.py" 127.0.0.1 "$metrics_port" "$work/slow.ready" 20 >"$work/slow.out" &
slow_pid=$!
pids+=("$slow_pid")
wait_for_file "$work/slow.ready"
page >"$work/while-held.txt" || fail "no page while a slow client holds a connection"
expect_text while-held.txt 'meterhost_meter_up{slave="1",data_id="1"} 1'
set +e
wait "$slow_pid"
set -e
unset 'pids[-1]'
slow="$(cat "$work/slow.out")"
[ "$slow" != "still open" ] || fail "the slow client's connection was held for 20 s"
[ "$slow" = closed ] || [[ "$slow" == "HTTP/1."*" 4"* ]] || fail "the slow client got: $slow"
[ "$(rounds_done)" -gt "$before" ] || fail "no round while the slow client held its connection"

# Prometheus itself, on a loopback port of its own, scraping every second.
prometheus_port="$(free_port)"
cat >"$work/prometheus.yml" <<YAML
global:
  scrape_interval: 1s
  evaluation_interval: 1s
scrape_configs:
  - job_name: meterhost
    static_configs:
      - targets: ["127.0.0.1:$metrics_port"]
YAML
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/tsdb" \
    --web.listen-address="127.0.0.1:$prometheus_port" >"$work/prometheus.log" 2>&1 &
pids+=("$!")
query() { curl -sS --max-time 5 -G "http://127.0.0.1:$prometheus_port/api/v1/query" --data-urlencode "query=$1"; }
# value_of QUERY: the first result's value, empty while there is none.
value_of() { query "$1" 2>/dev/null | jq -r '.data.result[0].value[1] // empty' 2>/dev/null || true; }
scrapes=""
for k in $(seq 60); do
    scrapes="$(value_of 'count_over_time(up{job="meterhost"}[1m])')"
    [ -n "$scrapes" ] && [ "$scrapes" -ge 4 ] && break
    sleep 0.5
done
[ -n "$scrapes" ] && [ "$scrapes" -ge 4 ] ||
    fail "Prometheus did not scrape meterhost 4 times within 30 s ($scrapes); its log: $(tail -20 "$work/prometheus.log")"
[ "$(value_of 'up{job="meterhost"}')" = 1 ] || fail "Prometheus: up is not 1: $(query 'up')"
[ "$(value_of 'meterhost_meter_up{slave="1"}')" = 1 ] || fail "Prometheus: the meter is not up"
prom_volts="$(value_of 'meterhost_voltage_volts{slave="1",phase="a"}')"
[ "$prom_volts" = "$page_volts" ] || fail "Prometheus: phase A $prom_volts V, the page $page_volts V"
# Several rounds seen through the scrapes: the counter grew between them.
grown="$(value_of 'increase(meterhost_rounds_completed_total{slave="1"}[1m]) > 0')"
[ -n "$grown" ] || fail "Prometheus saw no rounds completed over its scrapes: $(query 'meterhost_rounds_completed_total')"

kill -0 "$host_pid" 2>/dev/null || fail "meterhost stopped: $(tail -5 "$work/host.err")"
expect_no_text host.err "round "
# Prometheus (started last) goes first, then the meterhost it scraped.
stop_last
pid="$host_pid"
end_host TERM
[ "$status" -eq 0 ] || fail "meterhost ended with $status after SIGTERM: $(tail -5 "$work/host.err")"

# With --mqtt: the messages a mosquitto broker (on a loopback port of its
# own) acknowledged are counted on the page as in the summary line.
command -v mosquitto >/dev/null || fail "mosquitto is not installed (scripts/packages-debian.txt)"
broker_port="$(free_port)"
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$broker_port" >"$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 &
pids+=("$!")
start_host_until mqtt "$work/mqtt.err" "metrics at http://" \
    --tcp "127.0.0.1:$port" --rounds 0 --interval 0.3 --metrics 127.0.0.1:0 --format records \
    --mqtt "127.0.0.1:$broker_port" --mqtt-topic metrics-test
metrics_port="$(sed -n 's|^meterhost: metrics at http://127\.0\.0\.1:\([0-9]*\)/metrics$|\1|p' "$work/mqtt.err")"
published=0
for k in $(seq 50); do
    published="$(page | sed -n 's/^meterhost_mqtt_messages_published_total //p')"
    [ -n "$published" ] && [ "$published" -ge 3 ] && break
    sleep 0.2
done
[ -n "$published" ] && [ "$published" -ge 3 ] ||
    fail "the page counts $published messages published; broker log: $(tail -5 "$work/mosquitto.log")"
page >"$work/mqtt-page.txt"
grep -qx 'meterhost_mqtt_messages_dropped_total [0-9]*' "$work/mqtt-page.txt" || fail "no dropped messages counter"
end_host TERM
grep -qE '^summary: mqtt: [0-9]+ published, [0-9]+ dropped' "$work/mqtt.err" || fail "no mqtt summary: $(cat "$work/mqtt.err")"
echo "metrics: all checks passed"
