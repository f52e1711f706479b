#!/usr/bin/env python3
"""Makes the hand-over test image: the boot image with the probe written
over the start of its protected-mode part, (setup_sects + 1) * 512 bytes
into the file, where a BIOS loader puts code32_start.

Usage: splice_probe.py IMAGE PROBE.bin OUT
"""
import sys


def main(image, probe, out):
    data = bytearray(open(image, "rb").read())
    code = open(probe, "rb").read()
    start = (data[0x1f1] + 1) * 512
    if data[0x202:0x206] != b"HdrS":
        sys.exit(f"{image}: no boot header")
    if start + len(code) > len(data):
        sys.exit(f"{probe}: {len(code)} bytes do not fit the protected-mode part")
    data[start:start + len(code)] = code
    open(out, "wb").write(data)


main(*sys.argv[1:])
