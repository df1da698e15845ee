#!/usr/bin/env bash
# `cmake --install` into a staging folder (DESTDIR) under a prefix: meterhost
# and metersim in bin/, the plug-in and the stand-in host in lib/, their man
# pages in share/man/man1/, and the
# installed meterhost polls through the installed plug-in, found from its
# own folder.
source "$(dirname "$0")/lib.sh"
: "${CMAKE_COMMAND:?path of cmake}" "${BUILD_DIR:?the build tree}"
dest="$work/dest"
prefix=/opt/mirnak
DESTDIR="$dest" "$CMAKE_COMMAND" --install "$BUILD_DIR" --prefix "$prefix" >"$work/install.log" ||
    fail "cmake --install failed: $(cat "$work/install.log")"
root="$dest$prefix"
for file in bin/meterhost bin/metersim lib/mirnakpx48.so lib/libstandin.so share/man/man1/meterhost.1 \
    share/man/man1/metersim.1; do
    [ -f "$root/$file" ] || fail "$file is not installed: $(find "$dest" -type f)"
done
installed=("${emulator[@]}" "$root/bin/meterhost")

set +e
"${installed[@]}" --rounds 1 --format records >"$work/installed.out" 2>"$work/installed.err"
status=$?
set -e
expect_status 0 installed
expect_json_lines installed.out 1
[ "$(jq -r '.values | length' "$work/installed.out")" = 62 ] || fail "the installed meterhost gave no values"
# The plug-in it loaded is the installed one: without it there is none.
mv "$root/lib/mirnakpx48.so" "$work/moved.so"
set +e
"${installed[@]}" --rounds 1 --format records >"$work/none.out" 2>"$work/none.err"
status=$?
set -e
expect_status 1 none
expect_text none.err "cannot load plug-in $root/bin/mirnakpx48.so"
mv "$work/moved.so" "$root/lib/mirnakpx48.so"
"${emulator[@]}" "$root/bin/metersim" --help >/dev/null || fail "the installed metersim does not run"
echo "install: all checks passed"
