#!/usr/bin/env python3
"""The payload follows the core's content, not its file time: a tree built
with a user's core, then the core file replaced by another core whose file
time is older than the payload's, must make the payload of the new core.

usage: payload_follows_core.py CMAKE NINJA SOURCE_DIR MKRELOCS MKPAYLOAD CORE SCRATCH
"""
import os
import shutil
import struct
import subprocess
import sys


def last_segment_byte(core):
    """File offset of the last file-backed byte of the first load segment
    that has some: the stripped core in the payload keeps it as it is."""
    phoff, = struct.unpack_from("<Q", core, 0x20)
    phnum, = struct.unpack_from("<H", core, 0x38)
    for i in range(phnum):
        p_type, _, offset, _, _, filesz = struct.unpack_from("<IIQQQQ", core, phoff + 56 * i)
        if p_type == 1 and filesz > 0x100:
            return offset + filesz - 1
    sys.exit("the core has no load segment with file bytes")


def main():
    cmake, ninja, source, mkrelocs, mkpayload, core_path, scratch = sys.argv[1:8]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    core_file = os.path.join(scratch, "core.elf")
    build = os.path.join(scratch, "build")
    unpacked = os.path.join(build, "payload", "payload.unpacked")

    first = open(core_path, "rb").read()
    at = last_segment_byte(first)
    second = bytearray(first)
    second[at] ^= 0xff

    def run(*cmd):
        r = subprocess.run(cmd, capture_output=True, text=True)
        if r.returncode != 0:
            sys.exit(f"{' '.join(cmd)} failed:\n{r.stdout}{r.stderr}")
        return r.stdout

    def build_and_read():
        print(run(ninja, "-C", build, "payload").strip())
        return open(unpacked, "rb").read()

    with open(core_file, "wb") as f:
        f.write(first)
    run(cmake, "-S", os.path.join(source, "tests", "unit", "image", "payload_tree"), "-B", build,
        "-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={ninja}", f"-DBOOTIMAGE_SOURCE_DIR={source}",
        f"-DMKRELOCS={mkrelocs}", f"-DMKPAYLOAD={mkpayload}", f"-DBOOTIMAGE_CORE_ELF={core_file}")
    if build_and_read()[at] != first[at]:
        sys.exit("the first build's payload does not carry the first core")

    # Another core, copied in with a file time older than every output.
    with open(core_file, "wb") as f:
        f.write(second)
    past = os.stat(unpacked).st_mtime - 3600
    os.utime(core_file, (past, past))
    if build_and_read()[at] != second[at]:
        sys.exit("after the core file was replaced by an older one, the payload still "
                 "carries the core it replaced")
    shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
