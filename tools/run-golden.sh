#!/usr/bin/env bash
# Runs one golden case through the real binary and compares stdout, stderr (when a .err file
# exists) and the exit status. Usage: run-golden.sh MORVITH CASE ENGINE
#   CASE.mrv or CASE/   the script, or a folder copied whole (multi-file cases)
#   CASE.out            expected standard output
#   CASE.err            expected standard error (optional; "<TIME>" stands for a log stamp)
#   CASE.status         expected exit status (default 0)
#   CASE.flags          flags before the path, one per line
#   CASE.args           script arguments after the path, one per line
#   CASE.in             standard input (default: empty)
#   CASE.run            path to run inside the work dir, for folder cases (default: the folder)
# Output has the work directory replaced by "$WORK".
set -u
bin=$(realpath "$1") case=$2 engine=${3:-vm}
name=$(basename "$case")
work=$(mktemp -d "${TMPDIR:-/tmp}/morvith-golden.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/tmp"

if [[ -d $case ]]; then
  cp -r "$case" "$work/$name"
  target=$name
  [[ -f $case.run ]] && target=$(head -n1 "$case.run")
else
  cp "$case.mrv" "$work/$name.mrv"
  target=$name.mrv
fi

flags=() args=()
[[ -f $case.flags ]] && mapfile -t flags < "$case.flags"
[[ -f $case.args ]] && mapfile -t args < "$case.args"
[[ $engine == ast ]] && flags=(--ast "${flags[@]}")
input=/dev/null
[[ -f $case.in ]] && input=$case.in

(cd "$work" && env NO_COLOR=1 HOME="$work/home" TMPDIR="$work/tmp" TZ=UTC \
  timeout 60 "$bin" "${flags[@]}" "$target" "${args[@]}" <"$input" >"$work/.stdout" 2>"$work/.stderr")
status=$?

normalize() { sed -e "s#$work#\$WORK#g" -e 's#^[0-9]\{4\}/[0-9]\{2\}/[0-9]\{2\} [0-9:]\{8\} #<TIME> #' "$1"; }

fail=0
want_status=0
[[ -f $case.status ]] && want_status=$(head -n1 "$case.status")
if ! diff -u --label expected-stdout --label actual-stdout "$case.out" <(normalize "$work/.stdout"); then
  fail=1
fi
if [[ -f $case.err ]]; then
  if ! diff -u --label expected-stderr --label actual-stderr "$case.err" <(normalize "$work/.stderr"); then
    fail=1
  fi
fi
if [[ $status != "$want_status" ]]; then
  echo "exit status: expected $want_status, got $status"
  [[ -f $case.err ]] || { echo "--- stderr:"; cat "$work/.stderr"; }
  fail=1
fi
exit $fail
