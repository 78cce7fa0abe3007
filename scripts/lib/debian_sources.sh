# Sourced by the scripts that build libraries from Debian's own source packages
# (build_nghttp2.sh, build_windows_deps.sh): the deb-src lines they need, the
# fetch of a source package, and the one change made to nghttp2.
#
# Callers set WORK (a scratch folder) and SUDO ("" or "sudo").

# nghttp2's HPACK decoder refuses any one header field whose name or value is
# coded in more bytes than NGHTTP2_HD_MAX_NV (64 KiB as shipped, a
# compile-time constant with no runtime option), and ends the whole
# connection with COMPRESSION_ERROR. A page sends a label in the query of one
# `:path`, some 200-260 KB for a carrier label, and the server takes request
# heads of 1 MiB + 4 KiB (bounds::kRequestHeadLimit). Raised to twice that:
# every field of a header block the server takes at all (it allows twice the
# head limit's CONTINUATION frames) is decoded, so a head over the limit is
# answered 431 on its own stream rather than ending the connection. The
# memory the decoder holds meanwhile is drawn from the server's budget of
# held request bytes.
NGHTTP2_HD_MAX_NV=2105344
# The build's folder in a cache, and its stamp, name the change: a cache
# built without it, or with another value, is built again beside the old
# build, which checkouts from before the change still use.
NGHTTP2_DIR="nghttp2-hd-max-nv-${NGHTTP2_HD_MAX_NV}"
NGHTTP2_STAMP="${NGHTTP2_DIR}.stamp"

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

# Makes apt know the bookworm source packages.
ensure_bookworm_sources() {
  local sources_file=/etc/apt/sources.list.d/labelserver-src.list wanted
  wanted="$(source_lines | grep -E ' (bookworm|bookworm-updates|bookworm-security)( |$)' | sort -u || true)"
  if [[ -z "$wanted" ]]; then
    echo "$(basename "$0"): no Debian bookworm source found in the apt configuration" >&2
    return 1
  fi
  if [[ ! -f "$sources_file" ]] || [[ "$(cat "$sources_file")" != "$wanted" ]]; then
    echo "$wanted" | $SUDO tee "$sources_file" >/dev/null
    # A line apt cannot read would break every later apt run on the machine.
    if ! $SUDO apt-get -o DPkg::Lock::Timeout=900 update -q; then
      $SUDO rm -f "$sources_file"
      echo "$(basename "$0"): apt rejected $sources_file; removed it" >&2
      return 1
    fi
  fi
}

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
  echo "$(basename "$0"): no source of $1 could be fetched" >&2
  return 1
}

# Fetches nghttp2's source and raises its longest header field (above);
# prints the source folder.
fetch_nghttp2_with_long_fields() {
  local src header
  src="$(fetch_source nghttp2)" || return 1
  header="$src/lib/nghttp2_hd.h"
  if ! grep -qE '^#define NGHTTP2_HD_MAX_NV 65536$' "$header"; then
    echo "$(basename "$0"): $header does not define NGHTTP2_HD_MAX_NV as expected" >&2
    return 1
  fi
  sed -i -E "s/^#define NGHTTP2_HD_MAX_NV 65536\$/#define NGHTTP2_HD_MAX_NV ${NGHTTP2_HD_MAX_NV}/" "$header"
  echo "$src"
}
