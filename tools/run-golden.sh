#!/usr/bin/env bash
# Runs one golden case through the real binary and compares stdout, stderr and the exit status.
#   run-golden.sh MORVITH CASE [ENGINE]        check one case (ENGINE: vm or ast)
#   run-golden.sh --accept MORVITH CASE...     record the current output as expected (review it!),
#                                              under the first engine the case runs under
#   run-golden.sh --instructions MORVITH CASE  run the case on the VM with --debug and print the
#                                              "Instructions Executed" count of its log ("-" when
#                                              the run wrote none)
# Files of a case:
#   CASE.mrv or CASE/   the script, or a folder copied whole (multi-file cases)
#   CASE.out            expected standard output
#   CASE.err            expected standard error (default: empty; "<TIME>" stands for a log stamp)
#   CASE.status         expected exit status (default 0)
#   CASE.flags          flags before the path, one per line
#   CASE.args           script arguments after the path, one per line
#   CASE.in             standard input (default: empty)
#   CASE.env            extra environment variables, one NAME=value per line
#   CASE.run            path to run inside the work dir (default: the copied script or folder)
#   CASE.engines        engines the case runs under, one per line (default: vm and ast); lines
#                       starting with "#" are comments and say why the case is not run under both
# Output has the work directory replaced by "$WORK" and log file stamps by "<STAMP>".
set -u

# Runs CASE under ENGINE in a fresh work dir; leaves $work/.stdout, $work/.stderr, $status.
run_case() {
  local case=$1 engine=$2 name target input
  name=$(basename "$case")
  work=$(mktemp -d "${TMPDIR:-/tmp}/morvith-golden.XXXXXX")
  mkdir -p "$work/home" "$work/tmp"
  if [[ -d $case ]]; then
    cp -r "$case" "$work/$name"
    target=$name
  else
    cp "$case.mrv" "$work/$name.mrv"
    target=$name.mrv
  fi
  [[ -f $case.run ]] && target=$(head -n1 "$case.run")
  local flags=() args=() envs=()
  [[ -f $case.flags ]] && mapfile -t flags < "$case.flags"
  [[ -f $case.env ]] && mapfile -t envs < "$case.env"
  [[ -f $case.args ]] && mapfile -t args < "$case.args"
  [[ $engine == ast ]] && flags=(--ast "${flags[@]}")
  flags=("${extra_flags[@]}" "${flags[@]}")
  input=/dev/null
  [[ -f $case.in ]] && input=$(realpath "$case.in")
  (cd "$work" && env NO_COLOR=1 HOME="$work/home" TMPDIR="$work/tmp" TZ=UTC "${envs[@]}" \
    timeout "$limit" "$bin" "${flags[@]}" "$target" "${args[@]}" <"$input" >"$work/.stdout" 2>"$work/.stderr")
  status=$?
}

normalize() {
  sed -e "s#$work#\$WORK#g" -e "s#morvith_[0-9]\{8\}_[0-9]\{6\}\.log#morvith_<STAMP>.log#g" \
    -e 's#^[0-9]\{4\}/[0-9]\{2\}/[0-9]\{2\} [0-9:]\{8\} #<TIME> #' "$1"
}

extra_flags=()
# Seconds a case may run; an instrumented build (a sanitizer's options are set) runs several
# times slower.
limit=60
[[ -n ${ASAN_OPTIONS-}${TSAN_OPTIONS-} ]] && limit=180

if [[ ${1:-} == --instructions ]]; then
  bin=$(realpath "$2")
  extra_flags=(--debug)
  run_case "${3%.mrv}" vm
  count=$(cat "$work"/logs/morvith_*.log 2>/dev/null | sed -n 's/.*Instructions Executed: \([0-9]*\).*/\1/p' | tail -n1)
  echo "${count:--}"
  rm -rf "$work"
  exit 0
fi

if [[ ${1:-} == --accept ]]; then
  bin=$(realpath "$2")
  shift 2
  for case in "$@"; do
    case=${case%.mrv}
    engine=vm
    if [[ -f $case.engines ]]; then
      engine=$(grep -v '^[[:space:]]*#' "$case.engines" | grep -v '^[[:space:]]*$' | head -n1 | tr -d '[:space:]')
      [[ -n $engine ]] || engine=vm
    fi
    run_case "$case" "$engine"
    normalize "$work/.stdout" > "$case.out"
    if [[ $status != 0 ]]; then echo "$status" > "$case.status"; else rm -f "$case.status"; fi
    if [[ -s $work/.stderr ]]; then normalize "$work/.stderr" > "$case.err"; else rm -f "$case.err"; fi
    echo "== $case (status $status)"
    cat "$case.out"
    [[ -f $case.err ]] && { echo "-- stderr:"; cat "$case.err"; }
    rm -rf "$work"
  done
  exit 0
fi

bin=$(realpath "$1")
case=$2
run_case "$case" "${3:-vm}"
trap 'rm -rf "$work"' EXIT
fail=0
want_status=0
[[ -f $case.status ]] && want_status=$(head -n1 "$case.status")
if ! diff -u --label expected-stdout --label actual-stdout "$case.out" <(normalize "$work/.stdout"); then
  fail=1
fi
want_err=/dev/null
[[ -f $case.err ]] && want_err=$case.err
if ! diff -u --label expected-stderr --label actual-stderr "$want_err" <(normalize "$work/.stderr"); then
  fail=1
fi
if [[ $status != "$want_status" ]]; then
  echo "exit status: expected $want_status, got $status"
  fail=1
fi
exit $fail
