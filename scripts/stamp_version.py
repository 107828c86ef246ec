#!/usr/bin/env python3
"""Writes a product version into the version block of built Windows programs, in place:
the fixed file and product versions (what file-version rules compare) and the "FileVersion" and
"ProductVersion" texts (what a file's properties show).

    python3 scripts/stamp_version.py X.Y.Z FILE...

The build gives those texts room to spare ("1.0.0.0 (unpackaged build)", cmake/version_info.rc.in):
the new text takes their place and the rest of the room is zeros, so nothing in the file moves.
Exit code 1, with one line, for a file without such a block or without room."""
import re
import struct
import sys

FIXED_SIGNATURE = struct.pack("<I", 0xFEEF04BD)
BLOCK_KEY = "VS_VERSION_INFO\0".encode("utf-16-le")
TEXT_KEYS = ("FileVersion", "ProductVersion")


def align4(offset):
    return (offset + 3) & ~3


def stamp(data, version):
    major, minor, build = version
    key_at = data.find(BLOCK_KEY)
    if key_at < 6:
        raise ValueError("no version block")
    block_at = key_at - 6
    block_end = block_at + struct.unpack_from("<H", data, block_at)[0]
    fixed_at = data.find(FIXED_SIGNATURE, key_at, block_end)
    if fixed_at < 0:
        raise ValueError("no fixed version in the version block")
    # dwFileVersionMS, dwFileVersionLS, dwProductVersionMS, dwProductVersionLS
    high, low = (major << 16) | minor, build << 16
    struct.pack_into("<IIII", data, fixed_at + 8, high, low, high, low)
    text = f"{major}.{minor}.{build}.0"
    for name in TEXT_KEYS:
        key = (name + "\0").encode("utf-16-le")
        at = data.find(key, fixed_at, block_end)
        if at < 0:
            raise ValueError(f"no {name} in the version block")
        header = at - 6  # wLength, wValueLength (in characters, with the terminator), wType
        _, room, kind = struct.unpack_from("<HHH", data, header)
        if kind != 1 or len(text) + 1 > room:
            raise ValueError(f"{name} has no room for {text}")
        value_at = align4(at + len(key))
        # The room stays the value's (zeros after the terminator, as a resource compiler writes
        # for "...\0"), so that a file can be stamped again.
        data[value_at:value_at + 2 * room] = (text + "\0").encode("utf-16-le").ljust(2 * room, b"\0")


def main(argv):
    if len(argv) < 3 or not re.fullmatch(r"\d+\.\d+\.\d+", argv[1]):
        print("usage: stamp_version.py X.Y.Z FILE...", file=sys.stderr)
        return 2
    version = tuple(int(part) for part in argv[1].split("."))
    if version[0] > 255 or version[1] > 255 or version[2] > 65535:
        print(f"stamp_version.py: {argv[1]} is beyond 255.255.65535", file=sys.stderr)
        return 2
    for path in argv[2:]:
        with open(path, "rb") as f:
            data = bytearray(f.read())
        try:
            stamp(data, version)
        except ValueError as e:
            print(f"stamp_version.py: {path}: {e}", file=sys.stderr)
            return 1
        with open(path, "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
