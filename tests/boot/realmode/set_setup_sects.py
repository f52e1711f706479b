#!/usr/bin/env python3
"""A copy of the image whose setup_sects byte says N, so that a loader that
honours it loads fewer setup sectors than the setup code fills (0 means 4
to a loader). Usage: set_setup_sects.py IMAGE N OUT"""
import sys

SETUP_SECTS = 0x1f1

image, count, out = sys.argv[1], int(sys.argv[2], 0), sys.argv[3]
data = bytearray(open(image, "rb").read())
if count >= data[SETUP_SECTS]:
    sys.exit(f"{count} setup sectors are not fewer than the image's {data[SETUP_SECTS]}")
data[SETUP_SECTS] = count
open(out, "wb").write(data)
