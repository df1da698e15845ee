#!/usr/bin/env bash
# Installs what building and testing needs on a Debian machine (as root, or
# through sudo when it is there).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi
mapfile -t packages < <(grep -v '^\s*#' "$here/packages-debian.txt" | grep -v '^\s*$')
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${packages[@]}"
