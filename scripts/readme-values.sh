#!/usr/bin/env bash
# The README's table of the device's values, written from meterhost's own
# table (`meterhost --list-values`) between the lines "<!-- values: begin -->"
# and "<!-- values: end -->". With --check it changes nothing and fails when
# the README's table differs from what it would write.
#
#   bash scripts/readme-values.sh [--check] [METERHOST]   (default build/meterhost)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/lib/marked_block.sh
marked_block_arguments "$@"

"${emulator[@]}" "$meterhost" --list-values > "$work/list"
{
  echo "| key | name | meaning | unit |"
  echo "| --- | --- | --- | --- |"
  awk -F'\t' '{ printf "| %s | `%s` | %s | %s |\n", $1, $2, $4, $3 }' "$work/list"
} > "$work/table"

write_marked_block README.md values "$work/table" "$check" "bash scripts/readme-values.sh"
