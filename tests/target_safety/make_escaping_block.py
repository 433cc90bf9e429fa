#!/usr/bin/env python3
"""Writes a block whose second entry is named to leave the target folder ("..\\escaped.txt"), as a
block made by other tooling might be; the launcher must refuse it before writing anything for it.

    make_escaping_block.py OUTPUT
"""
import struct
import subprocess
import sys
import zlib

entries = [
    ("first.txt", b"written before the bad name is read\n"),
    ("..\\escaped.txt", b"must never be written\n"),
    ("after.txt", b"never reached\n"),
]
stream = bytearray()
for name, content in entries:
    stream += name.encode("utf-16-le") + b"\x00\x00"
    stream += struct.pack("<QI", len(content), zlib.crc32(content) or 1) + content
stream += b"\x00\x00"
frame = subprocess.run(["zstd", "-q", "-c", "-19", "--no-check"], input=bytes(stream), check=True,
                       stdout=subprocess.PIPE).stdout
block = b"ZQV" + frame + b"\x00\x00\x00"
block += struct.pack("<Q", len(block))
with open(sys.argv[1], "wb") as out:
    out.write(block)
