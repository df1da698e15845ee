#!/usr/bin/env bash
# meterhost --check against one register map per installation fault, on the
# simulated meter and on metersim over TCP: each map gives exactly the checks
# it stands for (the healthy one passes everything) and the exit status that
# follows from them; a slow line warns; the table, the records, several
# meters and the sealed record files; bad arguments exit 2.
source "$(dirname "$0")/lib.sh"
command -v jq >/dev/null || fail "jq is not installed (scripts/packages-debian.txt)"
maps="$(cd "$(dirname "$0")/../fixtures/check" && pwd)"

# The checks of a record that did not pass, as "name=result,...".
not_passing() { jq -r '[.checks[] | select(.result != "pass") | "\(.name)=\(.result)"] | join(",")' "$1"; }

# expect_check NAME STATUS NOT-PASSING [meterhost options]: one meter checked
# with --format records; its exit status and the checks that did not pass.
expect_check() {
    local name="$1" want_status="$2" want="$3" got
    shift 3
    run_host "$name" --check --interval 0 --format records "$@"
    expect_status "$want_status" "$name"
    expect_json_lines "$name.out" 1
    got="$(not_passing "$work/$name.out")"
    [ "$got" = "$want" ] || fail "$name: checks not passing \"$got\", expected \"$want\""
}

# map | the options the map wants | exit status | the checks that do not pass
faults="healthy.json||0|
missing-phase.json||1|voltage balance=fail
voltage-input-reversed.json||1|line voltages=fail,power direction=warn
ct-reversed-phase-b.json||0|power direction=warn
ct-reversed-phase-b.json|--export|0|
ct-on-wrong-phase.json||0|power factor=warn
current-without-voltage.json||1|voltage balance=fail,current without voltage=fail
totals-do-not-add-up.json||1|phase totals=fail
wrong-pt.json|--expect-pt 100|1|ratios=fail
wrong-pt.json|--expect-pt 1|0|
frequency-out-of-range.json||1|frequency=fail
power-factor-above-one.json||1|power factor range=fail
current-without-power.json||1|current without power=fail
apparent-power-not-u-times-i.json||1|apparent power U x I=fail
power-factor-not-p-over-s.json||1|P and Q against PF, S=fail"

while IFS='|' read -r map extra want_status want; do
    read -ra options <<<"$extra"
    expect_check "sim-$map" "$want_status" "$want" --registers "$maps/$map" "${options[@]}"
    start_tcp_meter "meter-$map" --registers "$maps/$map"
    expect_check "tcp-$map" "$want_status" "$want" --tcp "127.0.0.1:$port" "${options[@]}"
    stop_last
done <<<"$faults"

# The round maps on the simulated meter: round 1 from the first map, the
# later rounds from the second.
expect_check sim-counter-down 1 "energy counters=fail" \
    --registers "$maps/energy-counter-goes-down.round-1.json" --registers "$maps/energy-counter-goes-down.round-2.json"
expect_text sim-counter-down.out "went down from 4001.00 to 4000.00 kWh (round 1 to 2)"
# And on metersim, which steps to the next map at each round's first read.
start_tcp_meter counter-down --registers "$maps/energy-counter-goes-down.round-1.json" \
    --registers "$maps/energy-counter-goes-down.round-2.json"
expect_check tcp-counter-down 1 "energy counters=fail" --tcp "127.0.0.1:$port"
expect_text tcp-counter-down.out "went down from 4001.00 to 4000.00 kWh (round 1 to 2)"
stop_last
# One round leaves nothing to compare the counters with.
expect_check sim-one-round 0 "energy counters=warn" --rounds 1 --registers "$maps/healthy.json"

# A wrong ratio names the command that writes it, reaching this very meter.
start_tcp_meter wrong-pt --registers "$maps/wrong-pt.json" --slave 5
expect_check tcp-write-hint 1 "ratios=fail" --tcp "127.0.0.1:$port" --slave 5 --timeout-ms 800 --expect-pt 100
expect_text tcp-write-hint.out "meterhost --tcp 127.0.0.1:$port --slave 5 --timeout-ms 800 --write 141=100"
stop_last

# A slow line: every reply after 600 ms against a time-out of 1000 ms (wide
# margins, so an emulated build on a busy machine still answers in time).
start_tcp_meter slow --registers "$maps/healthy.json" --fault delay-ms=600
expect_check tcp-slow 0 "modbus line=warn" --tcp "127.0.0.1:$port" --rounds 2 --timeout-ms 1000
expect_text tcp-slow.out "over half the 1000 ms time-out"
stop_last

