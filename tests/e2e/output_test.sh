#!/usr/bin/env bash
# Standard output of a fixed set of runs, byte for byte against the files in
# tests/e2e/output/: every --format, both --names, one and three meters, a
# meter that does not answer, values restored from the cache. Times, the
# round time among the values and metersim's port are masked, so the files
# hold what a change of meterhost's insides must leave as it is.
# OUTPUT_UPDATE=1 writes the files from this build instead of comparing.
source "$(dirname "$0")/lib.sh"
expected="$(dirname "$0")/output"
export TZ=UTC0
regs="$work/meter.json"
write_registers_file "$regs"

# Times as ISO 8601, with or without milliseconds (records, csv) and as the device writes its round time
# (values, the table's "Updated"; the device writes a field below 10 in one
# digit), and the port of the loopback line.
mask() {
    sed -E -e 's/[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}([.][0-9]{3})?[+-][0-9]{2}:[0-9]{2}/TIME/g' \
        -e 's/[0-9]{4}-[0-9]{1,2}-[0-9]{1,2} [0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}/TIME/g' \
        -e 's/127\.0\.0\.1:[0-9]+/127.0.0.1:PORT/g' "$work/$1.out"
}

# compare NAME: NAME.out, masked, is tests/e2e/output/NAME.txt.
compare() {
    if [ -n "${OUTPUT_UPDATE:-}" ]; then
        mask "$1" >"$expected/$1.txt"
        return 0
    fi
    [ -f "$expected/$1.txt" ] || fail "no expected output $expected/$1.txt"
    mask "$1" >"$work/$1.masked"
    cmp -s "$work/$1.masked" "$expected/$1.txt" ||
        fail "$1: standard output differs from $1.txt: $(diff "$expected/$1.txt" "$work/$1.masked" | head -c 3000)"
}

# run NAME STATUS [meterhost options]: one run, its exit status and output.
run() {
    local name="$1" want="$2"
    shift 2
    run_host "$name" "$@"
    expect_status "$want" "$name"
    compare "$name"
}

# One meter, the built-in installation (its energy counts on each round),
# and three meters from one register map; every format, both names.
one=(--rounds 2 --interval 0)
three=(--slave 1-3 --data-id 10 --registers "$regs" --rounds 2 --interval 0)
for format in json records csv table; do
    run "one-$format" 0 "${one[@]}" --format "$format"
done
run one-records-en 0 "${one[@]}" --format records --names en
for format in records csv table; do
    run "three-$format" 0 "${three[@]}" --format "$format"
done
run three-records-en 0 "${three[@]}" --format records --names en

# Slave 2 of three does not answer: its rounds fail, the others go on. A
# second for each reply, so that on a loaded machine the meters that answer
# never miss one.
start_tcp_meter bus --slave 1,3 --registers "$regs"
failed=(--tcp "127.0.0.1:$port" --slave 1-3 --timeout-ms 1000 --rounds 1)
for format in records csv table; do
    run "failed-$format" 1 "${failed[@]}" --format "$format"
done
# json is one meter's: the one that does not answer prints nothing.
run failed-json 1 --tcp "127.0.0.1:$port" --slave 2 --timeout-ms 1000 --format json
run failed-records-en 1 "${failed[@]}" --format records --names en
stop_last

# Values restored from the cache come first, as round 0, in every format.
run_host cache-fill --registers "$regs" --state-dir "$work/state" --format json
expect_status 0 cache-fill
for format in json records csv table; do
    run "cache-$format" 0 --registers "$regs" --state-dir "$work/state" --format "$format"
done
run cache-records-en 0 --registers "$regs" --state-dir "$work/state" --format records --names en
run list-values 0 --list-values
echo "output: every run's standard output as recorded"
