# Sourced by the scripts that write a generated block into a document between
# the lines "<!-- NAME: begin -->" and "<!-- NAME: end -->", from what
# meterhost prints.
#
#   marked_block_arguments [--check] [METERHOST]
#
# sets check (1 for --check, else 0), meterhost (default build/meterhost),
# emulator (a cross build runs meterhost under the words in MIRNAK_EMULATOR)
# and work (a scratch folder, removed when the script exits).
marked_block_arguments() {
  check=0
  if [ "${1:-}" = --check ]; then
    check=1
    shift
  fi
  meterhost="${1:-build/meterhost}"
  read -ra emulator <<< "${MIRNAK_EMULATOR:-}"
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
}
#
#   write_marked_block DOC NAME BLOCK-FILE CHECK HOW
#
# With CHECK 1 it changes nothing and fails when DOC's block differs from
# BLOCK-FILE (HOW says what rewrites it); with 0 it rewrites the block.
write_marked_block() {
  local doc="$1" name="$2" block="$3" check="$4" how="$5" begin end out
  begin="<!-- $name: begin -->"
  end="<!-- $name: end -->"
  if [ "$(grep -c -x -e "$begin" -e "$end" "$doc")" != 2 ]; then
    echo "$doc needs one line $begin and one $end" >&2
    return 1
  fi
  out="$(mktemp)"
  awk -v block="$block" -v begin="$begin" -v end="$end" '
    $0 == begin { print; while ((getline line < block) > 0) print line; inside = 1; next }
    $0 == end { inside = 0 }
    !inside { print }' "$doc" > "$out"
  if [ "$check" = 1 ]; then
    if ! diff -u "$doc" "$out"; then
      rm -f "$out"
      echo "$doc's $name block is out of date: run $how" >&2
      return 1
    fi
    rm -f "$out"
    return 0
  fi
  cp "$out" "$doc"
  rm -f "$out"
}
