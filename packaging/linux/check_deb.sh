#!/usr/bin/env bash
# Checks a built package as every build must pass it: lintian with no error and no warning,
# its systemd units through systemd-analyze verify, and the service's unit through the offline
# security analysis, whose overall exposure must stay at or below EXPOSURE_LIMIT (default 2.0).
#
#   packaging/linux/check_deb.sh PACKAGE.deb
set -euo pipefail

deb=$(realpath "$1")
limit=${EXPOSURE_LIMIT:-2.0}

lintian --fail-on error,warning "$deb"
echo "check_deb: lintian reports no error and no warning"

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"
units=$(find "$tree" -path '*/systemd/system/*' -type f | sort)
unit=$(grep '/labelserver\.service$' <<<"$units" || true)
[[ -n $unit ]] || { echo "check_deb: the package holds no labelserver.service" >&2; exit 1; }

# verify looks for the unit's programs, the targets it names and its man pages; it is pointed
# at the package's own tree, with the machine's targets beside it. Any complaint fails, as a
# misspelt directive is only a warning to systemd.
mkdir -p "$tree/lib/systemd/system"
for target in /lib/systemd/system/*.target; do
  [[ -e $tree$target ]] || cp -a "$target" "$tree$target"
done
# shellcheck disable=SC2086 # one unit file per word
if ! complaints=$(MANPATH=$tree/usr/share/man systemd-analyze verify --root="$tree" $units 2>&1) ||
  [[ -n $complaints ]]; then
  echo "$complaints" >&2
  echo "check_deb: systemd-analyze verify rejects a unit" >&2
  exit 1
fi
echo "check_deb: systemd-analyze verify accepts" $(basename -a $units)
# The threshold is counted in tenths of the exposure that the report prints.
tenths=$(awk -v limit="$limit" 'BEGIN { printf "%d", limit * 10 + 0.5 }')
if ! report=$(systemd-analyze security --offline=true --root="$tree" --threshold="$tenths" "$unit"); then
  echo "$report"
  echo "check_deb: the unit's exposure is above $limit" >&2
  exit 1
fi
echo "check_deb: $(tail -n 1 <<<"$report") (limit $limit)"
