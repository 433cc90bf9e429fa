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


def version_node(key, value=b"", children=(), text=False):
    """One VS_VERSIONINFO node: lengths, type, key, value and children, each 4-aligned."""
    head = key.encode("utf-16-le") + b"\0\0"
    body = head + bytes((-(6 + len(head))) % 4) + value
    body += bytes((-(6 + len(body))) % 4)
    for child in children:
        body += child + bytes((-len(child)) % 4)
    value_length = len(value) // 2 if text else len(value)
    return struct.pack("<HHH", 6 + len(body), value_length, 1 if text else 0) + body


def version_info(company, product, description, numbers):
    text = lambda key, value: version_node(key, value.encode("utf-16-le") + b"\0\0", text=True)
    high, low = numbers[0] << 16 | numbers[1], numbers[2] << 16 | numbers[3]
    fixed = struct.pack("<13I", 0xFEEF04BD, 0x10000, high, low, high, low, 0x3F, 0, 4, 1, 0, 0, 0)
    strings = [text(k, v) for k, v in (("CompanyName", company), ("ProductName", product),
                                       ("FileDescription", description)) if v is not None]
    table = version_node("040904B0", children=strings)
    return version_node("VS_VERSION_INFO", fixed, [version_node("StringFileInfo", children=[table], text=True)])


def resource_section(items, rva):
    """A resource section at rva for items (type, name, language, data); a type or name is a number
    or a string, named entries first in each directory, as a resource compiler writes them."""
    tree = {}
    for type_id, name, language, data in items:
        tree.setdefault(type_id, {}).setdefault(name, {})[language] = data
    order = lambda keys: sorted((k for k in keys if isinstance(k, str))) + sorted(k for k in keys if isinstance(k, int))
    directories, strings, datas = [], {}, []
    def directory(entries):  # entries: [(key, child)], child a directory index or ("data", index)
        directories.append(entries)
        return len(directories) - 1
    def build(level, node):
        entries = []
        for key in order(node):
            if level == 2:
                datas.append(node[key])
                entries.append((key, ("data", len(datas) - 1)))
            else:
                entries.append((key, build(level + 1, node[key])))
        return directory(entries)
    root = build(0, tree)
    # Offsets: directories (root first), data entries, strings, then the data.
    offsets, at = {}, 0
    for index in [root] + [i for i in range(len(directories)) if i != root]:
        offsets[index] = at
        at += 16 + 8 * len(directories[index])
    data_entries = at
    at += 16 * len(datas)
    for entries in directories:
        for key, _ in entries:
            if isinstance(key, str) and key not in strings:
                strings[key] = at
                at += 2 + 2 * len(key)
    at = (at + 3) & ~3
    data_at = []
    for data in datas:
        data_at.append(at)
        at = (at + len(data) + 3) & ~3
    out = bytearray(at)
    for index, entries in enumerate(directories):
        named = sum(1 for key, _ in entries if isinstance(key, str))
        struct.pack_into("<IIHHHH", out, offsets[index], 0, 0, 0, 0, named, len(entries) - named)
        for k, (key, child) in enumerate(entries):
            field = 0x80000000 | strings[key] if isinstance(key, str) else key
            target = data_entries + 16 * child[1] if isinstance(child, tuple) else 0x80000000 | offsets[child]
            struct.pack_into("<II", out, offsets[index] + 16 + 8 * k, field, target)
    for key, offset in strings.items():
        struct.pack_into("<H", out, offset, len(key))
        out[offset + 2:offset + 2 + 2 * len(key)] = key.encode("utf-16-le")
    for i, data in enumerate(datas):
        struct.pack_into("<IIII", out, data_entries + 16 * i, rva + data_at[i], len(data), 0, 0)
        out[data_at[i]:data_at[i] + len(data)] = data
    return bytes(out)


