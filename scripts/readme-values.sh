#!/usr/bin/env bash
# The README's table of the device's values, written from meterhost's own
# table (`meterhost --list-values`) between the lines "<!-- values: begin -->"
# and "<!-- values: end -->". With --check it changes nothing and fails when
# the README's table differs from what it would write.
#
#   bash scripts/readme-values.sh [--check] [METERHOST]   (default build/meterhost)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
check=0
if [ "${1:-}" = --check ]; then
  check=1
  shift
fi
meterhost="${1:-build/meterhost}"
# A cross build runs meterhost under its emulator (words in MIRNAK_EMULATOR).
read -ra emulator <<< "${MIRNAK_EMULATOR:-}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"${emulator[@]}" "$meterhost" --list-values > "$work/list"
{
  echo "| key | name | meaning | unit |"
  echo "| --- | --- | --- | --- |"
  awk -F'\t' '{ printf "| %s | `%s` | %s | %s |\n", $1, $2, $4, $3 }' "$work/list"
} > "$work/table"

if [ "$(grep -c -x -e '<!-- values: begin -->' -e '<!-- values: end -->' README.md)" != 2 ]; then
  echo "README.md needs one line <!-- values: begin --> and one <!-- values: end -->" >&2
  exit 1
fi
awk -v table="$work/table" '
  $0 == "<!-- values: begin -->" { print; while ((getline line < table) > 0) print line; inside = 1; next }
  $0 == "<!-- values: end -->" { inside = 0 }
  !inside { print }' README.md > "$work/README.md"

if [ "$check" = 1 ]; then
  if ! diff -u README.md "$work/README.md"; then
    echo "README.md's table of values is not meterhost's: run bash scripts/readme-values.sh" >&2
    exit 1
  fi
  exit 0
fi
cp "$work/README.md" README.md
