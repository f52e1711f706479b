#!/usr/bin/env python3
"""An image whose setup signature word is cleared, as if the loader had not
loaded every setup sector. Usage: break_setup_sig.py IMAGE SETUP_ELF OUT"""
import subprocess
import sys

image, elf, out = sys.argv[1:]
data = bytearray(open(image, "rb").read())
syms = subprocess.run(["nm", elf], capture_output=True, text=True, check=True).stdout
at = next(int(f[0], 16) for f in (l.split() for l in syms.splitlines())
          if len(f) == 3 and f[2] == "setup_sig")
if data[at:at + 4] != (0x5a5aaa55).to_bytes(4, "little"):
    sys.exit(f"no setup signature at {at:#x}")
data[at:at + 4] = bytes(4)
open(out, "wb").write(data)
