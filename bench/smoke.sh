#!/usr/bin/env bash
# CI check for the benchmark programs: each Morvith program runs at a small size and prints
# the checksum its .expected file names. Exits 77 (skipped) while there are none.
set -u
bin=$1
dir=$(cd "$(dirname "$0")" && pwd)
shopt -s nullglob
progs=("$dir"/programs/*.mrv)
((${#progs[@]})) || exit 77
fail=0
for p in "${progs[@]}"; do
  want=$(cat "${p%.mrv}.small")
  got=$(cd "$dir/programs" && MORVITH_BENCH_SIZE=small "$bin" "$p" 2>&1 | tail -n1)
  if [[ $got != "$want" ]]; then echo "$(basename "$p"): expected $want, got $got"; fail=1; fi
done
exit $fail
