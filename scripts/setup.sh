#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Safe to run again: packages already present are left alone.
set -euo pipefail

packages=(
  g++ cmake ninja-build make pkg-config python3 curl openssl
  libboost1.81-dev libssl-dev
  # nghttp2 is built from Debian's source package (build_nghttp2.sh, below), which
  # apt-get source unpacks with dpkg-source.
  dpkg-dev
  libgtest-dev libgmock-dev
  libcups2-dev nlohmann-json3-dev
  # Ravlo.exe decodes and checks images itself on Linux.
  libpng-dev libjpeg-dev libgif-dev libtiff-dev
)
if [[ "${1:-}" == "--test" ]]; then
  # Peers the end-to-end tests and benchmarks talk to.
  packages+=(nghttp2-client wrk nginx cups cups-ipp-utils cups-client dbus-daemon psmisc)
  # The soak test decodes the server's HTTP/2 header blocks.
  packages+=(python3-hpack)
  # The image tests make carrier-like labels (PIL, zint), render PostScript back (ghostscript)
  # and read their codes (zbarimg).
  packages+=(python3-pil zint ghostscript zbar-tools)
  # The browser tests: Chromium and Firefox ESR, certutil for their trust stores, and Node
  # for their drivers.
  packages+=(chromium firefox-esr libnss3-tools)
  command -v node >/dev/null || packages+=(nodejs)
  command -v npm >/dev/null || packages+=(npm)
fi
if [[ "${1:-}" == "--windows" ]]; then
  # The workstation MSI: wixl builds it from the WiX source, msibuild and msiinfo (msitools)
  # complete its tables.
  packages+=(wixl msitools)
fi
if [[ "${1:-}" == "--format" ]]; then
  # The format check: Debian 12's clang-format (14), whose output the tree is held to.
  packages+=(clang-format)
fi
if [[ "${1:-}" == "--fuzz" ]]; then
  # libFuzzer with clang 16: the compiler, libFuzzer, the sanitizer runtimes it links, and
  # llvm-symbolizer for readable stacks in findings.
  packages+=(clang-16 libfuzzer-16-dev libclang-rt-16-dev llvm-16)
fi

if [[ "${1:-}" == "--deb" ]]; then
  # The Debian package's build and checks (man-db: systemd-analyze verify reads the unit's man
  # pages), and what its container test boots a Debian root with (systemd-nspawn itself comes
  # from tests/package/prepare_container.sh, unpacked beside that root).
  packages+=(debhelper dpkg-dev lintian man-db systemd debootstrap util-linux)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The static nghttp2 every Linux build links, built once into its cache.
"$(dirname "$0")/build_nghttp2.sh"
