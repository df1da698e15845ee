#!/usr/bin/env bash
# The installed template unit, meterhost@.service, as systemd reads it:
# `systemd-analyze verify` of an instance passes without a word, and the unit
# keeps the service off root and sandboxed while it may still open a serial
# device. Skipped (77) where systemd-analyze is not installed.
source "$(dirname "$0")/lib.sh"
: "${CMAKE_COMMAND:?path of cmake}" "${BUILD_DIR:?the build tree}"
if ! command -v systemd-analyze >/dev/null; then
    echo "service unit: systemd-analyze is not installed, skipped"
    exit 77
fi
prefix=/usr/local
DESTDIR="$work/dest" "$CMAKE_COMMAND" --install "$BUILD_DIR" --prefix "$prefix" --component meterhost \
    >"$work/install.log" 2>&1 || fail "cmake --install failed: $(cat "$work/install.log")"
root="$work/dest$prefix"
unit="$root/lib/systemd/system/meterhost@.service"
[ -f "$unit" ] || fail "the unit is not installed: $(cd "$work/dest" && find . -type f)"
[ -f "$root/lib/sysusers.d/meterhost.conf" ] || fail "the service's user is not declared for systemd-sysusers"

# An instance of it, with the program where the staging folder has it
# (verify checks that ExecStart names an executable).
instance="$work/meterhost@line1.service"
sed "s#^ExecStart=$prefix/bin/meterhost #ExecStart=$root/bin/meterhost #" "$unit" >"$instance"
grep -q "^ExecStart=$root/bin/meterhost " "$instance" || fail "the unit's ExecStart is not $prefix/bin/meterhost"
set +e
systemd-analyze verify "$instance" >"$work/verify.out" 2>"$work/verify.err"
status=$?
set -e
expect_status 0 verify
[ ! -s "$work/verify.err" ] || fail "systemd-analyze verify warns: $(cat "$work/verify.err")"

# What the service needs of systemd, each as the unit says it.
for setting in Type=notify Restart=on-failure "StateDirectory=meterhost/%i" NoNewPrivileges=yes \
    ProtectSystem=strict ProtectHome=yes PrivateTmp=yes SupplementaryGroups=dialout User=meterhost; do
    grep -qx -- "$setting" "$unit" || fail "the unit lacks $setting"
done
grep -qE "^ExecStart=.* --options /etc/meterhost/%i\.conf .*--state-dir %S/meterhost/%i" "$unit" ||
    fail "the unit does not read /etc/meterhost/%i.conf and keep its state in its StateDirectory"
! grep -qE "^User=root|^DynamicUser=" "$unit" || fail "the unit runs as root or as a user its state folder cannot be"
echo "service unit: all checks passed"
