#!/usr/bin/env bash
# Installs what is missing, builds the demo configuration and runs the server.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DZENTRAX_WORLDPAY_HOST=localhost
cmake --build build -j "$(nproc)"

if [ ! -x build/app/zentrax ]; then
  echo "The libraries are built. The server executable does not exist yet in this version."
  exit 0
fi
