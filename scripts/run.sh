#!/usr/bin/env bash
# Installs what is missing, builds the window, the command line and the
# service emulator, and opens the window. Arguments go to the window.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target morvane morvane-cli morvane-emulator
exec build/default/src/app/morvane "$@"
