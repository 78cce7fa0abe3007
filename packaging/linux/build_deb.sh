#!/usr/bin/env bash
# Builds BUILD_DIR/labelserver_<version>-1_<arch>.deb from debian/ with dpkg-buildpackage, in a
# copy of the checkout under BUILD_DIR/deb/ (dpkg-buildpackage writes its results next to the
# source folder, and cleans inside it), then holds the package to lintian and the unit to
# systemd-analyze. Nothing is written outside BUILD_DIR.
#
#   packaging/linux/build_deb.sh BUILD_DIR [JOBS]
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(mkdir -p "$1" && cd "$1" && pwd)
jobs=${2:-2}
cd "$root"

# One version for the product: the CMake project's, which debian/changelog must carry.
version=$(sed -n 's/^project(labelserver VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
package_version=$(dpkg-parsechangelog -S Version)
if [[ ${package_version%-*} != "$version" ]]; then
  echo "build_deb: debian/changelog is at $package_version, the CMake project at $version" >&2
  exit 1
fi
arch=$(dpkg-architecture -qDEB_HOST_ARCH)

work=$build/deb
source=$work/labelserver-$version
rm -rf "$work"
mkdir -p "$source"
# The files of the checkout, with local changes, without anything ignored (build folders).
git ls-files -z --cached --others --exclude-standard | xargs -0 -r sh -c \
  'for f; do [ -e "$f" ] || [ -L "$f" ] && printf "%s\0" "$f"; done' sh |
  tar --null -T - -cf - | tar -xf - -C "$source"

# debhelper gives the build a HOME of its own, so ccache is told where its cache is.
if command -v ccache >/dev/null; then
  CCACHE_DIR=${CCACHE_DIR:-$(ccache -k cache_dir)}
  export CCACHE_DIR
fi
(cd "$source" && dpkg-buildpackage -b -us -uc -j"$jobs")

deb=labelserver_${package_version}_${arch}.deb
cp "$work/$deb" "$build/$deb"
echo "build_deb: built $build/$deb"

"$root/packaging/linux/check_deb.sh" "$build/$deb"
