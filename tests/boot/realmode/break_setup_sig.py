#!/usr/bin/env python3
"""An image whose setup signature word is cleared, as if the loader had not
loaded every setup sector. Usage: break_setup_sig.py IMAGE SETUP_ELF OUT"""
import sys

from setup_symbols import setup_symbols

image, elf, out = sys.argv[1:]
data = bytearray(open(image, "rb").read())
at = setup_symbols(elf)["setup_sig"]
if data[at:at + 4] != (0x5a5aaa55).to_bytes(4, "little"):
    sys.exit(f"no setup signature at {at:#x}")
data[at:at + 4] = bytes(4)
open(out, "wb").write(data)
