#!/usr/bin/env bash
# Records the current output of golden cases as their expected output (review the diff before
# committing!). Usage: golden-accept.sh MORVITH CASE...   (CASE without extension)
set -u
bin=$(realpath "$1")
shift
for case in "$@"; do
  case=${case%.mrv}
  name=$(basename "$case")
  work=$(mktemp -d)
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
  input=/dev/null
  [[ -f $case.in ]] && input=$case.in
  (cd "$work" && env NO_COLOR=1 HOME="$work/home" TMPDIR="$work/tmp" TZ=UTC \
    timeout 60 "$bin" "${flags[@]}" "$target" "${args[@]}" <"$input" >"$work/.stdout" 2>"$work/.stderr")
  status=$?
  sed -e "s#$work#\$WORK#g" "$work/.stdout" > "$case.out"
  if [[ $status != 0 ]]; then echo "$status" > "$case.status"; else rm -f "$case.status"; fi
  if [[ -s $work/.stderr ]]; then
    sed -e "s#$work#\$WORK#g" -e 's#^[0-9]\{4\}/[0-9]\{2\}/[0-9]\{2\} [0-9:]\{8\} #<TIME> #' \
      "$work/.stderr" > "$case.err"
  else
    rm -f "$case.err"
  fi
  echo "== $case (status $status)"
  cat "$case.out"
  [[ -f $case.err ]] && { echo "-- stderr:"; cat "$case.err"; }
  rm -rf "$work"
done
