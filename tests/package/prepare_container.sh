#!/usr/bin/env bash
# Prepares, once per machine, what the booted-container test of the package needs, in a cache
# outside the repository:
#   CACHE/bookworm-root/       a minimal Debian 12 made by debootstrap, with systemd, CUPS,
#                              curl and the package's libraries already in it
#   CACHE/systemd-container/   systemd-nspawn unpacked from its Debian package (installing it
#                              would upgrade the machine's own systemd to match)
# Each is rebuilt only when its stamp is missing or names another recipe. The test never
# writes into the root: it boots it with a throwaway overlay.
#
#   tests/package/prepare_container.sh [CACHE]     (default /var/cache/labelserver-debootstrap)
set -euo pipefail

cache=${1:-${LABELSERVER_DEBOOTSTRAP_CACHE:-/var/cache/labelserver-debootstrap}}
suite=bookworm
# What the test uses inside: an init, CUPS (cups, not only cups-daemon: the socket backend is
# there), a client and a sink for the queue, the NSS tool the trust command drives, ip to give
# the container an address beside loopback, and the libraries the package links (nghttp2 is
# linked statically; the utility decodes images with libpng, libjpeg-turbo, giflib and
# libtiff), so that apt resolves its dependencies with no network inside.
packages=(systemd systemd-sysv dbus libpam-systemd cups curl ca-certificates
  socat libnss3-tools adduser procps iproute2 libssl3 libcups2 libstdc++6
  libpng16-16 libjpeg62-turbo libgif7 libtiff6)
recipe="root v2 $suite ${packages[*]}"

SUDO=""
[[ $(id -u) -ne 0 ]] && SUDO="sudo"

# The machine's own Debian mirror, as apt is told to use it.
debian_mirror() {
  local uri
  uri=$(grep -hsE '^(URIs:|deb )' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
    /etc/apt/sources.list.d/*.sources |
    grep -oE 'https?://[^ ]+' | grep -v -e security -e '-src' | grep -E '/debian/?$' | head -n1 || true)
  echo "${uri:-http://deb.debian.org/debian}"
}

prepare_root() {
  local root=$cache/$suite-root stamp=$cache/$suite-root.stamp
  if [[ -d $root && -f $stamp && $(cat "$stamp") == "$recipe" ]]; then
    return
  fi
  command -v debootstrap >/dev/null || {
    $SUDO apt-get update -q
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends debootstrap
  }
  local mirror
  mirror=$(debian_mirror)
  echo "prepare_container: building the $suite root in $root from $mirror (once)"
  $SUDO rm -rf "$root.new" "$stamp"
  $SUDO mkdir -p "$cache"
  local include
  include=$(
    IFS=,
    echo "${packages[*]}"
  )
  $SUDO debootstrap --variant=minbase --include="$include" "$suite" "$root.new" "$mirror"
  # Security and point-release updates too, so that the root's libraries are at least as new
  # as those the package was built against.
  local security=${mirror%/debian}/debian-security
  $SUDO tee "$root.new/etc/apt/sources.list" >/dev/null <<LIST
deb $mirror $suite main
deb $mirror $suite-updates main
deb $security $suite-security main
LIST
  # Nothing is started inside the chroot while it is upgraded.
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$root.new/usr/sbin/policy-rc.d" >/dev/null
  $SUDO chmod 755 "$root.new/usr/sbin/policy-rc.d"
  $SUDO chroot "$root.new" apt-get update -q
  $SUDO env DEBIAN_FRONTEND=noninteractive chroot "$root.new" apt-get dist-upgrade -y -q
  $SUDO chroot "$root.new" apt-get clean
  $SUDO rm -f "$root.new/usr/sbin/policy-rc.d"
  # A container boots without a login prompt on its console, and with no network to wait for.
  $SUDO chroot "$root.new" systemctl mask console-getty.service systemd-networkd-wait-online.service \
    >/dev/null 2>&1 || true
  $SUDO truncate -s 0 "$root.new/etc/machine-id"
  $SUDO rm -rf "$root"
  $SUDO mv "$root.new" "$root"
  echo "$recipe" | $SUDO tee "$stamp" >/dev/null
}

# systemd-nspawn of the machine's own systemd version where the archive still has it, so that
# it runs against the installed libsystemd-shared.
prepare_nspawn() {
  local dir=$cache/systemd-container stamp=$cache/systemd-container.stamp
  local version
  version=$(dpkg-query -W -f='${Version}' systemd 2>/dev/null || true)
  if [[ -x $dir/usr/bin/systemd-nspawn && -f $stamp && $(cat "$stamp") == "nspawn for $version" ]]; then
    return
  fi
  echo "prepare_container: unpacking systemd-nspawn for systemd $version into $dir (once)"
  local work
  work=$(mktemp -d)
  (cd "$work" && { apt-get download -q "systemd-container=$version" 2>/dev/null || apt-get download -q systemd-container; })
  $SUDO rm -rf "$dir.new" "$stamp"
  $SUDO mkdir -p "$dir.new"
  $SUDO dpkg-deb -x "$work"/systemd-container_*.deb "$dir.new"
  rm -rf "$work"
  $SUDO rm -rf "$dir"
  $SUDO mv "$dir.new" "$dir"
  echo "nspawn for $version" | $SUDO tee "$stamp" >/dev/null
}

prepare_nspawn
prepare_root
