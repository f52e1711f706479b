#!/usr/bin/env python3
"""Writes the size and 32-bit FNV-1a hash of the given files laid end to end
as a build-info header: #define <NAME>_SIZE and #define <NAME>_FNV."""

import sys


def main(argv):
    name, out, files = argv[0], argv[1], argv[2:]
    h, size = 0x811c9dc5, 0
    for path in files:
        with open(path, "rb") as f:
            data = f.read()
        size += len(data)
        for b in data:
            h = ((h ^ b) * 0x01000193) & 0xffffffff
    with open(out, "w") as f:
        f.write(f"#define {name}_SIZE {size:#x}\n#define {name}_FNV {h:#x}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
