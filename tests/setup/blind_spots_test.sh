#!/usr/bin/env bash
# The setup check fails when a list misses an entry, for each kind of use it looks at: a library
# the binary opens by name on first use (its packages removed from the setup list), a Python
# module a test imports (its package removed), and a program a test runs (removed from the tool
# list). One run of the check with all three removals names each of them.
#   blind_spots_test.sh BUILD_DIR MORVITH
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
command -v dpkg >/dev/null || { echo "no dpkg here: nothing to check"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/morvith-setup-check.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The setup list without the packages that bring libcurl (its headers' package, the curl tool and
# cmake, which links it) and without croniter's; the tool list without uconv.
sed -E -e 's/^( *)cmake /\1/' -e 's/^( *)curl /\1/' -e 's/^( *)libcurl4-openssl-dev /\1/' \
  -e 's/^( *)python3-croniter /\1/' "$root/tools/setup.sh" > "$work/setup.sh"
sed -E 's/ uconv / /' "$root/tools/test-tools.txt" > "$work/test-tools.txt"
removed=$(diff "$root/tools/setup.sh" "$work/setup.sh" | grep -c '^>')
[[ $removed == 4 ]] || { echo "FAIL expected 4 changed setup lines, got $removed"; exit 1; }
if cmp -s "$root/tools/test-tools.txt" "$work/test-tools.txt"; then
  echo "FAIL uconv not removed"
  exit 1
fi

out=$(python3 "$root/tools/check-setup-packages.py" --setup "$work/setup.sh" \
  --tools "$work/test-tools.txt" "$1" "$2")
status=$?
fails=0
[[ $status == 1 ]] || { echo "FAIL check status $status"; fails=1; }
not_installed='which tools/setup\.sh does not install$'
for want in \
  "^library libcurl\.so\.4 \(.*opened at run time\): from libcurl4(,|$| ).*$not_installed" \
  "^python module croniter \(imported by tests/integration/cron_croniter\.py:[0-9]+.*\): from python3-croniter, $not_installed" \
  '^test tool uconv \(run by tests/unit/stdlib/[a-z_]+\.cc:[0-9]+\): not listed in .*test-tools\.txt$'; do
  grep -qE "$want" <<<"$out" || { echo "FAIL no line like: $want"; fails=1; }
done
if ((fails)); then
  echo "--- the check said:"
  echo "$out"
  exit 1
fi
echo "all blind-spot checks passed"
