#!/usr/bin/env bash
# A serial line has no transaction ids: a reply that comes after its
# request's time-out, or a second copy of a reply, is still on the line when
# the next request goes out. Such bytes must be drained, never taken for the
# next read's reply, and must not make the meters after it fail.
source "$(dirname "$0")/lib.sh"
start_pty_pair
# Registers 97-102 and 135-140 differ, as on a live meter: the reply to one
# read of six registers taken for the other's would put wrong words in the
# record, so no round with a late reply may complete.
regs="$work/meter.json"
cat >"$regs" <<'JSON'
{"141": 1, "142": 1, "97": 1111, "98": 1112, "99": 1113, "100": 1114, "101": 1115, "102": 1116,
 "135": 2221, "136": 2222, "137": 2223, "138": 2224, "139": 2225, "140": 2226}
JSON

# (97,6) answered 40 ms after its time-out: every try of that read times
# out, and no round completes with another read's words in place.
start_rtu_meter late --registers "$regs" --fault late-read=97:340
run_host late --rtu "$work/host-side" --timeout-ms 300 --retries 1 --rounds 2 --interval 0 \
    --state-dir "$work/late-state" --format json --trace
expect_status 1 late
expect_text late.err "meterhost: round 1 failed: read (97,6) (request state 13) on slave 1 at $work/host-side 9600 8N1: no reply within 300 ms: nothing came (after 1 retry)"
expect_text late.err "summary: slave 1: 0 rounds completed, 2 failed"
[ ! -s "$work/late.out" ] || fail "values of a failed round were shown: $(cat "$work/late.out")"
[ ! -e "$work/late-state/cache.bin" ] || fail "a round with a late reply left a cache"
stop_last

# Five meters on the line; slave 2 answers (97,6) late, or sends every reply
# twice. The other four complete every round.
for fault in late-read=97:340 doubled; do
    start_rtu_meter bus --slave 1-5 --registers "$regs" --fault slave=2 --fault "$fault"
    run_host bus --rtu "$work/host-side" --slave 1-5 --timeout-ms 300 --rounds 3 --interval 0 --format records --trace
    for slave in 1 3 4 5; do
        expect_text bus.err "summary: slave $slave: 3 rounds completed, 0 failed"
    done
    if [ "$fault" = doubled ]; then
        expect_text bus.err "summary: slave 2: 3 rounds completed, 0 failed"
        expect_status 0 bus
    else
        expect_text bus.err "summary: slave 2: 0 rounds completed, 3 failed"
        expect_status 1 bus
    fi
    stop_last
done

# One meter sending every reply twice, polled back to back: every round
# completes.
start_rtu_meter twice --registers "$regs" --fault doubled
run_host twice --rtu "$work/host-side" --timeout-ms 300 --rounds 6 --interval 0 --format json --trace
expect_status 0 twice
expect_text twice.err "summary: slave 1: 6 rounds completed, 0 failed"
stop_last
echo "rtu late: all checks passed"
