#!/usr/bin/env bash
# Builds the workstation MSI from a folder holding the five files it installs
# (labelserver.exe, Ravlo.exe, labelserver-setup.exe, labelserver-service.exe, README.txt).
#   build_msi.sh FILES_DIR VERSION OUTPUT.msi
# The version is an argument so that a package of another version is built from the same
# files and source, as the upgrade tests do.
set -euo pipefail

if (($# != 3)); then
  echo "usage: $0 FILES_DIR VERSION OUTPUT.msi" >&2
  exit 2
fi
files_dir="$(cd "$1" && pwd)"
version="$2"
output="$(cd "$(dirname "$3")" && pwd)/$(basename "$3")"
source="$(cd "$(dirname "$0")" && pwd)/labelserver.wxs"

temporary="$output.tmp"
rm -f "$temporary"
# wixl takes each File's Source relative to the folder it runs in.
(cd "$files_dir" && wixl -a x64 -D ProductVersion="$version" -o "$temporary" "$source")
# wixl ignores Property/@Secure. A per-machine install hands only secure public properties
# from the command line to the part that runs as LocalSystem, so ALLOWED_SITES, PORT and HOST
# join the list wixl wrote for the upgrade search.
msibuild "$temporary" -q "UPDATE Property SET Value = 'ALLOWED_SITES;HOST;PORT;WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED' WHERE Property = 'SecureCustomProperties'"
# The check of the installation's values (see labelserver.wxs): a program from the Binary
# table (type 2), run at once and checked, after CostFinalize and so before the installed
# version is removed. wixl writes the Binary row and a sequence row without its place.
check_command='check --port=[PORT] --host=[HOST] "--allowed-sites=[ALLOWED_SITES]"'
msibuild "$temporary" \
  -q "DELETE FROM \`CustomAction\` WHERE \`Action\` = 'CheckValues'" \
  -q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('CheckValues', 2, 'SetupCheck', '$check_command')" \
  -q "UPDATE \`InstallExecuteSequence\` SET \`Sequence\` = 1001 WHERE \`Action\` = 'CheckValues'"
# The upgrade row (see labelserver.wxs) again, with IncludeMaximum beside MigrateFeatures
# (1 + 512) and the old product's one feature to remove. Attributes is part of the table's key,
# so the row is replaced rather than updated.
upgrade_code="$(msiinfo export "$temporary" Property | awk -F '\t' '$1 == "UpgradeCode" { sub(/\r$/, "", $2); print $2 }')"
if [[ ! "$upgrade_code" =~ ^\{[0-9A-F-]{36}\}$ ]]; then
  echo "$0: no upgrade code in the built package (read \"$upgrade_code\")" >&2
  exit 1
fi
msibuild "$temporary" \
  -q "DELETE FROM \`Upgrade\` WHERE \`ActionProperty\` = 'WIX_UPGRADE_DETECTED'" \
  -q "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMax\`, \`Attributes\`, \`Remove\`, \`ActionProperty\`) VALUES ('$upgrade_code', '$version', 513, 'Complete', 'WIX_UPGRADE_DETECTED')"
mv -f "$temporary" "$output"
