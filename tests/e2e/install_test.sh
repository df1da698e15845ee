#!/usr/bin/env bash
# `cmake --install` into a staging folder (DESTDIR), the way a package build
# does: meterhost and metersim in bin/, the plug-in and the stand-in host in
# the programs' own folder <libdir>/mirnakpx48/, the README and docs/ under
# share/doc/mirnakpx48, the man pages in share/man/man1, the service's unit
# under lib/systemd/system. The
# installed meterhost polls through the installed plug-in, found from its own
# folder, also once the whole tree has been moved elsewhere. Both the default
# prefix (this build tree) and /usr (a tree of its own, configured as a
# Debian package build configures it) are installed and run.
source "$(dirname "$0")/lib.sh"
: "${CMAKE_COMMAND:?path of cmake}" "${BUILD_DIR:?the build tree}" "${SOURCE_DIR:?the source tree}"

# install_tree BUILD PREFIX NAME [cmake --install options]: into
# $work/NAME$PREFIX; sets $root.
install_tree() {
    local build="$1" prefix="$2" name="$3"
    shift 3
    DESTDIR="$work/$name" "$CMAKE_COMMAND" --install "$build" --prefix "$prefix" "$@" >"$work/$name.log" 2>&1 ||
        fail "cmake --install of $name failed: $(cat "$work/$name.log")"
    root="$work/$name$prefix"
}

expect_files() {
    local file
    for file in "$@"; do
        [ -f "$root/$file" ] || fail "$file is not installed: $(cd "$root" && find . -type f)"
    done
}

# expect_installed_run NAME LIBDIR: the installed meterhost polls once with
# the plug-in from LIBDIR/mirnakpx48 and fails to without it.
expect_installed_run() {
    local name="$1" private="$root/$2/mirnakpx48" installed=("${emulator[@]}" "$root/bin/meterhost")
    set +e
    "${installed[@]}" --rounds 1 --format records >"$work/$name.out" 2>"$work/$name.err"
    status=$?
    set -e
    expect_status 0 "$name"
    expect_json_lines "$name.out" 1
    [ "$(jq -r '.values | length' "$work/$name.out")" = 62 ] || fail "the installed meterhost ($name) gave no values"
    # The plug-in it loaded is the installed one: without it there is none.
    mv "$private/mirnakpx48.so" "$work/moved.so"
    set +e
    "${installed[@]}" --rounds 1 --format records >"$work/$name-none.out" 2>"$work/$name-none.err"
    status=$?
    set -e
    expect_status 1 "$name-none"
    expect_text "$name-none.err" "cannot load plug-in $root/bin/mirnakpx48.so"
    mv "$work/moved.so" "$private/mirnakpx48.so"
    "${emulator[@]}" "$root/bin/metersim" --help >/dev/null || fail "the installed metersim ($name) does not run"
}

docs=(share/doc/mirnakpx48/README.md share/doc/mirnakpx48/docs/meterhost.md share/doc/mirnakpx48/docs/bad-inputs.md
    share/man/man1/meterhost.1)
unit=lib/systemd/system/meterhost@.service

# The default prefix: this build tree, its libdir plain lib/.
install_tree "$BUILD_DIR" /usr/local default
expect_files bin/meterhost bin/metersim lib/mirnakpx48/mirnakpx48.so lib/mirnakpx48/libstandin.so "${docs[@]}" "$unit" \
    share/man/man1/metersim.1
[ ! -e "$root/lib/mirnakpx48.so" ] || fail "the plug-in is also installed straight in lib/"
expect_installed_run default lib
grep -qx "ExecStart=/usr/local/bin/meterhost .*" "$root/$unit" || fail "the unit does not start the installed meterhost: $(grep ExecStart "$root/$unit")"

# Moved as a whole, the tree still finds its plug-in: the path is relative.
mv "$work/default/usr/local" "$work/relocated"
root="$work/relocated"
expect_installed_run relocated lib

# A site that leaves the simulator out installs meterhost's component alone.
install_tree "$BUILD_DIR" /usr/local component --component meterhost
expect_files bin/meterhost lib/mirnakpx48/mirnakpx48.so lib/mirnakpx48/libstandin.so "$unit"
[ ! -e "$root/bin/metersim" ] || fail "metersim is installed with meterhost's component"
[ ! -e "$root/share/man/man1/metersim.1" ] || fail "metersim's man page is installed with meterhost's component"
install_tree "$BUILD_DIR" /usr/local simulator --component metersim
expect_files bin/metersim share/man/man1/metersim.1
[ ! -e "$root/bin/meterhost" ] || fail "meterhost is installed with metersim's component"

# /usr, as a Debian package build configures it: GNUInstallDirs puts the
# libraries under lib/<multiarch>. This needs a build tree of its own, made
# for this machine only (a cross build's tree is not reconfigured here).
if [ -n "${MIRNAK_EMULATOR:-}" ]; then
    echo "install: the /usr prefix is installed by this machine's build only"
    echo "install: all checks passed"
    exit 0
fi
multiarch="$(gcc -print-multiarch)"
[ -n "$multiarch" ] || fail "gcc names no multiarch folder"
usr_build="$work/usr-build"
"$CMAKE_COMMAND" -S "$SOURCE_DIR" -B "$usr_build" -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=Debug \
    -DMIRNAK_TESTS=OFF -DMIRNAK_BENCH=OFF >"$work/usr-configure.log" 2>&1 ||
    fail "configuring for /usr failed: $(tail -20 "$work/usr-configure.log")"
"$CMAKE_COMMAND" --build "$usr_build" --target meterhost metersim man_pages -j 4 >"$work/usr-build.log" 2>&1 ||
    fail "building for /usr failed: $(tail -20 "$work/usr-build.log")"
install_tree "$usr_build" /usr usr
expect_files bin/meterhost "lib/$multiarch/mirnakpx48/mirnakpx48.so" "lib/$multiarch/mirnakpx48/libstandin.so" \
    "${docs[@]}" "$unit"
expect_installed_run usr "lib/$multiarch"
grep -qx "ExecStart=/usr/bin/meterhost .*" "$root/$unit" || fail "the /usr unit does not start /usr/bin/meterhost"
echo "install: all checks passed"
