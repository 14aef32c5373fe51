#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing,
# and any further packages named on the command line.
set -euo pipefail

# xvfb, openbox and libxcb1-dev: the window tests run the program on a
# virtual X display under a stacking window manager and look at it through
# an X connection of their own. iproute2: the tests that serve on the fixed
# ports bring up the loopback interface of a network namespace of their own.
packages=(g++ cmake ninja-build pkg-config libssl-dev openssl libgtest-dev libgmock-dev qt6-base-dev clang-format
  xvfb openbox libxcb1-dev iproute2 "$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
