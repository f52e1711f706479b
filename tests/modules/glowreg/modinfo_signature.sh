#!/usr/bin/env bash
# Reads glowreg.ko's appended signature with the ordinary module-information
# tool: it must see a PKCS#7 signature with a SHA-256 digest whose signer is
# the certificate's subject common name and whose key is its serial number.
# Usage: modinfo_signature.sh MODINFO OPENSSL MODULE.ko CERT.pem
set -euo pipefail
modinfo=$1 openssl=$2 module=$3 cert=$4

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

info=$("$modinfo" "$module") || fail "$modinfo cannot read $module"
printf '%s\n' "$info"

field() { printf '%s\n' "$info" | sed -n "s/^$1:[[:space:]]*//p"; }

cn=$("$openssl" x509 -in "$cert" -noout -subject -nameopt multiline |
    sed -n 's/^[[:space:]]*commonName[[:space:]]*= //p')
[ -n "$cn" ] || fail "no common name in the subject of $cert"
serial=$("$openssl" x509 -in "$cert" -noout -serial | sed 's/^serial=//')

signer=$("$modinfo" -F signer "$module")
[ "$signer" = "$cn" ] || fail "signer '$signer', the certificate's subject names '$cn'"
[ "$(field sig_id)" = "PKCS#7" ] || fail "sig_id '$(field sig_id)', not PKCS#7"
[ "$(field sig_hashalgo)" = "sha256" ] || fail "sig_hashalgo '$(field sig_hashalgo)', not sha256"
# The serial as modinfo prints it (colon-separated hex bytes) and as openssl
# does (hex digits) must be the same number.
key=$(field sig_key | tr -d ':\n' | tr 'a-f' 'A-F' | sed 's/^0*//')
[ "$key" = "$(printf '%s' "$serial" | tr 'a-f' 'A-F' | sed 's/^0*//')" ] ||
    fail "sig_key '$(field sig_key)', the certificate's serial is $serial"
echo "modinfo reads the signature: signer '$signer', PKCS#7, sha256"
