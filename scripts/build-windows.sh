#!/usr/bin/env bash
# Cross-builds morvane-cli.exe for 64-bit Windows on Debian 12 and packs it
# into a portable zip. Installs what it needs (mingw-w64, Wine), builds
# libcurl (Schannel), PCRE2 and a trimmed ICU from Debian's own source
# packages once into build/windows/deps (built again only when Debian's
# version of one changes), then the program and the core's unit tests.
# Usage: scripts/build-windows.sh        (scripts/test-windows.sh runs the tests)
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/windows
deps=$out/deps
sources=$out/sources
export DEBIAN_FRONTEND=noninteractive
# Wine keeps its own prefix here, apart from the person's ~/.wine.
export WINEPREFIX=$out/wineprefix WINEDEBUG=-all
jobs=2
host=x86_64-w64-mingw32
cc=$host-gcc-posix
cxx=$host-g++-posix
toolchain=$root/cmake/mingw-w64-x86_64.cmake
mkdir -p "$deps" "$sources"

say() { echo "build-windows: $*" >&2; }

# Debian's packages: the cross compilers, Wine, zlib for Windows, and the
# tools and sources that the native build already uses.
packages=(g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 wine libz-mingw-w64-dev
  libgtest-dev nlohmann-json3-dev cmake ninja-build dpkg-dev zip ca-certificates
  curl openssl tcl icu-devtools)
missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  say "installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

