#!/usr/bin/env bash
# Several meters on one line: polled in turn each round, one device and one
# data id each, a missing meter failing only its own rounds; records and csv
# checked field by field; a state folder per slave; the trace and summary
# naming the slave on every line. Over the simulated line and Modbus TCP.
source "$(dirname "$0")/lib.sh"
command -v jq >/dev/null || fail "jq is not installed (scripts/packages-debian.txt)"
regs="$work/meter.json"
write_registers_file "$regs"
# ISO 8601 local time with its milliseconds and offset from UTC.
iso='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}[+-][0-9]{2}:[0-9]{2}$'

# field NAME.out LINE JQ-FILTER: one field of record LINE (1-based) as jq
# prints it raw.
field() { sed -n "${2}p" "$work/$1" | jq -r "$3"; }

# expect_records NAME SLAVES ROUNDS COMPLETED-SLAVES: standard output holds one
# record per slave per round, in the order polled; a slave of COMPLETED has
# source "meter" and its 62 values, any other slave the error that standard
# error says.
expect_records() {
    local name="$1" slaves="$2" rounds="$3" completed="$4" line=0 round slave error
    expect_json_lines "$name.out" $(( rounds * $(wc -w <<<"$slaves") ))
    for round in $(seq "$rounds"); do
        for slave in $slaves; do
            line=$(( line + 1 ))
            [ "$(field "$name.out" "$line" .slave)" = "$slave" ] || fail "$name line $line: slave $(field "$name.out" "$line" .slave), expected $slave"
            [ "$(field "$name.out" "$line" .round)" = "$round" ] || fail "$name line $line: round"
            [[ "$(field "$name.out" "$line" .time)" =~ $iso ]] || fail "$name line $line: time $(field "$name.out" "$line" .time)"
            if [[ " $completed " == *" $slave "* ]]; then
                [ "$(field "$name.out" "$line" .source)" = meter ] || fail "$name line $line: source"
                [ "$(field "$name.out" "$line" '.values | length')" = 62 ] || fail "$name line $line: not 62 values"
                [ "$(field "$name.out" "$line" 'has("error")')" = false ] || fail "$name line $line: an error"
            else
                error="$(field "$name.out" "$line" .error)"
                [[ "$error" == "round $round failed: read (141,2) (request state 11) on slave $slave at "* ]] ||
                    fail "$name line $line: error \"$error\""
                # The same text as on standard error.
                grep -qxF "meterhost: $error" "$work/$name.err" || fail "$name: stderr lacks \"$error\""
                [ "$(field "$name.out" "$line" 'has("values") or has("source")')" = false ] ||
                    fail "$name line $line: a failed round with values"
            fi
        done
    done
}

# Three simulated meters, each its own device with its own data id, polled
# in the order given; the values are those of one meter's json run.
run_host sim --slave 7,2-3 --data-id 40 --registers "$regs" --rounds 2 --interval 0 --format records
expect_status 0 sim
expect_records sim "7 2 3" 2 "7 2 3"
run_host one --registers "$regs" --format json
expect_status 0 one
strip_time() { jq -c 'del(."\u66f4\u65b0\u65f6\u95f4")'; }
[ "$(field sim.out 1 .values | strip_time)" = "$(strip_time <"$work/one.out")" ] || fail "a meter of the bus gives other values than one alone"
# The English names key the same values.
run_host named --slave 1,2 --registers "$regs" --format records --names en
expect_status 0 named
[ "$(field named.out 2 .values.voltage_phase_a)" = 230 ] || fail "named: voltage_phase_a $(field named.out 2 .values.voltage_phase_a)"
[ "$(field named.out 2 .values.pt_ratio)" = 2 ] || fail "named: pt_ratio"
[ "$(field named.out 2 '.values | keys | map(select(test("^[a-z0-9_]+$"))) | length')" = 62 ] || fail "named: not 62 English names"

