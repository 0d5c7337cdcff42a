#!/usr/bin/env python3
"""Writes the PE image checksum into an executable's optional header.

The linker leaves the field zero; Kelvane verifies its own image against it
at start-up."""
import struct
import sys


def pe_checksum(data):
    """The image checksum of data whose checksum field is zero."""
    total = 0
    padded = data + (b"\0" if len(data) % 2 else b"")
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def main(path):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe_offset:pe_offset + 4] != b"PE\0\0":
        sys.exit(f"{path}: not a PE image")
    checksum_offset = pe_offset + 4 + 20 + 64
    struct.pack_into("<I", data, checksum_offset, 0)
    struct.pack_into("<I", data, checksum_offset, pe_checksum(bytes(data)))
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
