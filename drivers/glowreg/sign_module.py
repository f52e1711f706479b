#!/usr/bin/env python3
"""Appends a module signature to a module file, in place.

The signature is a detached PKCS#7/CMS (DER) signature made by the openssl
tool over the whole file: SHA-256, no signed attributes, no certificates,
the signer named by its certificate's issuer and serial number. Behind it
come the 12-byte trailer of vorna/module_signature.h and the marker text:

    file | signature | 0 0 2 0 0 0 0 0 sig_len(BE32) | "~Module signature appended~\n"
"""
import argparse
import os
import struct
import subprocess
import sys

MARKER = b"~Module signature appended~\n"
MODULE_SIG_ID_PKCS7 = 2


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--openssl", default="openssl")
    ap.add_argument("--key", required=True, help="PEM private key")
    ap.add_argument("--cert", required=True, help="PEM certificate of the key")
    ap.add_argument("module")
    a = ap.parse_args()

    with open(a.module, "rb") as f:
        data = f.read()
    if data.endswith(MARKER):
        sys.exit(f"{a.module}: already signed")

    sig = subprocess.run(
        [a.openssl, "cms", "-sign", "-binary", "-noattr", "-nocerts", "-nosmimecap",
         "-md", "sha256", "-signer", a.cert, "-inkey", a.key, "-outform", "DER"],
        input=data, stdout=subprocess.PIPE, check=True).stdout
    if not sig:
        sys.exit(f"{a.module}: openssl made no signature")

    trailer = struct.pack(">BBBBB3xI", 0, 0, MODULE_SIG_ID_PKCS7, 0, 0, len(sig))
    tmp = a.module + ".signing"
    with open(tmp, "wb") as f:
        f.write(data + sig + trailer + MARKER)
    os.replace(tmp, a.module)


if __name__ == "__main__":
    main()
