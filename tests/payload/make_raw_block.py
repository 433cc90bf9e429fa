#!/usr/bin/env python3
"""Writes a block whose frames store the entry stream uncompressed (raw Zstandard blocks, no
checksum), so every byte of a record lies at a known place, and beside it the list of those
places, one "<what> <offset in the block>" a line, for the damage tests.

    make_raw_block.py STAGE MAIN FRAMES OUTPUT

STAGE is the application folder, MAIN its program (packed first), FRAMES the number of frames
(each declares its content size, so a table lists them when there are two or more).
"""
import os
import struct
import sys
import zlib

RAW_BLOCK_MAX = 1 << 17


def entries_of(stage, main):
    names = []
    for folder, _, files in os.walk(stage):
        for name in files:
            relative = os.path.relpath(os.path.join(folder, name), stage).replace(os.sep, "\\")
            if relative != main:
                names.append(relative)
    # The main program first, the rest in the order of their UTF-16 units, as the packer orders them.
    names.sort(key=lambda n: n.encode("utf-16-le"))
    return [main] + names


def main():
    stage, main_name, frame_count, output = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    stream = bytearray()
    places = []  # (what, offset in the stream)
    for index, name in enumerate(entries_of(stage, main_name)):
        with open(os.path.join(stage, name.replace("\\", os.sep)), "rb") as f:
            content = f.read()
        encoded = name.encode("utf-16-le")
        label = "record %d" % index
        places.append((label + " name, first unit", len(stream)))
        places.append((label + " name, last unit", len(stream) + len(encoded) - 2))
        stream += encoded + b"\0\0"
        places.append((label + " size, low byte", len(stream)))
        places.append((label + " size, high byte", len(stream) + 7))
        places.append((label + " CRC-32", len(stream) + 8))
        stream += struct.pack("<QI", len(content), zlib.crc32(content) or 1)
        if content:
            places.append((label + " content, first byte", len(stream)))
            places.append((label + " content, middle byte", len(stream) + len(content) // 2))
            places.append((label + " content, last byte", len(stream) + len(content) - 1))
        stream += content
    places.append(("end record", len(stream)))
    stream += b"\0\0"

    block = bytearray(b"ZQV")
    block_places = [("block magic", 0)]
    stream_to_block = []  # (stream start, block start) of each raw block's content
    cut = (len(stream) + frame_count - 1) // frame_count
    for f in range(frame_count):
        content = stream[f * cut:(f + 1) * cut]
        label = "frame %d" % f
        block_places.append((label + " magic", len(block)))
        # Single segment, an 8-byte content size, no checksum, no dictionary.
        block += struct.pack("<IB", 0xFD2FB528, 0xE0)
        block_places.append((label + " descriptor", len(block) - 1))
        block_places.append((label + " content size", len(block)))
        block += struct.pack("<Q", len(content))
        for start in range(0, len(content), RAW_BLOCK_MAX):
            piece = content[start:start + RAW_BLOCK_MAX]
            last = start + RAW_BLOCK_MAX >= len(content)
            if start == 0:
                block_places.append((label + " first block header", len(block)))
            block += struct.pack("<I", (len(piece) << 3) | (1 if last else 0))[:3]
            stream_to_block.append((f * cut + start, len(block)))
            block += piece
    block_places.append(("block trailer, zero byte", len(block)))
    block += b"\0\0\0"
    block_places.append(("block trailer, length", len(block)))
    block += struct.pack("<Q", len(block))

    def block_offset(stream_offset):
        for stream_start, block_start in reversed(stream_to_block):
            if stream_start <= stream_offset:
                return block_start + stream_offset - stream_start
        raise ValueError(stream_offset)

    with open(output, "wb") as out:
        out.write(block)
    with open(output + ".places", "w") as out:
        for what, at in block_places + [(what, block_offset(at)) for what, at in places]:
            out.write("%s\t%d\n" % (what, at))


if __name__ == "__main__":
    main()
