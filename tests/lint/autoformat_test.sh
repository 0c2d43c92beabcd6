#!/usr/bin/env bash
# The lint command with --autoformat: the fixture tree in format/input becomes format/expected,
# changed files get one backup each with their old content and mode, unchanged files are not
# touched, a second run changes nothing, and links out of the tree are never written through.
#   autoformat_test.sh MORVITH
here=$(cd "$(dirname "$0")" && pwd)
source "$here/checks.sh" "$1" autoformat

cp -r "$here/format/input" "$work/tree"
chmod 640 "$work/tree/messy.mrv"
touch -d '2000-01-01' "$work/tree/clean.mrv"
run "$work" --lint tree --autoformat
expect first-status 1 "$status"
expect first-stderr "" "$err"
for f in "$here"/format/expected/*.mrv; do
  name=$(basename "$f")
  if ! cmp -s "$f" "$work/tree/$name"; then
    echo "FAIL formatted $name"
    diff -u "$f" "$work/tree/$name" | head -40
    fails=$((fails + 1))
  fi
done
# One backup per changed file, holding the old content with the old mode.
expect backups "crlf.mrv messy.mrv nofinal.mrv" \
  "$(cd "$work/tree" && ls *.backup.* | sed 's/\.backup\..*//' | tr '\n' ' ' | sed 's/ $//')"
backup=$(ls "$work"/tree/messy.mrv.backup.*)
expect backup-content "" "$(cmp "$here/format/input/messy.mrv" "$backup" 2>&1)"
expect backup-mode 640 "$(stat -c %a "$backup")"
expect formatted-mode 640 "$(stat -c %a "$work/tree/messy.mrv")"
expect untouched 2000-01-01 "$(date -r "$work/tree/clean.mrv" +%F)"

# A second run reaches nothing new: no file changes, no new backup.
before=$(cd "$work/tree" && ls -l --time-style=+%s.%N | md5sum)
run "$work" --lint tree --autoformat
expect second-status 1 "$status"
expect second-run "$before" "$(cd "$work/tree" && ls -l --time-style=+%s.%N | md5sum)"

# --nobackup leaves no backup.
rm -rf "$work/tree" && cp -r "$here/format/input" "$work/tree"
run "$work" --lint tree --autoformat --nobackup
expect nobackup "" "$(ls "$work"/tree/*.backup.* 2>/dev/null)"

# A link that leads out of the tree is not written through; the run ends with that failure.
mkdir "$work/linked"
cp "$here/format/input/messy.mrv" "$work/outside.mrv"
ln -s ../outside.mrv "$work/linked/link.mrv"
run "$work" --lint linked --autoformat
expect link-status 4 "$status"
expect link-error "Error: linked/link.mrv: failed to write formatted content
Troubleshooting: Check file permissions and ensure the path exists. Verify disk space is available." "$err"
expect link-untouched "" "$(cmp "$here/format/input/messy.mrv" "$work/outside.mrv" 2>&1)"

# A file that cannot be read for formatting is skipped; the run ends with that failure.
mkdir "$work/empty" && : > "$work/empty/e.mrv" && cp "$here/format/input/clean.mrv" "$work/empty/"
run "$work" --lint empty --autoformat
expect empty-status 4 "$status"
expect empty-error "Error: empty/e.mrv: failed to read file for formatting" "$(head -1 <<<"$err")"

# The formatter and the linter agree: after --autoformat, --lint on the same tree finds nothing
# about blank lines, over every golden script and the fixtures above. (Files the linter skips
# or refuses, which the golden cases hold on purpose, are left out: they are never formatted.)
mkdir "$work/all"
cp -r "$here/../golden" "$here/format/input" "$work/all/"
find "$work/all" -xtype l -delete
find "$work/all" -name '*.mrv' \( -empty -o -name '*..*' \) -delete
# Not UTF-8: a line that matches no run of whole characters.
LC_ALL=C.UTF-8 grep -rlaxvZ --include='*.mrv' '.*' "$work/all" | xargs -0r rm
run "$work/all" --lint . --autoformat --nobackup
expect agree-format-stderr "" "$err"
run "$work/all" --lint .
expect agree-spacing "" \
  "$(grep -B1 -E '\[(function-spacing|function-end-spacing|package-spacing|import-spacing)\]' <<<"$out")"

finish autoformat
