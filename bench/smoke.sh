#!/usr/bin/env bash
# CI check for the benchmark programs: each Morvith program of every set runs at the small size
# under both engines and must print, as its last line, the checksum in its .small file. A program
# with a NAME.engines file runs only under the engines it lists ("vm", "ast"; lines starting with
# # say why). Exits 77 (skipped) while there are none.
set -u
bin=$1
[[ $bin == /* ]] || bin=$PWD/$bin  # the programs run in a scratch directory
if [[ ! -x $bin ]]; then echo "smoke: no morvith binary at $1"; exit 1; fi
dir=$(cd "$(dirname "$0")" && pwd)
source "$dir/size.sh"
shopt -s nullglob
progs=()
for set in "${bench_sets[@]}"; do progs+=("$dir/$set"/*.mrv); done
((${#progs[@]})) || exit 77
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export MORVITH_BENCH_SIZE=small
fail=0
for p in "${progs[@]}"; do
  name=$(basename "$p" .mrv)
  if ! script=$(morvith_script "$p" "$scratch"); then fail=1; continue; fi
  want=$(cat "${p%.mrv}.small")
  engines=(vm ast)
  if [[ -f ${p%.mrv}.engines ]]; then
    mapfile -t engines < <(grep -v '^[[:space:]]*#' "${p%.mrv}.engines" | grep -v '^[[:space:]]*$' | tr -d '[:space:]')
  fi
  for engine in "${engines[@]}"; do
    flag=""
    [[ $engine == ast ]] && flag=--ast
    got=$(cd "$scratch" && "$bin" $flag "$script" 2>&1 | tail -n1)
    if [[ $got != "$want" ]]; then echo "$name ($engine): expected $want, got $got"; fail=1; fi
  done
done
exit $fail
