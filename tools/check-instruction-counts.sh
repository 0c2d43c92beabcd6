#!/usr/bin/env bash
# The VM's "Instructions Executed" count is part of what a run reports (--debug), so changes to
# the run loop must leave it exactly as it was. This checks every golden case that runs on the VM
# against the recorded table, with the peephole optimizer on and off.
#   check-instruction-counts.sh MORVITH [TABLE]            check (default table:
#                                                          tests/golden/instruction_counts.tsv)
#   check-instruction-counts.sh --record MORVITH [TABLE]   write the table from this binary
# Table lines: case (relative to tests/golden), count optimized, count unoptimized; "-" where the
# run writes no count (it fails, or never reaches the VM). Cases whose runs differ from one run
# to the next (tasks racing) are kept out of the table by a "#" line naming them. A change that
# rightly changes the code a case runs (the compiler, the optimizer, the case itself) records the
# table anew and says why in its commit.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
record=0
if [[ ${1:-} == --record ]]; then record=1; shift; fi
bin=$(realpath "$1")
table=${2:-$root/tests/golden/instruction_counts.tsv}
golden=$root/tests/golden

# Cases that run on the VM: a .out beside a script or folder, and "vm" among its engines.
cases() {
  local out case
  while IFS= read -r out; do
    case=${out%.out}
    [[ -f $case.mrv || -d $case ]] || continue
    if [[ -f $case.engines ]] && ! grep -qx '[[:space:]]*vm[[:space:]]*' "$case.engines"; then
      continue
    fi
    echo "${case#"$golden"/}"
  done < <(find "$golden" -name '*.out' | sort)
}

# count CASE: "optimized unoptimized"
count() {
  local a b
  a=$(bash "$root/tools/run-golden.sh" --instructions "$bin" "$golden/$1")
  b=$(MORVITH_PEEPHOLE_LEVEL=0 bash "$root/tools/run-golden.sh" --instructions "$bin" "$golden/$1")
  printf '%s\t%s\t%s\n' "$1" "$a" "$b"
}
export -f count
export root bin golden

if ((record)); then
  kept=$(grep '^#' "$table" 2>/dev/null | grep -v '^# case' || true)
  skip=$(sed -n 's/^# \([^[:space:]]*\).*/\1/p' <<<"$kept")
  {
    printf '# case\toptimized\tunoptimized (MORVITH_PEEPHOLE_LEVEL=0)\n'
    [[ -n $kept ]] && echo "$kept"
    cases | grep -vxF -f <(echo "$skip") | xargs -P "${JOBS:-4}" -I{} bash -c 'count "$1"' _ {} |
      sort
  } >"$table.new"
  mv "$table.new" "$table"
  echo "recorded $(grep -vc '^#' "$table") cases in $table"
  exit 0
fi

[[ -f $table ]] || { echo "no table at $table"; exit 1; }
fail=0
got=$(grep -v '^#' "$table" | cut -f1 | xargs -P "${JOBS:-4}" -I{} bash -c 'count "$1"' _ {} | sort)
while IFS=$'\t' read -r c want_o want_u; do
  line=$(grep -P "^\Q$c\E\t" <<<"$got")
  IFS=$'\t' read -r _ o u <<<"$line"
  if [[ $o != "$want_o" || $u != "$want_u" ]]; then
    echo "$c: expected $want_o (optimized) and $want_u (unoptimized), got $o and $u"
    fail=1
  fi
done < <(grep -v '^#' "$table")
n=$(grep -vc '^#' "$table")
if ((fail)); then echo "instruction counts differ"; else echo "$n cases: instruction counts unchanged"; fi
exit $fail
