#!/usr/bin/env bash
# Builds the Debian package with CPack (both programs, desktop entry, icons,
# English and Chinese manual pages, message catalogs, library dependencies
# from dpkg-shlibdeps) and checks it with lintian. With --install, also installs it with apt-get and runs the
# installed morvane-cli --version, man -w morvane-cli (and its Chinese page) and
# the Chinese --help from the installed catalog.
# Usage: scripts/package.sh [--install]   (the package lands in build/package/package/)
set -euo pipefail
cd "$(dirname "$0")/.."
install_check=false
[[ "${1:-}" == "--install" ]] && install_check=true

scripts/install-deps.sh
build=build/package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DMORVANE_BUILD_TESTS=OFF -DMORVANE_BUILD_BENCHMARKS=OFF -DMORVANE_BUILD_FUZZERS=OFF >/dev/null
cmake --build "$build"
rm -f "$build"/package/morvane_*.deb
(cd "$build" && cpack -G DEB)
deb=$(ls "$build"/package/morvane_*.deb)
echo "== lintian $deb" >&2
# Errors fail the build; warnings are shown.
lintian --fail-on error --tag-display-limit 0 "$deb"

if $install_check; then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "./$deb"
  /usr/bin/morvane-cli --version
  man -w morvane-cli
  man -L zh_CN -w morvane-cli | grep -q /zh_CN/
  LC_ALL=zh_CN.UTF-8 /usr/bin/morvane-cli --help | grep -q 用法
  dpkg -L morvane | grep -E '^/usr/share/(applications|icons/hicolor/(16x16|256x256|scalable))/' >/dev/null
fi
echo "$deb"
