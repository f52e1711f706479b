#!/usr/bin/env python3
"""Writes the code of an object file that holds one function as raw bytes,
for assembly that includes them (.incbin) where no linked code of the right
width can be called.

Usage: raw_function.py OBJECT FUNCTION OUT

A raw copy keeps the bytes of .text and nothing else, so the object must be
that one function, at the start of .text, with no relocation, no other code
and no data: otherwise the tool fails and writes nothing.
"""
import os
import re
import subprocess
import sys


def run(*cmd):
    return subprocess.run(cmd, capture_output=True, text=True, check=True).stdout


def problems(obj, function):
    found = []
    if "There are no relocations in this file." not in run("readelf", "-r", obj):
        found.append("it needs relocations")
    # Sections that take room in memory other than .text must be empty.
    for line in run("readelf", "-S", "-W", obj).splitlines():
        m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]+)\s+\S+\s+(\S*)", line)
        if m and "A" in m.group(3) and m.group(1) != ".text" and int(m.group(2), 16):
            found.append(f"it has {m.group(1)} bytes")
    symbols = [line.split() for line in run("nm", "--defined-only", obj).splitlines()]
    code = [s for s in symbols if len(s) == 3 and s[1] in "Tt"]
    if [(int(s[0], 16), s[2]) for s in code] != [(0, function)]:
        found.append(f"its code is not just {function} at offset 0: {code}")
    return found


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    obj, function, out = argv
    found = problems(obj, function)
    if found:
        sys.exit(f"raw_function: {obj} cannot be taken as raw code: " + "; ".join(found))
    tmp = out + ".tmp"
    subprocess.run(["objcopy", "-O", "binary", "-j", ".text", obj, tmp], check=True)
    os.replace(tmp, out)


if __name__ == "__main__":
    main(sys.argv[1:])
