#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR) with Ninja, $JOBS jobs at once (default: one
# per core). Extra arguments go to cmake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-Release} "$@" >/dev/null
cmake --build "$dir" -j"${JOBS:-$(nproc)}"
