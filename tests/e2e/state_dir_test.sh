#!/usr/bin/env bash
# The host's cache and history in --state-dir: whole records only, the cache
# replaced each round, and a restarted runner reporting the last values
# before its first round.
source "$(dirname "$0")/lib.sh"
state="$work/state"
first="$work/first.json"
second="$work/second.json"
echo '{"141": 2, "97": 1150}' >"$first"
echo '{"141": 5, "97": 1150}' >"$second"

size() { stat -c %s "$1"; }

run_host one --registers "$first" --rounds 2 --interval 0 --state-dir "$state" --format json
expect_status 0 one
[ "$(size "$state/cache.bin")" -eq 223 ] || fail "cache.bin is not one 223-byte record"
[ "$(size "$state/history.bin")" -eq 446 ] || fail "history.bin should hold two records"
[ -z "$(find "$state" -name 'cache.bin.tmp*')" ] || fail "a temporary cache file was left behind"

# Restart against a meter that has changed: the cached values come first.
# (The device rebuilds its values at most once per second of its round time,
# hence a second round more than a second later.)
run_host two --registers "$second" --rounds 2 --interval 1.1 --state-dir "$state" --format json
expect_status 0 two
[ "$(grep -c '^{' "$work/two.out")" -eq 3 ] || fail "restored values and two rounds expected"
grep '^{' "$work/two.out" | sed -n 1p | grep -qF '"PT":2.0' || fail "first line is not the cached round"
grep '^{' "$work/two.out" | sed -n 3p | grep -qF '"PT":5.0' || fail "last line is not the new meter's round"
[ "$(values_lines one.out | tail -1)" = "$(values_lines two.out | head -1)" ] || fail "restored values differ from the last round"

# Restart against a silent meter: the cached values still show; the round fails.
start_tcp_meter silent --fault silent-after=0
run_host three --tcp "127.0.0.1:$port" --timeout-ms 300 --state-dir "$state" --format json
expect_status 1 three
[ "$(grep -c '^{' "$work/three.out")" -eq 1 ] || fail "the cached values, and nothing of the failed round"
grep '^{' "$work/three.out" | grep -qF '"PT":5.0' || fail "cached values not shown before the failed round"
stop_last

# Cached values say when they were read: the record restored at start is
# stamped with the time cache.bin was written (its own mtime), not with the
# restart's time; in records and in csv alike.
touch -d "2026-03-04 05:06:07" "$state/cache.bin"
read_at="$(date -d "2026-03-04 05:06:07" +%Y-%m-%dT%H:%M:%S.000%:z)"
run_host cached --registers "$second" --rounds 1 --state-dir "$state" --format records
expect_status 0 cached
[ "$(jq -r 'select(.source == "cache") | .time' "$work/cached.out")" = "$read_at" ] ||
    fail "the restored record's time is not cache.bin's: $(head -n 1 "$work/cached.out" | cut -c1-120)"
[ "$(jq -r 'select(.source == "meter") | .time' "$work/cached.out")" != "$read_at" ] ||
    fail "the round read in this run has the cache's time"
touch -d "2026-03-04 05:06:07" "$state/cache.bin"
run_host cached-csv --registers "$second" --rounds 1 --state-dir "$state" --format csv
expect_status 0 cached-csv
grep -q "^1,0,$read_at,cache," "$work/cached-csv.out" || fail "the restored csv row's time is not cache.bin's: $(sed -n 2p "$work/cached-csv.out" | cut -c1-80)"

# The cache is replaced, never rewritten in place: a hard link to the old
# cache.bin still holds the old record after a run.
cp "$state/cache.bin" "$work/old-cache.bin"
ln "$state/cache.bin" "$work/linked-cache.bin"
run_host relinked --registers "$first" --state-dir "$state" --format json
expect_status 0 relinked
cmp -s "$work/linked-cache.bin" "$work/old-cache.bin" || fail "the old cache.bin was written in place"
! cmp -s "$state/cache.bin" "$work/old-cache.bin" || fail "cache.bin does not hold the new round"
rm "$work/linked-cache.bin"

# A torn last record is cut off at start, and only it: the run then adds the
# restored round and its own, two whole records.
before="$(size "$state/history.bin")"
head -c 100 /dev/zero >>"$state/history.bin"
run_host torn --registers "$second" --state-dir "$state" --format json
expect_status 0 torn
expect_text torn.err "history.bin: cut off a torn last record of 100 bytes"
[ "$(size "$state/history.bin")" -eq $(( before + 2 * 223 )) ] ||
    fail "history.bin is $(size "$state/history.bin") bytes, expected $before + 2 records"

# A cache that is not exactly one record is not handed to the device.
#   what | bytes planted as cache.bin
while IFS='|' read -r what bytes; do
    good="$work/good-cache.bin"
    cp "$state/cache.bin" "$good"
    case "$what" in
    ten\ bytes) head -c 10 /dev/zero >"$state/cache.bin" ;;
    one\ byte\ short) head -c 222 "$good" >"$state/cache.bin" ;;
    one\ byte\ over) { cat "$good"; printf x; } >"$state/cache.bin" ;;
    esac
    [ "$(size "$state/cache.bin")" -eq "$bytes" ] || fail "$what: planted $(size "$state/cache.bin") bytes"
    run_host sized --registers "$second" --state-dir "$state" --format json
    expect_status 0 sized
    expect_text sized.err "cache.bin: not one 223-byte record; starting without cached values"
    [ "$(grep -c '^{' "$work/sized.out")" -eq 1 ] || fail "$what: a cache of $bytes bytes was restored"
done <<'TABLE'
ten bytes|10
one byte short|222
one byte over|224
TABLE

# A state directory that cannot be made.
run_host nodir --state-dir /proc/meterhost-state --format json
expect_status 1 nodir
expect_text nodir.err "meterhost: cannot create /proc/meterhost-state:"
echo "state-dir: all checks passed"
