#!/usr/bin/env python3
"""Writes a copy of a boot image whose payload begins with a frame of an old
zstd format (v0.5, v0.6 or v0.7; one raw block) instead of the standard
frame. The zstd tool must decode that frame to its content first, so the
frame is known to be one that a decoder of the old format accepts.

  legacy_payload.py VERSION IMAGE OUT ZSTD_TOOL
"""

import struct
import subprocess
import sys

SETUP_SECTS = 0x1f1
PAYLOAD_OFFSET = 0x248
PAYLOAD_LENGTH = 0x24c
CONTENT = b"a frame of an old format\n"
# Frame header after the magic: a window byte (v0.5, v0.6), or a descriptor
# and a window byte (v0.7).
HEADERS = {5: b"\x00", 6: b"\x00", 7: b"\x00\x00"}


def legacy_frame(version):
    n = len(CONTENT)
    raw_block = bytes([0x40 | (n >> 16), (n >> 8) & 0xff, n & 0xff]) + CONTENT
    end_block = b"\xc0\x00\x00"
    return struct.pack("<I", 0xfd2fb520 + version) + HEADERS[version] + raw_block + end_block


def main(argv):
    if len(argv) != 4 or int(argv[0]) not in HEADERS:
        print(__doc__, file=sys.stderr)
        return 2
    frame = legacy_frame(int(argv[0]))
    decoded = subprocess.run([argv[3], "-d", "-q", "-c"], input=frame, capture_output=True)
    if decoded.returncode != 0 or decoded.stdout != CONTENT:
        print(f"legacy_payload: the zstd tool does not decode the v0.{argv[0]} frame: "
              f"{decoded.stderr.decode(errors='replace')}", file=sys.stderr)
        return 1
    data = bytearray(open(argv[1], "rb").read())
    pm_start = (data[SETUP_SECTS] + 1) * 512
    payload = pm_start + struct.unpack_from("<I", data, PAYLOAD_OFFSET)[0]
    length = struct.unpack_from("<I", data, PAYLOAD_LENGTH)[0]
    if length < len(frame) + 4:
        print("legacy_payload: the payload is too short for the frame", file=sys.stderr)
        return 1
    data[payload:payload + len(frame)] = frame
    with open(argv[2], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
