#!/usr/bin/env python3
"""Writes the seed corpora: entry streams for fuzz_records, frames with read scripts for fuzz_reader.
With --stub STUB.exe it writes only the inputs of fuzz_stub, around that stub; with --frames PACKER
only those of fuzz_table and fuzz_parallel, tables and blocks the packer makes.

The frames are made with the zstd command on a pipe, so, like the block as built, they declare no
content size; some also ask for the 2^27-byte window of that block.
"""
import os
import struct
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def record(name, content, crc=None):
    units = name.encode("utf-16-le") + b"\0\0"
    if crc is None:
        crc = zlib.crc32(content)
    return units + struct.pack("<QI", len(content), crc) + content


END = b"\0\0"


def crc_zero_content(prefix):
    """prefix and four bytes chosen so that the whole has a CRC-32 of 0 (CRC-32 is affine in them)."""
    base = zlib.crc32(prefix + b"\0\0\0\0")
    columns = [zlib.crc32(prefix + (1 << bit).to_bytes(4, "little")) ^ base for bit in range(32)]
    # Gaussian elimination over GF(2): find x with XOR of columns[bit] for set bits == base.
    rows = [(columns[bit], 1 << bit) for bit in range(32)]
    basis = {}
    for value, combo in rows:
        for top in sorted(basis, reverse=True):
            if value >> top & 1:
                value ^= basis[top][0]
                combo ^= basis[top][1]
        if value:
            basis[value.bit_length() - 1] = (value, combo)
    value, combo = base, 0
    for top in sorted(basis, reverse=True):
        if value >> top & 1:
            value ^= basis[top][0]
            combo ^= basis[top][1]
    content = prefix + combo.to_bytes(4, "little")
    assert value == 0 and zlib.crc32(content) == 0
    return content


def pattern(size, seed):
    # Compressible but not constant, so that a window boundary falls inside real blocks.
    return bytes((i * 7 + seed + (i >> 9)) & 0xFF for i in range(size))


def streams():
    yield "two-entries", record("app.exe", b"MZ" + pattern(300, 1)) + record("lib\\data.bin", pattern(900, 2)) + END
    yield "nested", (record("bin\\app", b"#!/bin/sh\n") + record("a\\b\\c\\d.txt", b"deep")
                     + record("a\\b\\e.txt", b"sibling") + record("a\\f.txt", b"upper") + END)
    yield "empty-content", (record("main", b"x") + record("empty-crc0", b"", 0)
                            + record("empty-crcff", b"", 0xFFFFFFFF) + END)
    yield "long-name", record("n" * 1023, b"longest name") + record("x\\" + "y" * 1021, b"") + END
    yield "rewrite", (record("main", b"first") + record("dir\\same", b"old")
                      + record("dir\\same", b"new content") + record("main", b"first", 1234) + END)
    yield "wrong-crc", record("main", pattern(70, 3), 0xDEADBEEF) + END
    yield "only-end", END
    yield "truncated", record("main", b"abc") + record("cut", pattern(50, 4))[:-10]
    yield "file-as-dir", record("main", b"m") + record("a", b"file") + record("a\\b", b"under a file") + END
    # The folder holds the "|": a file is written under a temporary name in its own folder.
    yield "full-disk", record("main", b"m") + record("full|disk\\data", pattern(3000, 5)) + END
    # Content whose CRC-32 is 0, stored as 0 (another builder) and as 1 (this packer): both match it.
    zero = crc_zero_content(b"crc zero")
    yield "crc-zero", record("main", zero, 0) + record("z", zero) + END
    # More directories than the memo holds: the later ones go to the system on every request.
    yield "memo-full", b"".join(record("%03x\\f" % i, b"", 0xFFFFFFFF) for i in range(1030)) + END
    # Chunks: exactly one, one and a byte; the third entry's content crosses the 131072-byte window.
    yield "chunks-and-window", (record("main", pattern(32768, 6)) + record("b\\one-more", pattern(32769, 7))
                                + record("b\\c\\cross", pattern(66000, 8)) + END + b"tail")


def frame(data, level=3, wlog=None):
    command = ["zstd", "-q", "-c", "-%d" % level, "--no-check"]
    if wlog:
        command.append("--zstd=wlog=%d" % wlog)
    return subprocess.run(command, input=data, stdout=subprocess.PIPE, check=True).stdout


def hand_frame(blocks):
    """A frame of raw (0) and RLE (1) blocks, no content size, a 1 MiB window."""
    out = struct.pack("<I", 0xFD2FB528) + bytes([0x00, 0x50])
    for index, (kind, body) in enumerate(blocks):
        last = 1 if index == len(blocks) - 1 else 0
        size, payload = (len(body), body) if kind == 0 else (body[0], bytes([body[1]]))
        out += struct.pack("<I", (size << 3) | (kind << 1) | last)[:3] + payload
    return out


def trailer(block_without):
    # Three zero bytes, then the number of bytes before the u64 (magic included), as the build does.
    return b"\0\0\0" + struct.pack("<Q", 3 + len(block_without) + 3)


def write(directory, name, data):
    path = os.path.join(HERE, "corpus", directory)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), "wb") as out:
        out.write(data)


