#!/usr/bin/env bash
# The state directory is the runner's alone: links, special files and files
# of other users in it are refused before anything changes, a second runner
# on the same directory is turned away, and a cache of another data id is not
# taken for this device's.
source "$(dirname "$0")/lib.sh"
state="$work/state"
registers="$work/registers.json"
write_registers_file "$registers"
victim="$work/victim.txt"
elsewhere="$work/elsewhere"
mkdir "$elsewhere"

run_host seed --registers "$registers" --state-dir "$state" --format json
expect_status 0 seed
cp -a "$state" "$work/seeded"

# What a run may have changed: the directory's entries (kinds, owners, sizes,
# times) and the contents of its regular files, and the user's own file.
snapshot() {
    ls -lA --time-style=full-iso "$state" 2>&1 || true
    stat -c "%F %u %s %y" "$state" 2>&1 || true
    find "$state" -maxdepth 1 -type f -exec md5sum {} + 2>/dev/null | sort || true
    md5sum "$victim" "$elsewhere"/* 2>/dev/null || true
}

as_root=0
[ "$(id -u)" -eq 0 ] && as_root=1

# Each row plants something in a seeded state directory; the run must be
# refused (exit 1, at once, the file named) and change nothing.
#   what | root only | planted by | the message names
while IFS='|' read -r what root_only plant message; do
    if [ "$root_only" = yes ] && [ "$as_root" -eq 0 ]; then
        echo "skipped (needs root): $what"
        continue
    fi
    rm -rf "$state" "${elsewhere:?}"/*
    cp -a "$work/seeded" "$state"
    echo "the user's own file" >"$victim"
    eval "$plant"
    before="$(snapshot)"
    run_host refused --registers "$registers" --state-dir "$state" --format json
    [ "$status" -eq 1 ] || fail "$what: exit status $status, expected 1; stderr: $(cat "$work/refused.err")"
    expect_text refused.err "meterhost: ${message//STATE/$state}"
    expect_text refused.err "refusing the state directory, nothing changed"
    [ "$(snapshot)" = "$before" ] || fail "$what: the run changed the state directory or the user's file"
    [ ! -s "$work/refused.out" ] || fail "$what: values were shown"
done <<'TABLE'
history.bin a link to the user's file|no|rm "$state/history.bin"; ln -s "$victim" "$state/history.bin"|STATE/history.bin: is a symbolic link, not a regular file
cache.bin a link to the user's file|no|rm "$state/cache.bin"; ln -s "$victim" "$state/cache.bin"|STATE/cache.bin: is a symbolic link, not a regular file
cache.bin a dangling link|no|rm "$state/cache.bin"; ln -s "$work/none" "$state/cache.bin"|STATE/cache.bin: is a symbolic link, not a regular file
the lock file a link to the user's file|no|rm -f "$state/lock"; ln -s "$victim" "$state/lock"|STATE/lock: is a symbolic link, not a regular file
the directory a link to another directory|no|rm -rf "$state"; ln -s "$elsewhere" "$state"|STATE: is a symbolic link, not a directory
the directory a regular file|no|rm -rf "$state"; echo x >"$state"|STATE: is a regular file, not a directory
history.bin a directory|no|rm "$state/history.bin"; mkdir "$state/history.bin"|STATE/history.bin: is a directory, not a regular file
cache.bin a FIFO|no|rm "$state/cache.bin"; mkfifo "$state/cache.bin"|STATE/cache.bin: is a FIFO, not a regular file
history.bin a FIFO|no|rm "$state/history.bin"; mkfifo "$state/history.bin"|STATE/history.bin: is a FIFO, not a regular file
cache.bin a character device|yes|rm "$state/cache.bin"; mknod "$state/cache.bin" c 1 3|STATE/cache.bin: is a character device, not a regular file
cache.bin of another user|yes|chown 65534 "$state/cache.bin"|STATE/cache.bin: belongs to user 65534, not to this user
the directory of another user|yes|chown 65534 "$state"|STATE: belongs to user 65534, not to this user
TABLE

# A link where the runner used to put its temporary cache is left alone: the
# temporary gets a name of its own, made afresh, and is gone after the run. A
# temporary that a killed runner left is removed; a link of that name is not.
rm -rf "$state"
cp -a "$work/seeded" "$state"
echo "the user's own file" >"$victim"
ln -s "$victim" "$state/cache.bin.tmp"
echo "left by a killed runner" >"$state/cache.bin.tmp-99999-1"
ln -s "$victim" "$state/cache.bin.tmp-99999-2"
run_host temp --registers "$registers" --rounds 2 --interval 0 --state-dir "$state" --format json
expect_status 0 temp
[ "$(cat "$victim")" = "the user's own file" ] || fail "the run wrote through cache.bin.tmp"
[ -L "$state/cache.bin.tmp" ] || fail "the link cache.bin.tmp was removed"
[ "$(stat -c %s "$state/cache.bin")" -eq 223 ] || fail "cache.bin is not one record"
[ -L "$state/cache.bin.tmp-99999-2" ] || fail "a link named like a temporary was removed"
leftover="$(cd "$state" && ls -A | grep -v -x -e cache.bin -e cache.bin.tmp -e cache.bin.tmp-99999-2 -e history.bin -e lock || true)"
[ -z "$leftover" ] || fail "left in the state directory: $leftover"

# Two runners on one directory: the second exits at once, naming the
# directory and the process that holds it; the first polls on undisturbed.
rm -rf "$state"
"${meterhost[@]}" --registers "$registers" --rounds 0 --interval 0.2 --state-dir "$state" \
    --format json >"$work/holder.out" 2>"$work/holder.err" &
holder=$!
pids+=("$holder")
wait_for_file "$work/holder.out"
run_host second --registers "$registers" --state-dir "$state" --format json
expect_status 1 second
expect_text second.err "meterhost: state directory $state is in use by another meterhost, process $holder"
[ ! -s "$work/second.out" ] || fail "the second runner polled"
kill -0 "$holder" 2>/dev/null || fail "the first runner did not poll on"
kill -TERM "$holder"
set +e
wait "$holder"
holder_status=$?
set -e
unset 'pids[-1]'
[ "$holder_status" -eq 0 ] || fail "the first runner ended with $holder_status: $(cat "$work/holder.err")"
# Once it has ended the directory is free again.
run_host after --registers "$registers" --state-dir "$state" --format json
expect_status 0 after

# A cache of another data id is not restored: it is kept aside under its own
# id, and this device's rounds are stored under this device's id.
rm -rf "$state"
run_host id7 --data-id 7 --registers "$registers" --state-dir "$state" --format json
expect_status 0 id7
cp "$state/cache.bin" "$work/cache-of-7.bin"
run_host id1 --data-id 1 --registers "$registers" --state-dir "$state" --format json
expect_status 0 id1
expect_text id1.err "meterhost: $state/cache.bin holds data id 7, not 1 (--data-id): not restored, kept aside as $state/cache-data-id-7.bin"
[ "$(grep -c '^{' "$work/id1.out")" -eq 1 ] || fail "the cache of data id 7 was restored for data id 1"
cmp -s "$state/cache-data-id-7.bin" "$work/cache-of-7.bin" || fail "the cache of data id 7 was not kept as it was"
[ "$(head -c 4 "$state/cache.bin" | od -An -tx1 | tr -d ' \n')" = 01000000 ] || fail "cache.bin is not data id 1's"
[ "$(tail -c 223 "$state/history.bin" | head -c 4 | od -An -tx1 | tr -d ' \n')" = 01000000 ] ||
    fail "the last history record is not data id 1's"
# Several meters (a folder each) and a run refused after some of them were
# looked at: by a later meter's folder, or by a line that cannot be opened.
# The run is refused as a whole before any cache or history changes: no
# cache of another data id set aside, no torn record cut. (Each folder's lock
# was taken, and holds this runner's process id.)
bus="$work/bus"
rm -rf "$bus"
run_host bus-seed --slave 1-3 --registers "$registers" --state-dir "$bus" --format records
expect_status 0 bus-seed
printf 'torn' >>"$bus/1/history.bin"
cp -a "$bus" "$work/bus-seeded"
bus_snapshot() {
    ls -lAR --time-style=full-iso "$bus" 2>&1 | grep -v ' lock$' || true
    find "$bus" -type f ! -name lock -exec md5sum {} + 2>/dev/null | sort || true
    md5sum "$victim" "$elsewhere"/* 2>/dev/null || true
}
#   what | planted by | meterhost options | the message names
while IFS='|' read -r what plant args message; do
    rm -rf "$bus" "${elsewhere:?}"/*
    cp -a "$work/bus-seeded" "$bus"
    echo "the user's own file" >"$victim"
    eval "$plant"
    before="$(bus_snapshot)"
    # shellcheck disable=SC2086
    args="${args//WORK/$work}"
    run_host bus-refused --data-id 7 --format records ${args//BUS/$bus}
    [ "$status" -eq 1 ] || fail "$what: exit status $status, expected 1; stderr: $(cat "$work/bus-refused.err")"
    message="${message//WORK/$work}"
    expect_text bus-refused.err "meterhost: ${message//BUS/$bus}"
    [ "$(bus_snapshot)" = "$before" ] || fail "$what: the run changed a state folder: $(diff <(echo "$before") <(bus_snapshot))"
    [ ! -s "$work/bus-refused.out" ] || fail "$what: values were shown"
done <<'TABLE'
the last meter's folder a link|rm -rf "$bus/3"; ln -s "$elsewhere" "$bus/3"|--slave 1-3 --state-dir BUS --registers WORK/registers.json|BUS/3: is a symbolic link, not a directory
the last meter's history a link|rm "$bus/3/history.bin"; ln -s "$victim" "$bus/3/history.bin"|--slave 1-3 --state-dir BUS --registers WORK/registers.json|BUS/3/history.bin: is a symbolic link, not a regular file
a serial line that cannot be opened|:|--slave 1-3 --state-dir BUS --rtu WORK/no-tty|cannot open serial device WORK/no-tty: No such file or directory
a TCP meter that cannot be reached|:|--slave 1-3 --state-dir BUS --tcp 127.0.0.1:1|cannot connect to 127.0.0.1:1: Connection refused
one meter, a serial line that cannot be opened|:|--slave 1 --state-dir BUS/1 --rtu WORK/no-tty|cannot open serial device WORK/no-tty: No such file or directory
TABLE

echo "state guard: all checks passed"
