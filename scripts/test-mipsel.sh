#!/usr/bin/env bash
# Builds the controller's configuration (32-bit MIPS, little-endian) with
# warnings as errors and runs every test under qemu-mipsel. Gathers the
# target's libraries first (needs root or sudo the first time).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs="$(nproc 2>/dev/null || echo 2)"
started=$SECONDS
bash scripts/mipsel-sysroot.sh build-mipsel/sysroot
cmake --preset mipsel -DMIRNAK_WERROR=ON
cmake --build --preset mipsel -j "$jobs"
ctest --preset mipsel -j "$jobs"
cmake --build --preset mipsel --target plugin_size
echo "mipsel build and tests: $((SECONDS - started)) s"
