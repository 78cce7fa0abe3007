#!/usr/bin/env bash
# Builds, once, the static nghttp2 the Linux builds link (the server, the
# tests, the sanitizer and fuzz builds, the Debian package): Debian's own
# source package of the system's version, with the one change of
# lib/debian_sources.sh that lets a header field be as long as a request head
# may be. Cached outside the checkout, in /var/cache/labelserver-nghttp2 or
# $LABELSERVER_NGHTTP2_CACHE; a later run finds its stamp and does nothing.
set -euo pipefail

CACHE="${LABELSERVER_NGHTTP2_CACHE:-/var/cache/labelserver-nghttp2}"
JOBS="${JOBS:-4}"
SUDO=""
[[ $(id -u) -ne 0 ]] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# shellcheck source=lib/debian_sources.sh
source "$(dirname "$0")/lib/debian_sources.sh"

if [[ -f "$CACHE/$NGHTTP2_STAMP" ]]; then
  exit 0
fi

ensure_bookworm_sources
$SUDO mkdir -p "$CACHE"
[[ -w "$CACHE" ]] || $SUDO chown "$(id -u):$(id -g)" "$CACHE"

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

started=$SECONDS
src="$(fetch_nghttp2_with_long_fields)"
# Position-independent, since the programs it goes into are.
cmake -S "$src" -B "$WORK/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_INSTALL_PREFIX="$CACHE/$NGHTTP2_DIR" \
  -DCMAKE_INSTALL_LIBDIR=lib \
  -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DENABLE_DOC=OFF -DBUILD_TESTING=OFF >&2
cmake --build "$WORK/build" -j "$JOBS" >&2
rm -rf "${CACHE:?}/$NGHTTP2_DIR"
cmake --install "$WORK/build" >&2
touch "$CACHE/$NGHTTP2_STAMP"
echo "nghttp2 built into $CACHE in $((SECONDS - started)) s"
