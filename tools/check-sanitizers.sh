#!/usr/bin/env bash
# Builds the tests with AddressSanitizer + UndefinedBehaviorSanitizer and runs them all;
# with "thread" as argument, a ThreadSanitizer build runs the thread tests (names with "Thread"
# or "Concurrent", the golden task scripts, and the integration tests where threads meet the
# collector or the end of the process). Instrumented builds make g++ 12 report false
# -Wmaybe-uninitialized warnings inside the standard library, so they do not stop these builds;
# the plain CI build keeps warnings as errors. Time limits are tripled in these builds.
#   check-sanitizers.sh [address|thread] [CTEST ARGS...]
# Arguments after the mode go to ctest in place of the default selection (e.g. -R '^lint\.';
# "thread -R ." runs the whole suite under ThreadSanitizer). The thread run always leaves out the
# tests labelled deep-stack: their calls nest deeper than ThreadSanitizer can record.
# JOBS sets the parallel jobs of the build and of ctest (default: one per core).
# Every report goes to a file in <build>/sanitizer-reports, so that one from a process whose
# status or standard error no test looks at (a server stopped at the end, a child whose output
# is dropped) still counts: the run fails when any was written, and they are printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-address}
shift $(($# > 0))
jobs=${JOBS:-$(nproc)}
if [[ $mode == thread ]]; then
  (($#)) || set -- -R 'Thread|Concurrent|Task|task|stdout_kills|cycle_memory|server_cycles'
  export BUILD_DIR=$root/build-tsan
  sanitizers=thread
else
  export BUILD_DIR=$root/build-asan
  sanitizers=address,undefined
fi
BUILD_TYPE=RelWithDebInfo "$root/tools/build.sh" -DMORVITH_SANITIZE=$sanitizers -DMORVITH_WERROR=OFF
reports=$BUILD_DIR/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
status=0
if [[ $mode == thread ]]; then
  TSAN_OPTIONS="halt_on_error=1:log_path=$reports/tsan" \
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$jobs" -LE deep-stack "$@" || status=$?
else
  ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:log_path=$reports/asan" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan" \
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$jobs" "$@" || status=$?
fi
shopt -s nullglob
found=("$reports"/*)
if ((${#found[@]})); then
  for f in "${found[@]}"; do
    echo "=== $f"
    head -c 20000 "$f"
  done
  echo "${#found[@]} sanitizer report(s) in $reports" >&2
  ((status)) || status=1
fi
exit "$status"
