#!/usr/bin/env bash
# The lint command where the working directory matters: the default configuration search, the
# working directory's .gitignore, report files and the trace log.
#   cli_test.sh MORVITH
source "$(dirname "$0")/checks.sh" "$1" lint-cli

mkdir -p "$work/p/src" "$work/p/build"
long='package main

var longName = "this line is longer than twenty"'
printf '%s\n' "$long" > "$work/p/src/a.mrv"
printf '%s\n' "$long" > "$work/p/build/b.mrv"

# The working directory's morvith-lint.toml is found and used.
printf '[formatting]\nindent-size = 4\nmax-line-length = 20\n' > "$work/p/morvith-lint.toml"
run "$work/p" --lint src
expect default-config-status 0 "$status"
expect default-config "3:21: warning: Line exceeds maximum length of 20 characters (48) [line-length]" \
  "$(grep line-length <<<"$out")"

# A configuration that does not load is reported, and the built-in one is used.
printf '[formatting\n' > "$work/p/morvith-lint.toml"
run "$work/p" --lint src
expect broken-config-status 0 "$status"
expect broken-config-message "Warning: lint configuration morvith-lint.toml was not loaded (failed to parse TOML configuration: line 1, column 12: Error while parsing table header: expected ']', saw '\\n'); using the built-in configuration" "$err"
expect broken-config-builtin "" "$(grep line-length <<<"$out")"
rm "$work/p/morvith-lint.toml"

# The working directory's .gitignore hides build/.
run "$work/p" --lint .
expect no-gitignore "2" "$(grep -c '^[a-z/]*\.mrv:$' <<<"$out")"
printf '# generated\nbuild/\n' > "$work/p/.gitignore"
run "$work/p" --lint .
expect gitignore "src/a.mrv:" "$(grep '^[a-z/]*\.mrv:$' <<<"$out")"

# A report file holds the report without colour; standard output names it.
run "$work/p" --lint src --output reports/lint.txt
expect report-needs-directory "<TIME> [OUTPUT_DIR_NOT_FOUND] reports: output directory does not exist (suggestion: create the directory or use a different path)" "$err"
mkdir "$work/p/reports"
run "$work/p" --lint src --output reports/lint.txt
expect report-stdout "Lint results written to: reports/lint.txt
Found 1 issue(s): 0 error(s), 1 warning(s), 0 info" "$out"
expect report-file "src/a.mrv:
3:5: warning: Variable 'longName' is declared but not used [unused-variable]
  Suggestion: Remove the unused variable or use it

Summary:
  ⚠ 1 warning(s)
  Total: 1 issue(s)" "$(cat "$work/p/reports/lint.txt")"
expect report-no-colour 0 "$(grep -c $'\x1b' "$work/p/reports/lint.txt")"

# A run that ends the process itself still leaves a complete trace log.
printf 'package main\nvar bad_name = 1 }\n' > "$work/p/src/c.mrv"
run "$work/p" --debug --lint src
expect debug-status 1 "$status"
log=$(ls "$work"/p/logs/morvith_*.log 2>/dev/null | head -1)
expect debug-log-written 1 "$([[ -s $log ]] && grep -c 'MORVITH INTERPRETER STARTUP' "$log")"

finish "lint command"
