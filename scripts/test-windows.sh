#!/usr/bin/env bash
# Runs the Windows build's tests under Wine: the core's unit tests that
# scripts/build-windows.sh cross-built, then morvane-cli.exe end to end
# against the service emulator of the Linux build (tests/cli/windows_cli_test.cpp,
# built in the default preset's tree). Builds what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/windows
export DEBIAN_FRONTEND=noninteractive
# A Wine prefix of the project's own, made once, apart from ~/.wine.
export WINEPREFIX=$out/wineprefix WINEDEBUG=-all
exe=$out/build/src/cli/morvane-cli.exe

scripts/build-windows.sh
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "test-windows: preparing the Wine prefix" >&2
  wineboot -i >/dev/null 2>&1
fi
# No "wineserver -p": under a server started that way the first program
# run never ends. The server started on demand quits by itself.

echo "test-windows: the core's unit tests under Wine" >&2
ctest --test-dir "$out/build" --output-on-failure -j2 --timeout 300

echo "test-windows: morvane-cli.exe under Wine against the emulator" >&2
scripts/install-deps.sh
# The default tree learns of the Windows program for this run only.
cmake --preset default "-DMORVANE_WINDOWS_CLI=$exe" >/dev/null
trap 'cmake --preset default -UMORVANE_WINDOWS_CLI >/dev/null' EXIT
cmake --build --preset default --target windows_cli_test
ctest --preset default -L windows
