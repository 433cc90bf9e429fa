#!/usr/bin/env python3
"""Writes a ready block the way a user's own tooling might, without launcher-pack: the entry
stream assembled here, compressed by the zstd program, framed by the magic and the trailer.

    make_ready_block.py OUTPUT
"""
import struct
import subprocess
import sys
import zlib

entries = [
    ("tool.exe", b"MZ" + bytes(range(256)) * 40),
    ("lib\\sub dir\\data.bin", b"\x00\x01" * 5000),
    ("empty.txt", b""),
    ("caf\u00e9\\\u00fcber.txt", "non-ASCII names pass through\n".encode()),
]
stream = bytearray()
for name, content in entries:
    crc = zlib.crc32(content) or 1  # content whose CRC-32 is 0 is stored as 1
    stream += name.encode("utf-16-le") + b"\x00\x00"
    stream += struct.pack("<QI", len(content), crc) + content
stream += b"\x00\x00"
frame = subprocess.run(["zstd", "-q", "-c", "-19", "--no-check"], input=bytes(stream), check=True,
                       stdout=subprocess.PIPE).stdout
block = b"ZQV" + frame + b"\x00\x00\x00"
block += struct.pack("<Q", len(block))  # the count of the bytes before these 8
with open(sys.argv[1], "wb") as out:
    out.write(block)
