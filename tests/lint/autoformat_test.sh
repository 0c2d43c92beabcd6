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

# Sources the user may not write stay as they are (and count as failed writes), also where the
# folder would let a new file take their place; a rewritten file keeps its owner and mode, also
# one of another user that the user may write; temporary files that a killed run left behind
# are removed. Run as an unprivileged user where we are root, since root may write anything.
as_user=()
if [[ $(id -u) == 0 ]]; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
udir=$(mktemp -d "${TMPDIR:-/tmp}/morvith-autoformat-user.XXXXXX")
chmod 755 "$udir"
if ! "${as_user[@]}" test -x "$udir"; then  # a temporary folder closed to that user
  rmdir "$udir"
  udir=$(mktemp -d /tmp/morvith-autoformat-user.XXXXXX)
  chmod 755 "$udir"
fi
trap 'rm -rf "$work" "$udir"' EXIT
cp "$bin" "$udir/morvith"
mkdir "$udir/tree"
for f in ro own theirs shared; do cp "$here/format/input/messy.mrv" "$udir/tree/$f.mrv"; done
chmod 444 "$udir/tree/ro.mrv"
chmod 640 "$udir/tree/own.mrv"
dead=$(sh -c 'echo $$')
echo partial > "$udir/tree/.own.mrv.morvith-format-$dead-Ab3dEf"
echo other > "$udir/tree/.notes.tmp"
if ((${#as_user[@]})); then
  chown -R 65534:65534 "$udir/tree"
  chown 0:0 "$udir/tree/theirs.mrv" "$udir/tree/shared.mrv"
  chmod 644 "$udir/tree/theirs.mrv"
  chmod 666 "$udir/tree/shared.mrv"
  owners=$(stat -c '%n %u %a' "$udir"/tree/*.mrv | sed "s#$udir/tree/##")
else
  rm "$udir/tree/theirs.mrv" "$udir/tree/shared.mrv"
fi
(cd "$udir" && "${as_user[@]}" ./morvith --lint tree --autoformat --nobackup >/dev/null 2>"$work/.err")
status=$?
expect readonly-status 4 "$status"
expect readonly-errors "tree/ro.mrv: failed to write formatted content" \
  "$(grep -o 'tree/[a-z]*\.mrv: failed to write formatted content' "$work/.err" | sort | head -1)"
expect readonly-untouched "" "$(cmp "$here/format/input/messy.mrv" "$udir/tree/ro.mrv" 2>&1)"
expect own-formatted "" "$(cmp "$here/format/expected/messy.mrv" "$udir/tree/own.mrv" 2>&1)"
expect own-mode 640 "$(stat -c %a "$udir/tree/own.mrv")"
if ((${#as_user[@]})); then
  expect readonly-failures "tree/ro.mrv: failed to write formatted content
tree/theirs.mrv: failed to write formatted content" \
    "$(grep -o 'tree/[a-z]*\.mrv: failed to write formatted content' "$work/.err" | sort)"
  expect theirs-untouched "" "$(cmp "$here/format/input/messy.mrv" "$udir/tree/theirs.mrv" 2>&1)"
  expect shared-formatted "" "$(cmp "$here/format/expected/messy.mrv" "$udir/tree/shared.mrv" 2>&1)"
  expect owners-and-modes "$owners" \
    "$(stat -c '%n %u %a' "$udir"/tree/*.mrv | sed "s#$udir/tree/##")"
fi
expect stale-temp-removed ".notes.tmp" "$(cd "$udir/tree" && ls -A | grep '^\.')"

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
