#!/usr/bin/env bash
# At start the program loads only the C library and its maths library: every other library is
# linked in from its archive or opened on first use (libcurl, libssl, libcrypto). Each shared
# library more costs every run of every script its loading and symbol binding.
# Usage: startup_libraries.sh MORVITH
set -euo pipefail
bin=$1
# The dynamic loader lists what it maps for the program, without running it.
loaded=$(LD_TRACE_LOADED_OBJECTS=1 "$bin" | awk '{print $1}')
if grep -qE 'lib(asan|tsan|ubsan)' <<<"$loaded"; then
  echo "sanitizer build: its runtime libraries are loaded at start; nothing to check"
  exit 0
fi
unexpected=$(grep -vE '^(linux-vdso\.so\.1|libc\.so\.6|libm\.so\.6|/lib64/ld-linux-x86-64\.so\.2)$' <<<"$loaded" || true)
if [[ -n $unexpected ]]; then
  echo "FAIL: shared libraries loaded at start besides libc and libm:"
  echo "$unexpected"
  exit 1
fi
grep -q '^libc\.so\.6$' <<<"$loaded" || { echo "FAIL: no libc in the loader's list: $loaded"; exit 1; }
echo "ok: $(tr '\n' ' ' <<<"$loaded")"
