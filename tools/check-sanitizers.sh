#!/usr/bin/env bash
# Builds the tests with AddressSanitizer + UndefinedBehaviorSanitizer and runs them all;
# with "thread" as argument, a ThreadSanitizer build runs the thread tests (names with "Thread"
# or "Concurrent", the golden task scripts, and the integration tests where threads meet the
# collector or the end of the process). Instrumented builds make g++ 12 report false
# -Wmaybe-uninitialized warnings inside the standard library, so they do not stop these builds;
# the plain CI build keeps warnings as errors.
#   check-sanitizers.sh [address|thread] [CTEST ARGS...]
# Arguments after the mode go to ctest in place of the default selection (e.g. -R '^lint\.');
# JOBS sets the parallel jobs of the build and of ctest (default: one per core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-address}
shift $(($# > 0))
jobs=${JOBS:-$(nproc)}
if [[ $mode == thread ]]; then
  (($#)) || set -- -R 'Thread|Concurrent|Task|task|stdout_kills|cycle_memory|server_cycles'
  export BUILD_DIR=$root/build-tsan
  BUILD_TYPE=RelWithDebInfo "$root/tools/build.sh" -DMORVITH_SANITIZE=thread -DMORVITH_WERROR=OFF
  TSAN_OPTIONS="halt_on_error=1" ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$jobs" "$@"
else
  export BUILD_DIR=$root/build-asan
  BUILD_TYPE=RelWithDebInfo "$root/tools/build.sh" -DMORVITH_SANITIZE=address,undefined -DMORVITH_WERROR=OFF
  ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$jobs" "$@"
fi
