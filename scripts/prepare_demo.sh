#!/usr/bin/env bash
# Prepares a working directory the server can start in: configuration.txt,
# a certificate pair from the local authority (scripts/make_cert.sh), and
# Ravlo.exe. Existing files are kept.
set -euo pipefail
dir=${1:-demo-workdir}
build=${2:-build}
repo=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$dir"
cd "$dir"

[[ -e configuration.txt ]] || printf '127.0.0.1 8443\n' > configuration.txt

if [[ ! -e 2024.pem || ! -e 2024.key ]]; then
  "$repo/scripts/make_cert.sh" .
fi

if [[ ! -e Ravlo.exe ]]; then
  utility="$repo/$build/tools/ravlo/Ravlo.exe"
  if [[ -x "$utility" ]] && command -v lpstat >/dev/null && lpstat -r 2>/dev/null | grep -q "is running"; then
    ln -s "$utility" Ravlo.exe
    echo "demo: Ravlo.exe is the CUPS utility"
  else
    cp "$repo/scripts/stand_in_ravlo.sh" Ravlo.exe
    chmod +x Ravlo.exe
    echo "demo: Ravlo.exe is a stand-in (no CUPS server running)"
  fi
fi
echo "demo: serving https://$(cut -d' ' -f1 configuration.txt | head -1):$(awk '{print $2}' configuration.txt | head -1)/ from $PWD"
