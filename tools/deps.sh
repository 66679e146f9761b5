#!/usr/bin/env bash
# Installs the Debian packages that building and running need (`tools/deps.sh run`, what ./run
# asks for) or those and what the tests, benchmarks and packages need besides (no argument, what
# ./test asks for); quiet when all are there.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  libboost-dev libssl-dev libssh-dev libsqlite3-dev libsodium-dev libtelnet-dev libtomlplusplus-dev
  libcli11-dev
  libgtest-dev libgmock-dev
  qt6-base-dev qt6-multimedia-dev libxcb1-dev sox
)
# A sysop's machine gets none of these: a browser, a redis server that Debian starts at once,
# the test and packaging tools.
if [ "${1:-all}" != run ]; then
  packages+=(
    git sqlite3 libbenchmark-dev
    clang libclang-rt-14-dev clang-format
    xvfb xauth inetutils-telnet expect tmux python3
    openssh-client sshpass putty-tools rsh-redone-client redis-server chromium
    lintian dpkg-dev fakeroot strace systemd groff-base openssl
  )
fi
# The web page's xterm.js and the browser test's playwright-core come from npm at build time;
# a Node installed some other way will do.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "These Debian packages are missing: ${missing[*]}" >&2
    echo "Installing them needs root: run this as root once, or install sudo." >&2
    exit 1
  fi
  sudo_cmd=(sudo)
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
