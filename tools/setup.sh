#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need. Idempotent; quiet when all is there.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config make git diffutils
  libgtest-dev libgmock-dev libbenchmark-dev
  libfmt-dev libicu-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) == 0 ]] || SUDO=sudo
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
