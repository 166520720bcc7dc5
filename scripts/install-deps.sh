#!/usr/bin/env bash
# Installs the Debian packages the project needs and generates the locales its
# tests run in; returns at once when all are present.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libicu-dev libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libpcre2-dev nlohmann-json3-dev libcpp-httplib-dev
  libssl-dev zlib1g-dev tinyproxy openssl ca-certificates
  libsqlite3-dev libsecret-1-dev
  qt6-base-dev xvfb xauth x11-utils fonts-wqy-microhei python3
  clang libclang-rt-14-dev
  aria2 curl
  help2man librsvg2-bin gzip file dpkg-dev lintian man-db
  gettext locales qt6-translations-l10n
)
# The locales the language tests run in, generated as a desktop has them.
locales=(zh_CN.UTF-8 zh_TW.UTF-8 en_US.UTF-8)

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)

generate_locales() {
  local missing_locales=() locale
  for locale in "${locales[@]}"; do
    locale -a 2>/dev/null | grep -qix "${locale/UTF-8/utf8}" || missing_locales+=("$locale")
  done
  [[ ${#missing_locales[@]} -eq 0 ]] && return 0
  echo "Generating locales: ${missing_locales[*]}" >&2
  # locale-gen makes exactly the locales /etc/locale.gen lists, so every one
  # of ours is listed there before it runs.
  for locale in "${locales[@]}"; do
    "${sudo_cmd[@]}" sed -i "s/^# *\($locale UTF-8\)$/\1/" /etc/locale.gen
    grep -qx "$locale UTF-8" /etc/locale.gen ||
      printf '\n%s UTF-8\n' "$locale" | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  done
  "${sudo_cmd[@]}" locale-gen >/dev/null
}

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
if [[ ${#missing[@]} -eq 0 ]]; then
  generate_locales
  exit 0
fi

echo "Installing missing packages: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
generate_locales