def program(items):
    """A PE32+ program: headers, a .text section and a .rsrc section holding items."""
    rva, offset = 0x2000, 0x600
    resources = resource_section(items, rva)
    raw = (len(resources) + 0x1FF) & ~0x1FF
    headers = bytearray(0x400)
    headers[0:2] = b"MZ"
    struct.pack_into("<I", headers, 0x3C, 0x40)
    headers[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", headers, 0x44, 0x8664, 2, 0, 0, 0, 240, 0x22)
    optional = 0x58
    struct.pack_into("<H", headers, optional, 0x20B)
    struct.pack_into("<I", headers, optional + 16, 0x1000)
    struct.pack_into("<II", headers, optional + 32, 0x1000, 0x200)
    struct.pack_into("<II", headers, optional + 56, rva + ((len(resources) + 0xFFF) & ~0xFFF), 0x400)
    struct.pack_into("<H", headers, optional + 68, 3)
    struct.pack_into("<I", headers, optional + 108, 16)
    struct.pack_into("<II", headers, optional + 112 + 16, rva, len(resources))
    table = optional + 240
    headers[table:table + 8] = b".text\0\0\0"
    struct.pack_into("<IIII", headers, table + 8, 0x200, 0x1000, 0x200, 0x400)
    struct.pack_into("<I", headers, table + 36, 0x60000020)
    headers[table + 40:table + 48] = b".rsrc\0\0\0"
    struct.pack_into("<IIII", headers, table + 48, len(resources), rva, raw, offset)
    struct.pack_into("<I", headers, table + 76, 0x40000040)
    return bytes(headers) + b"\xC3" * 0x200 + resources + bytes(raw - len(resources))


def defaults_seeds():
    """Inputs for fuzz_defaults: programs whose version texts and icons the packer reads."""
    icon = small_icon()[22:]
    png = small_icon(png=True)[22:]
    group = lambda ids, size: struct.pack("<HHH", 0, 1, len(ids)) + b"".join(
        struct.pack("<BBBBHHIH", 4, 4, 0, 0, 1, 32, size, i) for i in ids)
    version = version_info("Seed Co", "Seed", "Seed program", (1, 2, 3, 4))
    manifest = b"<assembly xmlns='urn:schemas-microsoft-com:asm.v1' manifestVersion='1.0'/>"
    write("defaults", "version-and-icon", program([(16, 1, 0x409, version), (3, 1, 0x409, icon),
                                                   (14, 1, 0x409, group([1], len(icon))), (24, 1, 0x409, manifest)]))
    write("defaults", "description-only", program([(16, 1, 0x409, version_info(None, None, "Described", (0, 0, 0, 1)))]))
    write("defaults", "no-resources", program([]))
    # Named types and names, as resource compilers write user resources and named groups.
    write("defaults", "named-entries", program([(16, "VERSION", 0x407, version), ("MYDATA", "CONFIG", 0x409, b"x" * 40),
                                                (3, 7, 0x409, png), (3, 8, 0x407, icon),
                                                (14, "MAINICON", 0x409, group([7, 7, 7], len(png))),
                                                (14, 2, 0x409, group([8], len(icon)))]))
    # One icon named by many entries of one group, as a crafted program names it: within the
    # reading budget, and past it (9000 times 16 KiB).
    write("defaults", "one-icon-many-times", program([(3, 1, 0x409, icon), (14, 1, 0x409, group([1] * 600, len(icon)))]))
    large = icon + bytes(16384 - len(icon))
    write("defaults", "one-icon-past-the-budget",
          program([(3, 1, 0x409, large), (14, 1, 0x409, group([1] * 9000, len(large)))]))
    # One name of 32767 units shared by 1100 types: 70 MB of copies from a 130 KB file.
    write("defaults", "one-name-past-the-budget", program([("N" * 32767, i, 0x409, b"d") for i in range(1, 1101)]))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--stub":
        stub_seeds(sys.argv[2])
        return 0
    if len(sys.argv) == 3 and sys.argv[1] == "--frames":
        frames_seeds(sys.argv[2])
        return 0
    defaults_seeds()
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
