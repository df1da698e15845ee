#!/usr/bin/env bash
# Runs the whole test suite under AddressSanitizer + UndefinedBehaviorSanitizer,
# then the whole suite again under ThreadSanitizer: the runner's waits, the
# stop request that signal handlers and other threads make, the MQTT gateway's
# threads and the host threads of the concurrency test all run there, the
# end-to-end scripts with a ThreadSanitizer build of meterhost and metersim.
# No recovery: the first report fails its test, and so the run. Both leave out
# the tests labelled "shipped_build", which judge the plug-in as it is shipped
# (its imported symbol versions), not an unoptimised, instrumented build.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs="$(nproc 2>/dev/null || echo 2)"
if [ "$jobs" -gt 8 ]; then jobs=8; fi
# SANITIZER_JOBS caps the parallel build and test jobs on a shared machine.
jobs="${SANITIZER_JOBS:-$jobs}"

cmake --preset asan -DMIRNAK_WERROR=ON
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

cmake --preset tsan -DMIRNAK_WERROR=ON
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan --no-tests=error -j "$jobs"
