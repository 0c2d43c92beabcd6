#!/usr/bin/env bash
# CI check for the benchmark programs: each Morvith program runs at the small size under both
# engines and must print, as its last line, the checksum in its .small file. Exits 77 (skipped)
# while there are none.
set -u
bin=$1
[[ $bin == /* ]] || bin=$PWD/$bin  # the programs run in a scratch directory
if [[ ! -x $bin ]]; then echo "smoke: no morvith binary at $1"; exit 1; fi
dir=$(cd "$(dirname "$0")" && pwd)
source "$dir/size.sh"
shopt -s nullglob
progs=("$dir"/programs/*.mrv)
((${#progs[@]})) || exit 77
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export MORVITH_BENCH_SIZE=small
fail=0
for p in "${progs[@]}"; do
  name=$(basename "$p" .mrv)
  if ! script=$(morvith_script "$p" "$scratch"); then fail=1; continue; fi
  want=$(cat "${p%.mrv}.small")
  for engine in "" --ast; do
    got=$(cd "$scratch" && "$bin" $engine "$script" 2>&1 | tail -n1)
    if [[ $got != "$want" ]]; then echo "$name ${engine:-(vm)}: expected $want, got $got"; fail=1; fi
  done
done
exit $fail