def small_icon(png=False):
    """An icon file of one 4x4 image: a 32-bit bitmap with its mask, or a PNG signature and a stub."""
    if png:
        image = b"\x89PNG\r\n\x1a\n" + b"\0\0\0\rIHDR" + struct.pack(">II", 4, 4) + bytes(9)
    else:
        pixels = bytes(range(64)) + bytes(16)
        image = struct.pack("<IiiHHIIiiII", 40, 4, 8, 1, 32, 0, len(pixels), 0, 0, 0, 0) + pixels
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 4, 4, 0, 0, 1, 32, len(image), 22) + image


def stub_input(flags, icon, stub):
    """An input of fuzz_stub: flags, the icon's 16-bit length, the icon, the stub."""
    return bytes([flags]) + struct.pack("<H", len(icon)) + icon + stub


def stub_seeds(stub_path):
    """Inputs for fuzz_stub around a stub linked by mingw-w64 (the tests' pe_test_stub.exe)."""
    with open(stub_path, "rb") as f:
        stub = f.read()
    write("stub", "stub-keep-icon", stub_input(0x14, b"", stub))
    write("stub", "stub-bitmap-icon", stub_input(0x15, small_icon(), stub))
    write("stub", "stub-png-icon", stub_input(0x03, small_icon(png=True), stub))
    write("stub", "icon-only", stub_input(0x01, small_icon(), b""))


def frames_seeds(packer):
    """Inputs of fuzz_table and fuzz_parallel: a table's length (u32), the table, its block, made
    by the packer from small folders cut into several frames."""
    import shutil
    import tempfile
    folders = {
        "spread": {"app": b"MZ" + pattern(5000, 1), "lib\\a.bin": pattern(3000, 2), "lib\\b.bin": pattern(7000, 3)},
        "many-small": dict(("f%02d.txt" % i, pattern(200 + 37 * i, i)) for i in range(24)),
        "empty-files": {"main": b"#!/bin/sh\n" + pattern(2500, 4), "e1": b"", "d\\e2": b"", "z": pattern(4100, 5)},
        "copies": {"main": pattern(3000, 6), "c1": pattern(4096, 7), "c2": pattern(4096, 7), "c3": pattern(4096, 7)},
    }
    work = tempfile.mkdtemp(prefix="fuzz-seeds-")
    try:
        for label, files in folders.items():
            app = os.path.join(work, label)
            for name, content in files.items():
                path = os.path.join(app, *name.split("\\"))
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as out:
                    out.write(content)
            main_name = next(iter(files)).replace("\\", "/")
            for size in ("1K", "4K"):
                block = os.path.join(work, label + size + ".block")
                table = block + ".toc"
                subprocess.run([packer, "--quiet", "--level", "1", "--frame-size", size, "--main", main_name,
                                app, "-o", block], check=True)
                subprocess.run([packer, "--quiet", "--toc", block, "-o", table], check=True)
                with open(table, "rb") as f:
                    table_bytes = f.read()
                with open(block, "rb") as f:
                    block_bytes = f.read()
                seed = struct.pack("<I", len(table_bytes)) + table_bytes + block_bytes
                for target in ("table", "parallel"):
                    write(target, "%s-%s" % (label, size), seed)
    finally:
        shutil.rmtree(work)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--stub":
        stub_seeds(sys.argv[2])
        return 0
    if len(sys.argv) == 3 and sys.argv[1] == "--frames":
        frames_seeds(sys.argv[2])
        return 0
    all_streams = list(streams())
    for name, data in all_streams:
        write("records", name, data)
    # Read scripts (see fuzz_reader.cpp): codes, then their count as the last byte.
    scripts = {
        "": b"",
        "straddle": bytes([1 | (1 << 3), 2 | (16 << 3), 2 | (17 << 3), 3 | (16 << 3), 0, 6, 7 | (5 << 3)]),
        "big": bytes([4 | (31 << 3), 7 | (7 << 3), 5 | (3 << 3), 0, 2 | (15 << 3)]),
    }
    for name, data in all_streams:
        if name not in ("two-entries", "chunks-and-window", "truncated", "full-disk"):
            continue
        for wlog in ((None, 27) if name in ("two-entries", "chunks-and-window") else (None,)):
            body = frame(data, wlog=wlog)
            for script_name, script in scripts.items():
                tail = trailer(body) + script + (bytes([len(script)]) if script else b"")
                label = "%s-w%s%s" % (name, wlog or "d", "-" + script_name if script_name else "")
                write("reader", label, body + tail)
    # A frame whose last block straddles the window's end: the decoder consumes all input while the
    # window is exactly full and still holds the block's remaining bytes.
    write("reader", "exact-fill", hand_frame([(0, pattern(10, 9)), (1, (131072, 0x41))]) + b"\0" * 11)
    write("reader", "exact-fill-2", hand_frame([(1, (131072 - 3, 0x42)), (0, pattern(3 + 17, 10)),
                                                (1, (131072, 0x43))]) + b"\0" * 11)
    # Bytes after the frame that are asked for: a second frame, then garbage.
    write("reader", "two-frames", frame(b"first") + frame(b"second") + b"\x00")
    write("reader", "damaged", bytearray(frame(all_streams[0][1]))[:-5] + b"\xff\xff\xff\xff\x00")


if __name__ == "__main__":
    sys.exit(main())
