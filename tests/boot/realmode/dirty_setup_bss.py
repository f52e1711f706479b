#!/usr/bin/env python3
"""An image whose setup code finds its zeroed storage full of 0xa5 bytes, as
a loader that leaves memory dirty would hand it over: the file's bytes from
_setup_bss_start on are set to 0xa5, and 4 KiB more of 0xa5 go in after
the setup sectors (setup_sects grows by 8), so that a BIOS loader copies
them over the rest of that storage up to setup_end. The protected-mode part
follows unchanged. Usage: dirty_setup_bss.py IMAGE SETUP_ELF OUT"""
import sys

from setup_symbols import setup_symbols

EXTRA_SECTORS = 8
FILL = 0xa5

image, elf, out = sys.argv[1:]
data = bytearray(open(image, "rb").read())
syms = setup_symbols(elf)
setup_size = (data[0x1f1] + 1) * 512
start, end = syms["_setup_bss_start"], syms["setup_end"]
if not start < setup_size < end <= setup_size + EXTRA_SECTORS * 512:
    sys.exit(f"zeroed storage [{start:#x}, {end:#x}) does not straddle {setup_size:#x} as expected")
data[start:setup_size] = bytes([FILL]) * (setup_size - start)
data[setup_size:setup_size] = bytes([FILL]) * (EXTRA_SECTORS * 512)
data[0x1f1] += EXTRA_SECTORS
open(out, "wb").write(data)
