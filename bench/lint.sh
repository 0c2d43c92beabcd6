#!/usr/bin/env bash
# Times the linter (and the formatter, with --format) over generated trees of growing size and
# prints the best of three wall times and the seconds per 10,000 lines, for a tree of 100-line
# files and for one file of the same size. A developer tool: it gates nothing.
#
#   bench/lint.sh [MORVITH_BINARY] [--format]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(realpath "${1:-$root/build/morvith}")
mode=lint
[[ ${2:-} == --format ]] && mode=format
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# One 100-line unit of ordinary code, numbered so that names differ.
unit() {
  local n=$1
  cat <<MRV

// Sum$n adds the numbers of a list.
function Sum$n(values any) int {
    total := 0
    for v in values {
        if v > 0 {
            total = total+v
        } else {
            total = total - v*2
        }
    }
    return total
}


// Describe$n says what a value is, with a string that holds code-like text.
function Describe$n(x int) string {
    label := "value { ( [ // not a comment"
    if x == 0 {
        return label + " zero"
    }
    var count$n = x % 7
    for i in range(0, count$n) {
        fmt.Println(i, label)
    }
    return strings.ToUpper(label)
}
MRV
  for ((k = 0; k < 12; k++)); do
    printf 'var value%d_%d = %d // A trailing comment that is long enough to matter here.\n' \
      "$n" "$k" "$k"
  done
  for ((k = 0; k < 61; k++)); do
    printf '// Filler line %d of unit %d, with nothing special in it.\n' "$k" "$n"
  done
}

# make_tree DIR LINES FILES: LINES lines spread over FILES files.
make_tree() {
  local dir=$1 lines=$2 files=$3 per f u
  mkdir -p "$dir"
  per=$((lines / files / 100))
  for ((f = 0; f < files; f++)); do
    {
      printf 'package main\n\nimport "fmt"\nimport "strings"\n'
      for ((u = 0; u < per; u++)); do unit $((f * per + u)); done
    } > "$dir/f$f.mrv"
  done
}

printf '%-8s %-12s %10s %14s %10s\n' lines layout seconds "s/10k lines" "cpu s"
for lines in 10000 20000 40000; do
  for layout in files one; do
    dir=$scratch/$layout-$lines
    if [[ $layout == files ]]; then make_tree "$dir" "$lines" $((lines / 100)); else make_tree "$dir" "$lines" 1; fi
    args=(--lint "$dir")
    [[ $mode == format ]] && args+=(--autoformat --nobackup)
    # The best of three runs (wall time, and user plus system time); formatting runs on a
    # fresh copy each time.
    best="" cpu=""
    for rep in 1 2 3; do
      rm -rf "$dir.run" && cp -r "$dir" "$dir.run"
      args[1]=$dir.run
      start=$(date +%s.%N)
      used=$( { TIMEFORMAT='%U %S'; time (cd "$scratch" && "$bin" "${args[@]}" >/dev/null 2>&1); } 2>&1 ) || true
      end=$(date +%s.%N)
      best=$(awk -v s="$start" -v e="$end" -v b="$best" \
        'BEGIN { t = e - s; if (b == "" || t < b) print t; else print b }')
      cpu=$(awk -v u="$used" -v b="$cpu" \
        'BEGIN { split(u, p, " "); t = p[1] + p[2]; if (b == "" || t < b) print t; else print b }')
    done
    awk -v l="$lines" -v lay="$layout" -v t="$best" -v c="$cpu" \
      'BEGIN { printf "%-8d %-12s %10.3f %14.3f %10.3f\n", l, lay, t, t * 10000 / l, c }'
  done
done
