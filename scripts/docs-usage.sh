#!/usr/bin/env bash
# docs/meterhost.md's usage, written from `meterhost --help` as an indented
# block between the lines "<!-- usage: begin -->" and "<!-- usage: end -->".
# With --check it changes nothing and fails when the two differ, or when a
# line of --help is over 80 columns.
#
#   bash scripts/docs-usage.sh [--check] [METERHOST]   (default build/meterhost)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/lib/marked_block.sh
marked_block_arguments "$@"
doc=docs/meterhost.md

{
  echo
  "${emulator[@]}" "$meterhost" --help | sed 's/^\(.\)/    \1/'
  echo
} > "$work/usage"

write_marked_block "$doc" usage "$work/usage" "$check" "bash scripts/docs-usage.sh"
if [ "$check" = 1 ]; then
  # --help fits a terminal of 80 columns.
  wide="$("${emulator[@]}" "$meterhost" --help | awk 'length($0) > 80 { printf "  %d columns: %s\n", length($0), $0 }')"
  if [ -n "$wide" ]; then
    printf 'meterhost --help has lines over 80 columns:\n%s\n' "$wide" >&2
    exit 1
  fi
  # Every option of --help is also explained outside the usage block.
  missing=""
  awk '/<!-- usage: begin -->/,/<!-- usage: end -->/ { next } { print }' "$doc" > "$work/prose"
  for option in $("${emulator[@]}" "$meterhost" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -qF -- "\`$option" "$work/prose" || missing="$missing $option"
  done
  if [ -n "$missing" ]; then
    echo "$doc explains no$missing outside the usage" >&2
    exit 1
  fi
fi