# A private apt configuration that knows Debian's source packages, so the
# system's own lists and sources stay as they are.
apt_dir=$out/apt
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial"
cat >"$apt_dir/sources.list.d/debian-src.sources" <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
apt_options=(-o Dir::Etc::sourcelist=/dev/null -o "Dir::Etc::sourceparts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists" -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
say "reading Debian's source package lists"
apt-get "${apt_options[@]}" update -qq || say "no source package lists; using the builds already made"

# The versions of a source package Debian has, newest first (bookworm and
# its updates); none when the lists cannot be had.
source_versions() {
  apt-cache "${apt_options[@]}" showsrc "$1" 2>/dev/null |
    awk '/^Version:/ {print $2}' | sort -uVr
}

# Fetches and unpacks source package $1 at version $2 into $3; false when
# the archive does not serve that version.
unpack_source() {
  local name=$1 version=$2 folder=$3 download=$sources/download-$1
  [[ -f $folder/.unpacked ]] && return 0
  rm -rf "$folder" "$download"
  mkdir -p "$download"
  if ! (cd "$download" &&
    apt-get "${apt_options[@]}" source --download-only -qq "$name=$version" >/dev/null 2>&1 &&
    dpkg-source --no-check -x ./*.dsc "$folder" >/dev/null); then
    rm -rf "$download" "$folder"
    return 1
  fi
  rm -rf "$download" "$sources/${name}_"*.orig*
  touch "$folder/.unpacked"
}

# Each dependency is built into $deps/NAME-VERSION from Debian's newest
# source of it that the archive serves; a stamp file marks a finished build.
# Without the lists (no network) the newest build already made is used.
# Sets $prefix and, when a build is needed, $src.
prepare_dependency() {
  local name=$1 version
  prefix="" src=""
  for version in $(source_versions "$name"); do
    if [[ -f $deps/$name-$version/.built ]]; then
      prefix=$deps/$name-$version
      return
    fi
    if unpack_source "$name" "$version" "$sources/$name-$version"; then
      prefix=$deps/$name-$version src=$sources/$name-$version
      return
    fi
    say "Debian's archive does not serve $name $version; trying an older one"
  done
  local cached
  cached=$(ls -d "$deps/$name"-*/.built 2>/dev/null | sort -V | tail -n 1 || true)
  [[ -n $cached ]] || { say "cannot fetch the Debian source of $name"; exit 1; }
  prefix=$(dirname "$cached")
}

build_curl() {
  local prefix=$1 src=$2 version=${1##*/curl-}
  say "building libcurl $version (Schannel, static)"
  rm -rf "$out/curl-build"
  cmake -S "$src" -B "$out/curl-build" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF \
    -DBUILD_TESTING=OFF -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=ON \
    -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
    -DHTTP_ONLY=ON -DENABLE_UNICODE=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none >/dev/null
  nice -n 10 cmake --build "$out/curl-build" -j "$jobs" >/dev/null
  cmake --install "$out/curl-build" >/dev/null
  rm -rf "$out/curl-build"
}

build_pcre2() {
  local prefix=$1 src=$2 version=${1##*/pcre2-}
  say "building PCRE2 $version (static)"
  rm -rf "$out/pcre2-build"
  cmake -S "$src" -B "$out/pcre2-build" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DPCRE2_BUILD_PCRE2_8=ON \
    -DPCRE2_SUPPORT_UNICODE=ON -DPCRE2_SUPPORT_JIT=ON -DPCRE2_BUILD_TESTS=OFF \
    -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_SUPPORT_LIBBZ2=OFF -DPCRE2_SUPPORT_LIBZ=OFF \
    -DPCRE2_SUPPORT_LIBREADLINE=OFF -DPCRE2_SUPPORT_LIBEDIT=OFF >/dev/null
  nice -n 10 cmake --build "$out/pcre2-build" -j "$jobs" >/dev/null
  cmake --install "$out/pcre2-build" >/dev/null
  rm -rf "$out/pcre2-build"
}

# ICU's converters only (the core uses ucnv and nothing else), with data cut
# down to the charsets pages come in: ICU's full data would make the program
# 30 MB larger. ICU's own build cross-compiles only beside a whole native
# build of itself; its common library needs none of that, so it is compiled
# directly, and the data is cut from the package in its sources with
# Debian's icupkg and genccode (icu-devtools, the same ICU version).
icu_converters=(windows-936-2000 ibm-1386_P100-2001 gb18030 ibm-5348_P100-1997 windows-950-2000
  ibm-1373_P100-2002 ibm-943_P15A-2003 ibm-33722_P12A_P12A-2009_U2 ibm-970_P110_P110-2006_U2
  ibm-5346_P100-1998 ibm-5347_P100-1998 ibm-878_P100-1996 ibm-912_P100-1995
  ibm-915_P100-1995 ibm-874_P100-1995)
build_icu() {
  local prefix=$1 src=$2 version=${1##*/icu-}
  say "building ICU $version (converters only, trimmed data)"
  local build=$out/icu-build
  rm -rf "$build"
  mkdir -p "$build"
  cat >"$build/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(icu_common CXX)
file(GLOB sources $src/source/common/*.cpp)
add_library(sicuuc STATIC \${sources})
target_include_directories(sicuuc PRIVATE $src/source/common)
target_compile_definitions(sicuuc PRIVATE U_COMMON_IMPLEMENTATION U_STATIC_IMPLEMENTATION
  U_ATTRIBUTE_DEPRECATED= HAVE_DLOPEN=0 U_HAVE_MMAP=0 U_HAVE_STRTOD_L=0)
target_compile_options(sicuuc PRIVATE -O2 -w)
set_target_properties(sicuuc PROPERTIES CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON)
CMAKE
  cmake -S "$build" -B "$build/out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  nice -n 10 cmake --build "$build/out" -j "$jobs" >/dev/null
  # The data: a package holding the alias table and the chosen converters,
  # compiled in as the symbol ICU looks for.
  local major=${version%%.*}
  local name=icudt${major}l list=$build/items.txt
  mkdir -p "$build/items"
  {
    echo "cnvalias.icu"
    for converter in "${icu_converters[@]}"; do echo "$converter.cnv"; done
  } >"$list"
  icupkg -d "$build/items" -x "$list" "$src/source/data/in/$name.dat"
  icupkg -tl -s "$build/items" -a "$list" new "$build/$name.dat"
  genccode -d "$build" "$build/$name.dat" >/dev/null
  $cc -c -O2 -I "$src/source/common" -o "$build/icudata.o" "$build/${name}_dat.c"
  # genccode names the symbol after the file; ICU looks for icudtNN_dat.
  $host-objcopy --redefine-sym "${name}_dat=icudt${major}_dat" "$build/icudata.o"
  mkdir -p "$prefix/lib" "$prefix/include"
  $host-ar rcs "$prefix/lib/libmorvane_icudata.a" "$build/icudata.o"
  cp "$build/out/libsicuuc.a" "$prefix/lib/"
  cp -r "$src/source/common/unicode" "$prefix/include/"
  rm -rf "$build"
}

# SQLite for the browsers' cookie stores: its one-file form (made natively
# with tclsh from the source tree), compiled for Windows.
build_sqlite3() {
  local prefix=$1 src=$2 version=${1##*/sqlite3-}
  say "building SQLite $version (static)"
  local build=$out/sqlite3-build
  rm -rf "$build"
  mkdir -p "$build"
  (cd "$build" && "$src/configure" --disable-tcl >/dev/null &&
    nice -n 10 make -j "$jobs" sqlite3.c >/dev/null 2>&1)
  nice -n 10 $cc -c -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DQS=0 \
    -o "$build/sqlite3.o" "$build/sqlite3.c"
  mkdir -p "$prefix/lib" "$prefix/include"
  $host-ar rcs "$prefix/lib/libsqlite3.a" "$build/sqlite3.o"
  cp "$build/sqlite3.h" "$prefix/include/"
  rm -rf "$build"
}

# cpp-httplib is compiled by Debian for Linux only; its header, used whole
# (header-only), serves the local link service on Windows.
build_cpp_httplib() {
  local prefix=$1 src=$2 version=${1##*/cpp-httplib-}
  mkdir -p "$prefix/include"
  cp "$src/httplib.h" "$prefix/include/"
}

# nlohmann/json is header-only: a copy of the installed header, kept apart
# from /usr/include, whose Linux headers the cross compiler must not see.
prepare_nlohmann_json() {
  local version
  version=$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)
  prefix=$deps/nlohmann-json-$version
  if [[ ! -f $prefix/.built ]]; then
    rm -rf "$prefix"
    mkdir -p "$prefix/include"
    cp -r /usr/include/nlohmann "$prefix/include/"
    touch "$prefix/.built"
  fi
}

dependency_folders=()
for dependency in curl pcre2 icu sqlite3 cpp-httplib; do
  prepare_dependency "$dependency"
  if [[ ! -f $prefix/.built ]]; then
    rm -rf "$prefix"
    "build_${dependency//-/_}" "$prefix" "$src"
    touch "$prefix/.built"
  fi
  dependency_folders+=("$prefix")
done
prepare_nlohmann_json
dependency_folders+=("$prefix")

say "dependencies ready"

# The program and the tests, cross-built. Without translation: gettext's
# libintl would be one more library to cross-build and its catalogs one more
# thing to find beside the program, so the Windows program speaks English.
build=$out/build
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
deps_list=$(IFS=';'; echo "${dependency_folders[*]}")
say "building morvane-cli.exe and the tests"
cmake -S "$root" -B "$build" -G Ninja -Wno-dev -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release "-DMORVANE_WINDOWS_DEPS=$deps_list" "${launcher[@]}" \
  -DMORVANE_BUILD_APP=OFF -DMORVANE_BUILD_BENCHMARKS=OFF -DMORVANE_BUILD_TESTS=ON \
  -DMORVANE_TRANSLATION=OFF >/dev/null
nice -n 10 cmake --build "$build" -j "$jobs"

# The program may import only DLLs that every Windows has.
exe=$build/src/cli/morvane-cli.exe
allowed='^(kernel32|advapi32|bcrypt|crypt32|msvcrt|ws2_32|secur32|shell32|user32|normaliz|iphlpapi|wldap32|ole32)\.dll$'
imports=$($host-objdump -p "$exe" | awk '/DLL Name:/ {print tolower($3)}' | sort -u)
unexpected=$(grep -Ev "$allowed" <<<"$imports" || true)
if [[ -n $unexpected ]]; then
  say "morvane-cli.exe imports DLLs Windows does not ship: $unexpected"
  exit 1
fi

# The portable zip: the program, the guide in Chinese and the licence, with
# Windows line ends for the texts.
version=$(sed -n 's/^project(morvane VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
stage=$out/package/morvane-cli-$version-windows-x86_64
rm -rf "$out/package"
mkdir -p "$stage"
$host-strip -o "$stage/morvane-cli.exe" "$exe"
sed 's/$/\r/' "$root/packaging/windows/使用说明.txt" >"$stage/使用说明.txt"
sed 's/$/\r/' "$root/LICENSE" >"$stage/LICENSE.txt"
zip_file=$out/morvane-cli-$version-windows-x86_64.zip
rm -f "$zip_file"
(cd "$out/package" && zip -qr -X "$zip_file" "$(basename "$stage")")
say "made $zip_file ($(du -k "$zip_file" | cut -f1) KB; morvane-cli.exe $(du -k "$stage/morvane-cli.exe" | cut -f1) KB)"
