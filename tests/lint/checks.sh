# Shared by the lint command tests: a scratch folder, the binary, and the check helpers.
#   source checks.sh MORVITH NAME
set -u
bin=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/morvith-$2.XXXXXX")
trap 'rm -rf "$work"' EXIT
fails=0

# expect NAME WANT GOT
expect() {
  if [[ $2 != "$3" ]]; then
    echo "FAIL $1"
    diff -u <(printf '%s\n' "$2") <(printf '%s\n' "$3") | tail -n +3
    fails=$((fails + 1))
  fi
}

# run DIR ARGS...: runs the binary in DIR; sets out, err (log stamps as <TIME>) and status,
# colour codes removed.
run() {
  local dir=$1
  shift
  (cd "$dir" && env -u PWD "$bin" "$@" >"$work/.out" 2>"$work/.err")
  status=$?
  out=$(sed 's/\x1b\[[0-9]*m//g' "$work/.out")
  err=$(sed 's/^[0-9/]* [0-9:]* /<TIME> /' "$work/.err")
}

# finish WHAT: the summary line and the exit status.
finish() {
  if ((fails > 0)); then
    echo "$fails check(s) failed"
    exit 1
  fi
  echo "all $1 checks passed"
}
