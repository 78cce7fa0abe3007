#!/usr/bin/env bash
# Writes 2024.pem (server certificate, then the authority's) and 2024.key for
# localhost, 127.0.0.1 and ::1 into OUTPUT_DIR, signed by a local certificate
# authority that is created on the first run and reused after that, so a
# browser that trusts the authority once keeps trusting every pair signed here.
#
#   scripts/make_cert.sh OUTPUT_DIR [CA_DIR]
#
# CA_DIR defaults to $LABELSERVER_CA_DIR, else ~/.local/share/labelserver-ca.
# It holds ca.pem (the certificate to import into browsers) and ca.key.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
  echo "usage: $0 OUTPUT_DIR [CA_DIR]" >&2
  exit 2
fi
out=$1
ca_dir=${2:-${LABELSERVER_CA_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/labelserver-ca}}

mkdir -p "$ca_dir" "$out"
chmod 700 "$ca_dir"
# Every key is born owner-only; certificates are opened up one by one below.
umask 077

if [[ ! -s "$ca_dir/ca.key" || ! -s "$ca_dir/ca.pem" ]]; then
  # A root that the system trusts could vouch for any site; the name
  # constraints keep it to loopback names so a stolen ca.key is worth little.
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$ca_dir/ca.key.new"
  openssl req -x509 -new -sha256 -days 3650 -key "$ca_dir/ca.key.new" \
    -subj "/O=Label print server/CN=Label print server local CA ($(id -un)@$(hostname))" \
    -addext "basicConstraints=critical,CA:TRUE,pathlen:0" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "nameConstraints=critical,permitted;DNS:localhost,permitted;IP:127.0.0.0/255.0.0.0,permitted;IP:0:0:0:0:0:0:0:1/FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF" \
    -out "$ca_dir/ca.pem.new"
  chmod 644 "$ca_dir/ca.pem.new"
  # The certificate goes last so that a half-made authority is made again.
  mv "$ca_dir/ca.key.new" "$ca_dir/ca.key"
  mv "$ca_dir/ca.pem.new" "$ca_dir/ca.pem"
  echo "make_cert: created the local certificate authority $ca_dir/ca.pem"
fi

work=$(mktemp -d "$out/.make_cert.XXXXXX")
trap 'rm -rf "$work"' EXIT

openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/2024.key"
cat > "$work/server.ext" <<'EOF'
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1, IP:::1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF
openssl req -new -sha256 -key "$work/2024.key" -subj "/CN=localhost" -out "$work/server.csr"
# Browsers refuse server certificates valid for more than 398 days.
openssl x509 -req -sha256 -days 397 -in "$work/server.csr" \
  -CA "$ca_dir/ca.pem" -CAkey "$ca_dir/ca.key" -set_serial "0x$(openssl rand -hex 16)" \
  -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null
cat "$work/server.pem" "$ca_dir/ca.pem" > "$work/2024.pem"
chmod 644 "$work/2024.pem"

mv "$work/2024.key" "$out/2024.key"
mv "$work/2024.pem" "$out/2024.pem"
echo "make_cert: wrote $out/2024.pem and $out/2024.key for localhost, 127.0.0.1 and ::1"
