#!/usr/bin/env python3
"""A 1 MiB raw disk whose first sector carries the disk signature SIG (at
0x1b8) and the boot signature 0xAA55. Usage: make_mbr_disk.py OUT SIG"""
import struct
import sys

out, sig = sys.argv[1], int(sys.argv[2], 0)
sector = bytearray(512)
sector[0x1b8:0x1bc] = struct.pack("<I", sig)
sector[0x1fe:0x200] = b"\x55\xaa"
with open(out, "wb") as f:
    f.write(sector + bytes(1024 * 1024 - 512))
