#!/usr/bin/env bash
# Builds, once, the static MinGW-w64 libraries the Windows build links against
# (OpenSSL and nghttp2 from Debian's own source packages) and folders holding
# only the Boost and the nlohmann_json headers, so the cross compiler never
# sees the host's /usr/include. Each dependency leaves a stamp file; a later
# run skips it. It also installs what the Wine tests need.
set -euo pipefail

CACHE="${LABELSERVER_MINGW_CACHE:-/var/cache/labelserver-mingw}"
REPO="$(cd "$(dirname "$0")/.." && pwd)"
TOOLCHAIN="$REPO/cmake/mingw-w64-x86_64.cmake"
JOBS="${JOBS:-2}"
SOURCES_FILE=/etc/apt/sources.list.d/labelserver-src.list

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

# A deb-src line for every Debian suite the machine already installs from.
source_lines() {
  local f
  if [[ -f /etc/apt/sources.list ]]; then
    grep -E '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list | sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /' || true
  fi
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$f" ]] || continue
    # deb822 stanzas: print "deb-src URI SUITE COMPONENTS" for each Debian suite.
    awk '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && uris != "" && suites != "") {
          # apt refuses two entries for one source that disagree on the key.
          options = keys == "" ? "" : "[signed-by=" keys "] "
          n = split(suites, s, " ")
          for (i = 1; i <= n; i++) print "deb-src " options uris " " s[i] " " comps
        }
        types = ""; uris = ""; suites = ""; comps = ""; keys = ""
      }
      /^[[:space:]]*$/ { flush(); next }
      /^#/ { next }
      /^Types:/ { sub(/^Types:[[:space:]]*/, ""); types = $0 }
      /^URIs:/ { sub(/^URIs:[[:space:]]*/, ""); uris = $0 }
      /^Suites:/ { sub(/^Suites:[[:space:]]*/, ""); suites = $0 }
      /^Components:/ { sub(/^Components:[[:space:]]*/, ""); comps = $0 }
      /^Signed-By:/ { sub(/^Signed-By:[[:space:]]*/, ""); keys = $0 }
      END { flush() }
    ' "$f"
  done
}
wanted="$(source_lines | grep -E ' (bookworm|bookworm-updates|bookworm-security)( |$)' | sort -u || true)"
if [[ -z "$wanted" ]]; then
  echo "build_windows_deps: no Debian bookworm source found in the apt configuration" >&2
  exit 1
fi
if [[ ! -f "$SOURCES_FILE" ]] || [[ "$(cat "$SOURCES_FILE")" != "$wanted" ]]; then
  echo "$wanted" | $SUDO tee "$SOURCES_FILE" >/dev/null
  # A line apt cannot read would break every later apt run on the machine.
  if ! $SUDO apt-get -o DPkg::Lock::Timeout=900 update -q; then
    $SUDO rm -f "$SOURCES_FILE"
    echo "build_windows_deps: apt rejected $SOURCES_FILE; removed it" >&2
    exit 1
  fi
fi

$SUDO mkdir -p "$CACHE"
[[ -w "$CACHE" ]] || $SUDO chown "$(id -u):$(id -g)" "$CACHE"

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

# Prints the unpacked source folder of a package. Versions are tried newest
# first, since a mirror may list a version whose files it no longer holds.
fetch_source() {
  local version folder
  for version in $(apt-cache showsrc "$1" | awk '/^Version:/ { print $2 }' | sort -rVu); do
    rm -rf "${WORK:?}/$1-src"
    mkdir "$WORK/$1-src"
    if (cd "$WORK/$1-src" && apt-get source -q "$1=$version" >&2); then
      folder="$(find "$WORK/$1-src" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -n1)"
      if [[ -n "$folder" ]]; then
        echo "$folder"
        return 0
      fi
    fi
  done
  echo "build_windows_deps: no source of $1 could be fetched" >&2
  return 1
}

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

if [[ ! -f "$CACHE/nghttp2.stamp" ]]; then
  src="$(fetch_source nghttp2)" || exit 1
  cmake -S "$src" -B "$WORK/nghttp2-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$CACHE/nghttp2" \
    -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DENABLE_DOC=OFF -DBUILD_TESTING=OFF \
    -DHAVE_CLOCK_GETTIME=OFF
  # MinGW's threads library offers clock_gettime next to GetTickCount64; with
  # both found, nghttp2 1.52's clock falls back to a helper it did not build.
  cmake --build "$WORK/nghttp2-build" -j "$JOBS"
  cmake --install "$WORK/nghttp2-build"
  touch "$CACHE/nghttp2.stamp"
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
