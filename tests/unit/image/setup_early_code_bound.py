#!/usr/bin/env python3
"""The real-mode link keeps the code that runs before the setup signature
check inside the five sectors every loader loads: the same link with N bytes
more of that code is refused for it once the code ends one byte past 0xa00,
and not while it ends at 0xa00. (Those bytes leave no room for the rest of
the setup code before the .compat record, so the link fails either way; what
matters is whether it fails for the early code.)

usage: setup_early_code_bound.py CC NM LINK_SCRIPT SCRATCH_DIR
  LINK_SCRIPT links the real-mode part with one extra object ($1) into $2.
"""
import os
import shutil
import subprocess
import sys

ALWAYS_LOADED_END = 5 * 512  # the boot sector and the four setup sectors after it
MESSAGE = "the code before the setup signature check must lie in the first five sectors"


def link(cc, script, scratch, pad):
    # Kept though nothing refers to it, and placed last of that code: the
    # bytes lengthen the code by exactly their number.
    src, obj, elf = (os.path.join(scratch, f"pad{pad}{ext}") for ext in (".S", ".o", ".elf"))
    with open(src, "w") as f:
        f.write(f'.section .rodata.rm_no_signature_text,"aR"\n.fill {pad},1,0\n')
    subprocess.run([cc, "-m16", "-c", src, "-o", obj], check=True)
    r = subprocess.run(["sh", script, obj, elf], capture_output=True, text=True)
    return r, elf


def early_end(nm, elf):
    for line in subprocess.run([nm, elf], capture_output=True, text=True, check=True).stdout.split("\n"):
        fields = line.split()
        if len(fields) == 3 and fields[2] == "_setup_early_end":
            return int(fields[0], 16)
    sys.exit(f"{elf} has no _setup_early_end")


def main():
    cc, nm, script, scratch = sys.argv[1:5]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    r, elf = link(cc, script, scratch, 0)
    if r.returncode != 0:
        sys.exit(f"the real-mode link fails as it is:\n{r.stderr}")
    room = ALWAYS_LOADED_END - early_end(nm, elf)

    failures = []
    r, _ = link(cc, script, scratch, room)
    if MESSAGE in r.stderr:
        failures.append(f"code ending at {ALWAYS_LOADED_END:#x} refused:\n{r.stderr}")
    r, _ = link(cc, script, scratch, room + 1)
    if r.returncode == 0 or MESSAGE not in r.stderr:
        failures.append(f"code ending at {ALWAYS_LOADED_END + 1:#x} not refused for it:\n{r.stderr}")
    shutil.rmtree(scratch)
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
