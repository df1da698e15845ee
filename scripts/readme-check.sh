#!/usr/bin/env bash
# The README's example of the commissioning check, written from what
# `meterhost --check` says of the simulated meter, between the lines
# "<!-- check: begin -->" and "<!-- check: end -->". With --check it changes
# nothing and fails when the two differ; the slowest reply time, which is the
# machine's and not the meter's, is not compared.
#
#   bash scripts/readme-check.sh [--check] [METERHOST]   (default build/meterhost)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/lib/marked_block.sh
marked_block_arguments "$@"

{
  echo
  echo "    \$ meterhost --check"
  # A check that fails still shows its table; the exit status is its verdict.
  { "${emulator[@]}" "$meterhost" --check --interval 0 2>/dev/null || true; } | sed 's/^\(.\)/    \1/'
  echo
} > "$work/block"

doc=README.md
if [ "$check" = 1 ]; then
  reply_time='s/slowest [0-9.]* of/slowest - of/'
  sed "$reply_time" "$doc" > "$work/README.md"
  sed -i "$reply_time" "$work/block"
  doc="$work/README.md"
fi
write_marked_block "$doc" check "$work/block" "$check" "bash scripts/readme-check.sh"
