#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need. Idempotent; quiet when all is there.
set -euo pipefail
# One package per line, with what needs it.
packages=(
  cmake ninja-build g++ pkg-config make git diffutils  # build
  libgtest-dev libgmock-dev libbenchmark-dev           # unit tests, micro-benchmarks
  libfmt-dev                                           # our own messages
  libicu-dev icu-devtools                              # Unicode, character sets; uconv in tests
  libc-bin                                             # iconv in the character-set tests
  libre2-dev                                           # regex module, lint rules
  libssl-dev openssl                                   # MD5/SHA-1 (uuid), TLS (http); s_client/req in tests
  zlib1g-dev gzip                                      # compressed log rotation
  tzdata                                               # datetime zones (zone files)
  libtomlplusplus-dev                                  # lint configuration, config module
  libyaml-dev                                          # config module
  libsqlite3-dev sqlite3                               # db module; the sqlite3 shell in tests
  libcurl4-openssl-dev                                 # http client
  ca-certificates                                      # the http client's trusted certificates
  libboost-dev                                         # http server (Beast over Asio)
  curl python3 jq tmux                                 # test peers and drivers
  util-linux                                           # setpriv: permission tests run unprivileged
  python3-croniter                                     # cron schedule cross-checks
  valgrind                                             # callgrind: instruction counts, start-up code order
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