# A line that needs retries: the meter drops its 5th request once, the
# master sends it again and the round completes; the line check warns.
start_tcp_meter retry --registers "$maps/healthy.json" --fault drop-one=5
expect_check tcp-retry 0 "modbus line=warn" --tcp "127.0.0.1:$port" --retries 1 --timeout-ms 1000
expect_text tcp-retry.out "read (135,6) needed 1 retry, 1 time-out"
stop_last

# A bus where one slave's counter goes down: metersim steps each slave's own
# series at that slave's reads; each meter has its own verdict.
start_tcp_meter bus --slave 1,2 --registers "$maps/healthy.json" \
    --registers "2=$maps/energy-counter-goes-down.round-1.json" --registers "2=$maps/energy-counter-goes-down.round-2.json"
run_host bus --check --interval 0 --format records --tcp "127.0.0.1:$port" --slave 1,2
expect_status 1 bus
expect_json_lines bus.out 2
[ "$(jq -r '"\(.slave) \(.verdict)"' "$work/bus.out" | tr '\n' ' ')" = "1 pass 2 fail " ] ||
    fail "bus: $(jq -c '{slave, verdict}' "$work/bus.out")"
stop_last

# A meter that does not answer fails the line check, and so the check.
start_tcp_meter absent --registers "$maps/healthy.json"
expect_check tcp-absent 1 "modbus line=fail,values=fail" --tcp "127.0.0.1:$port" --slave 9 --timeout-ms 200 --rounds 1
stop_last

# Several meters on one line, one after another, each with its own verdict
# and record file.
run_host several --check --interval 0 --slave 2,4 --format records --registers "$maps/missing-phase.json" \
    --record "$work/site.json" --by "Ann O'Neil"
expect_status 1 several
expect_json_lines several.out 2
[ "$(jq -r '"\(.slave) \(.verdict)"' "$work/several.out" | tr '\n' ' ')" = "2 fail 4 fail " ] ||
    fail "several: $(jq -c '{slave, verdict}' "$work/several.out")"
for slave in 2 4; do
    record="$work/site.slave-$slave.json"
    [ -f "$record" ] || fail "no record file $record"
    [ "$(jq -r '"\(.slave) \(.by) \(.verdict) \(.line.kind) \(.rounds)"' "$record")" = "$slave Ann O'Neil fail simulated 3" ] ||
        fail "$record: $(head -c 600 "$record")"
    # The seal as the documentation says to verify it.
    digest="$(sed -E 's/"sha256" : "[0-9a-f]{64}"/"sha256" : ""/' "$record" | sha256sum | cut -d' ' -f1)"
    [ "$digest" = "$(jq -r .sha256 "$record")" ] || fail "$record: the seal does not hold"
done
[ ! -e "$work/site.json" ] || fail "several meters wrote the one file too"

# One meter on a terminal's table: every line within 80 columns, one
# verdict line; the record file holds the same checks.
run_host table --check --interval 0 --registers "$maps/ct-reversed-phase-b.json" --record "$work/one.json" --by Ann
expect_status 0 table
expect_text table.out "Slave 1 at the simulated meter, data id 1 - check of 3 rounds"
expect_text table.out "WARN power direction: current transformer of phase B reversed?"
[ "$(grep -c '^verdict: ' "$work/table.out")" = 1 ] || fail "table: not one verdict line"
expect_text table.out "verdict: WARN (1 warning, 15 passed)"
wide="$(awk 'length > 80' "$work/table.out")"
[ -z "$wide" ] || fail "table: lines wider than 80 columns: $wide"
[ "$(jq -r '[.checks[] | select(.result != "pass") | .name] | join(",")' "$work/one.json")" = "power direction" ] ||
    fail "one.json: $(head -c 600 "$work/one.json")"
expect_no_text table.out "DeviceIoControl"

# A record file that cannot be written: the check still shows, exit 1.
ln -s "$work/elsewhere" "$work/link.json"
run_host link --check --interval 0 --rounds 1 --registers "$maps/healthy.json" --record "$work/link.json" --by Ann
expect_status 1 link
expect_text link.err "meterhost: cannot write the record $work/link.json: "
expect_text link.out "verdict: "
[ ! -e "$work/elsewhere" ] || fail "the record followed a symbolic link"

# Bad arguments: one line each, exit 2.
while IFS='|' read -r args says; do
    read -ra words <<<"$args"
    run_host bad "${words[@]}"
    expect_status 2 bad
    expect_text bad.err "$says"
done <<'CASES'
--check --rounds 0|meterhost: --check judges a fixed number of rounds: give --rounds N
--check --format csv|meterhost: --check shows a table or --format records
--expect-ct 40|meterhost: --export, --expect-pt, --expect-ct, --record and --by belong to --check
--check --record r.json|meterhost: --record signs a check off: give the technician's name with --by NAME
--check --expect-pt x|meterhost: --expect-pt wants a whole number from 1 to 9999, not "x"
CASES
echo "check: all passed"
