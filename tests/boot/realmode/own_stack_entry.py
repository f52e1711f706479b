#!/usr/bin/env python3
"""An image whose setup code is entered with SS different from DS, as a boot
loader that keeps its own stack segment enters it (QEMU's loader enters
with SS = DS). The first 4 bytes of rm_setup_entry (mov %ds,%ax;
mov %ax,%es) become a near jump to a stub in the zero filler after the
setup code; the stub sets SS:SP = 0:0x7c00, does those two instructions
and jumps back. Usage: own_stack_entry.py IMAGE SETUP_ELF OUT"""
import struct
import sys

from setup_symbols import setup_symbols

REPLACED = bytes.fromhex("8cd88ec0")  # mov %ds,%ax; mov %ax,%es
STUB = bytes.fromhex("31c0" "8ed0" "bc007c") + REPLACED  # xor ax; mov ss; mov sp, 0x7c00

image, elf, out = sys.argv[1:]
data = bytearray(open(image, "rb").read())
syms = setup_symbols(elf)
entry = syms["rm_setup_entry"]
stub = (syms["_setup_code_end"] + 15) & ~15
end = stub + len(STUB) + 3
if data[entry:entry + 4] != REPLACED:
    sys.exit(f"rm_setup_entry does not start with {REPLACED.hex()}")
if end > syms["compat_record"] or any(data[stub:end]):
    sys.exit(f"no zero filler for the stub at {stub:#x}")
data[entry:entry + 4] = b"\xe9" + struct.pack("<h", stub - (entry + 3)) + b"\x90"
data[stub:end] = STUB + b"\xe9" + struct.pack("<h", entry + 4 - end)
open(out, "wb").write(data)
