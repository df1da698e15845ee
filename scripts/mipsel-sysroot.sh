#!/usr/bin/env bash
# Gathers the controller's (mipsel) libraries that the cross build links into a
# sysroot folder: Debian's mipsel packages are downloaded and unpacked there,
# never installed, because the mipsel and amd64 archives may carry different
# patch levels of the same package and apt refuses to mix them. The C and C++
# run-time libraries come with the cross compiler (/usr/mipsel-linux-gnu);
# Boost is header-only and shared with this machine.
#
# Usage: scripts/mipsel-sysroot.sh [SYSROOT]   (default: build-mipsel/sysroot)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
sysroot="${1:-$here/../build-mipsel/sysroot}"
# libmosquitto needs OpenSSL's libraries at run time (libssl3: libssl and
# libcrypto); libatomic comes with the cross compiler. libsystemd (meterhost's
# readiness notices) needs libcap, libgcrypt, lz4, xz and zstd; libmicrohttpd
# (its metrics) needs GnuTLS and what GnuTLS links.
packages=(libjsoncpp-dev libjsoncpp25 libmodbus-dev libmodbus5 libmosquitto-dev libmosquitto1 libssl3
    libsystemd-dev libsystemd0 libcap2 libgcrypt20 libgpg-error0 liblz4-1 liblzma5 libzstd1
    libmicrohttpd-dev libmicrohttpd12 libgnutls30 libgmp10 libhogweed6 libnettle8 libidn2-0 libunistring2
    libp11-kit0 libffi8 libtasn1-6)

as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi

mkdir -p "$sysroot"
sysroot="$(cd "$sysroot" && pwd)"
stamp="$sysroot/.packages"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "${packages[*]}" ]; then
    echo "mipsel sysroot up to date: $sysroot"
    exit 0
fi

if ! dpkg --print-foreign-architectures | grep -qx mipsel; then
    "${as_root[@]}" dpkg --add-architecture mipsel
    "${as_root[@]}" apt-get update
fi

downloads="$(mktemp -d)"
trap 'rm -rf "$downloads"' EXIT
# apt fetches as its own unprivileged user when it can: let it write here.
if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$downloads"; fi
fetch() { (cd "$downloads" && apt-get download "${packages[@]/%/:mipsel}"); }
# A package list older than the archive names files that are gone: refresh once.
if ! fetch; then
    "${as_root[@]}" apt-get update
    fetch
fi

for deb in "$downloads"/*.deb; do
    dpkg -x "$deb" "$sysroot"
done
# The Boost headers are the same for both processors.
ln -sfn /usr/include/boost "$sysroot/usr/include/boost"
echo "${packages[*]}" > "$stamp"
echo "mipsel sysroot ready: $sysroot"
