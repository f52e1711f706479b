#!/usr/bin/env python3
"""Writes a copy of a boot image with one byte of its zstd payload changed,
in the middle of the frame, past its header and before its size trailer.

  corrupt_payload.py IMAGE OUT
"""

import struct
import sys

SETUP_SECTS = 0x1f1
PAYLOAD_OFFSET = 0x248
PAYLOAD_LENGTH = 0x24c
ZSTD_MAGIC = 0xfd2fb528


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    data = bytearray(open(argv[0], "rb").read())
    pm_start = (data[SETUP_SECTS] + 1) * 512
    payload = pm_start + struct.unpack_from("<I", data, PAYLOAD_OFFSET)[0]
    length = struct.unpack_from("<I", data, PAYLOAD_LENGTH)[0]
    if struct.unpack_from("<I", data, payload)[0] != ZSTD_MAGIC or length < 64:
        print(f"corrupt_payload: no zstd frame at {payload:#x}", file=sys.stderr)
        return 1
    data[payload + length // 2] ^= 0x5a
    with open(argv[1], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
