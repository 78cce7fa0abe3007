#!/usr/bin/env bash
# Builds, once, the static MinGW-w64 libraries the Windows build links against
# (OpenSSL and nghttp2 from Debian's own source packages, nghttp2 with the
# longer header fields of lib/debian_sources.sh) and folders holding
# only the Boost and the nlohmann_json headers, so the cross compiler never
# sees the host's /usr/include. Each dependency leaves a stamp file; a later
# run skips it. It also installs what the Wine tests need.
set -euo pipefail

CACHE="${LABELSERVER_MINGW_CACHE:-/var/cache/labelserver-mingw}"
REPO="$(cd "$(dirname "$0")/.." && pwd)"
TOOLCHAIN="$REPO/cmake/mingw-w64-x86_64.cmake"
JOBS="${JOBS:-2}"

SUDO=""
[[ $(id -u) -ne 0 ]] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

packages=(g++-mingw-w64-x86-64-posix cmake ninja-build make perl dpkg-dev libboost1.81-dev nlohmann-json3-dev wine64)
# The Wine tests print through Wine's spooler into a private cupsd: Wine loads libcups2 for its
# printers, and the test runs cupsd, lpadmin and lpstat.
packages+=(libcups2 cups cups-client)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  $SUDO apt-get -o DPkg::Lock::Timeout=900 update -q
  $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${missing[@]}"
fi

# shellcheck source=lib/debian_sources.sh
source "$REPO/scripts/lib/debian_sources.sh"
ensure_bookworm_sources

$SUDO mkdir -p "$CACHE"
[[ -w "$CACHE" ]] || $SUDO chown "$(id -u):$(id -g)" "$CACHE"

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

if [[ ! -f "$CACHE/openssl.stamp" ]]; then
  src="$(fetch_source openssl)" || exit 1
  (
    cd "$src"
    ./Configure mingw64 no-shared no-tests \
      --cross-compile-prefix=x86_64-w64-mingw32- --prefix="$CACHE/openssl" --libdir=lib
    make -j"$JOBS" build_libs
    make install_dev
  )
  touch "$CACHE/openssl.stamp"
fi

if [[ ! -f "$CACHE/$NGHTTP2_STAMP" ]]; then
  src="$(fetch_nghttp2_with_long_fields)" || exit 1
  rm -rf "${CACHE:?}/$NGHTTP2_DIR"
  cmake -S "$src" -B "$WORK/nghttp2-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$CACHE/$NGHTTP2_DIR" \
    -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DENABLE_DOC=OFF -DBUILD_TESTING=OFF \
    -DHAVE_CLOCK_GETTIME=OFF
  # MinGW's threads library offers clock_gettime next to GetTickCount64; with
  # both found, nghttp2 1.52's clock falls back to a helper it did not build.
  cmake --build "$WORK/nghttp2-build" -j "$JOBS"
  cmake --install "$WORK/nghttp2-build"
  touch "$CACHE/$NGHTTP2_STAMP"
fi

if [[ ! -f "$CACHE/boost.stamp" ]]; then
  mkdir -p "$CACHE/boost-include"
  rm -rf "$CACHE/boost-include/boost"
  cp -a /usr/include/boost "$CACHE/boost-include/boost"
  touch "$CACHE/boost.stamp"
fi

if [[ ! -f "$CACHE/nlohmann_json.stamp" ]]; then
  mkdir -p "$CACHE/nlohmann-include"
  rm -rf "$CACHE/nlohmann-include/nlohmann"
  cp -a /usr/include/nlohmann "$CACHE/nlohmann-include/nlohmann"
  touch "$CACHE/nlohmann_json.stamp"
fi

echo "MinGW dependencies ready in $CACHE"
