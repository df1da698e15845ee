#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehavior-
# Sanitizer, no recovery) and runs each for a bounded time, starting from the
# seed corpus kept in fuzz/corpus/<target>/ (which holds the inputs of past
# findings too, so they are replayed first). Any crash, leak, sanitizer report
# or broken invariant makes libFuzzer exit non-zero and fails the run.
#
#   scripts/fuzz.sh [seconds per target]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${1:-60}"
jobs="$(nproc 2>/dev/null || echo 2)"
if [ "$jobs" -gt 8 ]; then jobs=8; fi

cmake --preset fuzz -DMIRNAK_WERROR=ON
cmake --build --preset fuzz -j "$jobs" --target cache_image_fuzzer config_fuzzer operations_fuzzer values_text_fuzzer

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for target in cache_image config operations values_text; do
    mkdir -p "$work/$target"
    echo "== fuzzing $target for ${seconds}s"
    # New inputs go to the scratch corpus (the first directory); the kept
    # corpus is only read. Artifacts of a finding land in the scratch area and
    # are printed by libFuzzer as hex and base64.
    args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096
          -print_final_stats=1 -artifact_prefix="$work/$target-")
    set +e
    "./build-fuzz/${target}_fuzzer" "${args[@]}" "$work/$target" "fuzz/corpus/$target" >"$work/$target.log" 2>&1
    status=$?
    set -e
    grep -v '^#[0-9]' "$work/$target.log" | tail -n 60 || true
    if [ "$status" -ne 0 ]; then
        echo "fuzz target $target failed (exit $status)" >&2
        exit 1
    fi
done
echo "== no finding"
