#!/usr/bin/env bash
# The check of the MODULE_SIGNING_KEY file: a file with only the key or only
# the certificate is refused with a message that says the file must hold
# both; a file with both gives the certificate alone.
# Usage: signing_key_check.sh CMAKE OPENSSL SIGNING_KEY_SCRIPT
set -euo pipefail
cmake=$1 openssl=$2 script=$3

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$openssl" req -new -x509 -batch -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
    -days 1 -subj "/CN=signing key check" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
cat "$work/key.pem" "$work/cert.pem" >"$work/both.pem"

run() { "$cmake" -DKEY="$1" -DCERT="$work/out.pem" -DOPENSSL="$openssl" -P "$script" 2>&1; }

for c in "key.pem:no certificate" "cert.pem:no private key"; do
    file=$work/${c%%:*} lacks=${c#*:}
    rm -f "$work/out.pem"
    if out=$(run "$file"); then
        fail "${c%%:*} accepted"
    fi
    printf '%s\n' "$out"
    printf '%s' "$out" | tr -s ' \n' ' ' |
        grep -q "must hold both the signing key and its X.509 certificate, in PEM; it has $lacks" ||
        fail "${c%%:*}: the message does not say that the file must hold both"
    [ ! -e "$work/out.pem" ] || fail "${c%%:*}: a certificate was written"
done

out=$(run "$work/both.pem") || fail "key and certificate refused: $out"
cmp -s <("$openssl" x509 -in "$work/cert.pem") "$work/out.pem" ||
    fail "the certificate taken out is not the one in the file"
echo "the signing key file must hold both the key and its certificate"