# csv: the header of English names, then one row per meter per round.
run_host csv --slave 1,2 --registers "$regs" --rounds 2 --interval 0 --format csv
expect_status 0 csv
[ "$(wc -l <"$work/csv.out")" -eq 5 ] || fail "csv: a header and four rows expected: $(cat "$work/csv.out")"
header="$(head -1 "$work/csv.out")"
[[ "$header" == slave,round,time,source,pt_ratio,ct_ratio,combined_active_energy_total,*,update_time,error ]] || fail "csv header: $header"
[ "$(tr ',' '\n' <<<"$header" | wc -l)" -eq 67 ] || fail "csv header: not 4 + 62 + 1 columns"
column_of() { tr ',' '\n' <<<"$header" | grep -nx "$1" | cut -d: -f1; }
row=2
for round in 1 2; do
    for slave in 1 2; do
        line="$(sed -n "${row}p" "$work/csv.out")"
        [ "$(awk -F, '{ print NF }' <<<"$line")" -eq 67 ] || fail "csv row $row: not 67 columns: $line"
        IFS=, read -ra cells <<<"$line"
        [ "${cells[0]},${cells[1]},${cells[3]}" = "$slave,$round,meter" ] || fail "csv row $row: $line"
        [[ "${cells[2]}" =~ $iso ]] || fail "csv row $row: time ${cells[2]}"
        [ "${cells[$(( $(column_of voltage_phase_a) - 1 ))]}" = 230.0 ] || fail "csv row $row: voltage_phase_a"
        [ "${cells[$(( $(column_of pt_ratio) - 1 ))]}" = 2 ] || fail "csv row $row: pt_ratio"
        row=$(( row + 1 ))
    done
done

# A state folder per slave; the next run shows each meter's cached values
# first, as round 0 from the cache.
state="$work/state"
run_host keep --slave 1,2 --data-id 40 --registers "$regs" --state-dir "$state" --format records
expect_status 0 keep
# Each device has its data id, in the order of --slave: the record's first
# field, little-endian.
for slave in 1 2; do
    [ "$(stat -c %s "$state/$slave/cache.bin")" -eq 223 ] || fail "no cache record in $state/$slave"
    [ "$(od -An -tu4 -N4 "$state/$slave/cache.bin" | tr -d ' ')" -eq $(( 39 + slave )) ] ||
        fail "slave $slave's record holds data id $(od -An -tu4 -N4 "$state/$slave/cache.bin")"
done
[ ! -e "$state/cache.bin" ] || fail "several meters keep no cache at the top of the state directory"
run_host restored --slave 1,2 --data-id 40 --registers "$regs" --state-dir "$state" --format records
expect_status 0 restored
expect_json_lines restored.out 4
for line in 1 2; do
    [ "$(field restored.out "$line" '[.slave, .round, .source] | map(tostring) | join(" ")')" = "$line 0 cache" ] ||
        fail "restored line $line: $(sed -n "${line}p" "$work/restored.out")"
done
[ "$(field restored.out 3 .source)" = meter ] || fail "restored: round 1 is read from the meter"
run_host restored-table --slave 1,2 --data-id 40 --registers "$regs" --state-dir "$state" --format table
expect_status 0 restored-table
expect_text restored-table.out "Slave 1 at the simulated meter, data id 40 - values restored from the cache, not yet read"
expect_text restored-table.out "Slave 2 at the simulated meter, data id 41 - round 1"

# Three meters on a line, one of them (slave 2) the only one there: the
# others' rounds fail, slave 2's complete, and the run exits 1. $1: the line
# as messages name it; the rest: meterhost's line options.
expect_one_of_three() {
    local where="$1" slave
    shift
    run_host bus "$@" --slave 1,2,3 --rounds 2 --interval 0 --timeout-ms 300 --trace --format records
    expect_status 1 bus
    expect_records bus "1 2 3" 2 "2"
    for slave in 1 3; do
        expect_text bus.err "meterhost: round 2 failed: read (141,2) (request state 11) on slave $slave at $where: no reply within 300 ms"
        expect_text bus.err "summary: slave $slave: 0 rounds completed, 2 failed"
    done
    expect_text bus.err "summary: slave 2: 2 rounds completed, 0 failed"
    # Slave 2 saw the whole chain each round.
    [ "$(requests_sent bus.err 2 | head -7)" = "$chain" ] || fail "slave 2's reads: $(requests_sent bus.err 2)"
    # Every line names its slave, but those about the line itself.
    ! grep -E '^(trace|summary): ' "$work/bus.err" | grep -vqE '^(trace|summary): (slave [0-9]+|line): ' ||
        fail "a trace or summary line without its slave"
}

start_tcp_meter bus --slave 2 --registers "$regs"
expect_one_of_three "127.0.0.1:$port" --tcp "127.0.0.1:$port"
stop_last

# Over RTU, through a pty pair: slaves 1 and 3 on the line, slave 2 missing.
# Its rounds fail, the others' complete in turn, and the run exits 1.
start_pty_pair
start_rtu_meter bus-rtu --slave 1,3 --registers "$regs"
run_host bus-rtu --rtu "$work/host-side" --slave 1,2,3 --rounds 2 --interval 0 --timeout-ms 300 --format records
expect_status 1 bus-rtu
expect_records bus-rtu "1 2 3" 2 "1 3"
expect_text bus-rtu.err "meterhost: round 2 failed: read (141,2) (request state 11) on slave 2 at $work/host-side 9600 8N1: no reply within 300 ms"
stop_last

echo "bus: all checks passed"
