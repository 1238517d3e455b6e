#!/usr/bin/env python3
"""Writes the generated seeds of the fuzz corpora (fuzz/corpus/<target>/gen_*).

Small, valid files of every kind and variant each parser accepts, so that the
fuzzer starts from inputs that reach deep into every decoder. Standard library
only; the output is deterministic, so rerunning it changes nothing.
"""
import os
import struct
import sys
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def write(target, name, data):
    d = os.path.join(ROOT, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "gen_" + name), "wb") as f:
        f.write(data)


def pattern(n, seed=1):
    out, x = bytearray(), seed
    for _ in range(n):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(x >> 16 & 0xFF)
    return bytes(out)


# BMP: 14-byte file header, 40-byte info header, palette, pixel rows (bottom first).
def bmp(width, height, bits, compression=0, pixels=b""):
    palette = b""
    if bits <= 8:
        palette = b"".join(struct.pack("<BBBB", i * 7 & 255, i * 13 & 255, i * 29 & 255, 0)
                           for i in range(1 << bits))
    offset = 54 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, len(pixels),
                       2835, 2835, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return head + info + palette + pixels


# Any information header: the OS/2 1.x one has 16-bit sizes and 3-byte
# palette entries; masks sit inside headers of 52 bytes and more (not the
# 64-byte OS/2 one) and after the 40-byte one.
def bmp_header(size, width, height, bits, compression, pixels, masks=(0, 0, 0, 0), colours=0):
    if size == 12:
        info = struct.pack("<IHHHH", 12, width, height, 1, bits)
    else:
        info = struct.pack("<IiiHH", size, width, height, 1, bits)
    if size >= 40:
        info += struct.pack("<IIiiII", compression, len(pixels), 2835, 2835, colours, 0)
        if size != 64:
            info += struct.pack("<IIII", *masks)[:size - 40]
    info = info[:size].ljust(size, b"\0")
    if size == 40 and compression in (3, 6):
        info += struct.pack("<IIII", *masks)[:16 if compression == 6 else 12]
    palette = b""
    if bits <= 8:
        entries = colours or (1 << bits)
        entry = 3 if size == 12 else 4
        palette = b"".join(struct.pack("<BBBB", i * 7 & 255, i * 13 & 255, i * 29 & 255, 0)[:entry]
                           for i in range(entries))
    offset = 14 + len(info) + len(palette)
    head = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return head + info + palette + pixels


def bmp_rows(width, height, bits):
    stride = ((width * bits + 31) // 32) * 4
    return pattern(stride * height, bits)


def bmp_seeds():
    for bits in (1, 4, 8, 24, 32):
        write("fuzz_bmp", "%dbit.bmp" % bits, bmp(5, 3, bits, 0, bmp_rows(5, 3, bits)))
    # RLE8: a run, an absolute run, a delta, end of line, end of bitmap.
    rle8 = bytes([3, 1, 0, 3, 2, 3, 4, 0, 0, 0, 0, 2, 1, 0, 5, 7, 0, 1])
    write("fuzz_bmp", "rle8.bmp", bmp(6, 3, 8, 1, rle8))
    rle4 = bytes([4, 0x12, 0, 3, 0x34, 0x50, 0, 0, 5, 0x67, 0, 1])
    write("fuzz_bmp", "rle4.bmp", bmp(6, 2, 4, 2, rle4))
    write("fuzz_bmp", "topdown.bmp", bmp(4, -2, 24, 0, bmp_rows(4, 2, 24)))
    write("fuzz_bmp", "16bit555.bmp", bmp(5, 3, 16, 0, bmp_rows(5, 3, 16)))
    # Other information headers: OS/2 1.x (12 bytes, 3-byte palette entries),
    # OS/2 2.x (16 and 64), V2 (52), V3 (56), V4 (108) and V5 (124).
    for size in (12, 16, 64, 52, 56, 108, 124):
        write("fuzz_bmp", "header%d_8bit.bmp" % size,
              bmp_header(size, 5, 3, 8, 0, bmp_rows(5, 3, 8), colours=12))
    write("fuzz_bmp", "header12_24bit.bmp", bmp_header(12, 5, 3, 24, 0, bmp_rows(5, 3, 24)))
    # Bit fields: after a 40-byte header (three masks, or four with
    # compression 6) and inside the V2 to V5 headers.
    fields = [
        ("40_565", 40, 16, 3, (0xF800, 0x07E0, 0x001F, 0), 3),
        ("40_abf8888", 40, 32, 6, (0xFF0000, 0xFF00, 0xFF, 0xFF000000), -2),
        ("52_rgb32", 52, 32, 3, (0xFF000000, 0xFF00, 0xFF, 0), 3),
        ("56_rgba32", 56, 32, 3, (0xFF000000, 0xFF00, 0xFF, 0xFF0000), 3),
        ("108_argb8888", 108, 32, 3, (0xFF0000, 0xFF00, 0xFF, 0xFF000000), -3),
        ("124_1555", 124, 16, 3, (0x7C00, 0x03E0, 0x001F, 0x8000), -3),
        ("124_4444", 124, 16, 3, (0x0F00, 0x00F0, 0x000F, 0xF000), 3),
        ("124_2101010", 124, 32, 3, (0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000), 3),
    ]
    for name, size, bits, compression, masks, height in fields:
        write("fuzz_bmp", "fields%s.bmp" % name,
              bmp_header(size, 5, height, bits, compression, bmp_rows(5, abs(height), bits), masks))


# TGA: 18-byte header, id, colour map, pixels; descriptor bit 5 = top-left origin.
def tga(kind, width, height, depth, pixels, cmap=b"", cmap_len=0, cmap_depth=0, desc=0, ident=b""):
    head = struct.pack("<BBBHHBHHHHBB", len(ident), 1 if cmap_len else 0, kind, 0, cmap_len,
                       cmap_depth, 0, 0, width, height, depth, desc)
    return head + ident + cmap + pixels


def tga_rle(pixel_bytes, count, size):
    out, left, i = bytearray(), count, 0
    while left:
        n = min(left, 3)
        if i % 2 == 0:
            out.append(0x80 | (n - 1))
            out += pattern(size, i + 2)
        else:
            out.append(n - 1)
            out += pattern(size * n, i + 2)
        left -= n
        i += 1
    return bytes(out)


def tga_seeds():
    w, h = 4, 3
    for depth in (15, 16, 24, 32):
        size = (depth + 7) // 8
        write("fuzz_tga", "true%d.tga" % depth, tga(2, w, h, depth, pattern(w * h * size, depth),
                                                     desc=8 if depth == 32 else 0))
        write("fuzz_tga", "rle%d.tga" % depth, tga(10, w, h, depth, tga_rle(size, w * h, size),
                                                    desc=0x20))
    write("fuzz_tga", "grey.tga", tga(3, w, h, 8, pattern(w * h, 3), ident=b"seed"))
    write("fuzz_tga", "grey_rle.tga", tga(11, w, h, 8, tga_rle(1, w * h, 1)))
    cmap = pattern(16 * 3, 9)
    write("fuzz_tga", "mapped.tga", tga(1, w, h, 8, bytes(i % 16 for i in range(w * h)), cmap, 16, 24))
    write("fuzz_tga", "mapped_rle.tga", tga(9, w, h, 8, bytes([0x82, 5, 0x01, 7, 9] * 4), cmap, 16, 24))
    # The pixel depth decides the reading in every image type.
    for depth in (16, 24, 32):
        size = (depth + 7) // 8
        write("fuzz_tga", "mapped%d.tga" % depth, tga(1, w, h, depth, pattern(w * h * size, depth), cmap, 16, 24))
        write("fuzz_tga", "grey%d.tga" % depth, tga(3, w, h, depth, pattern(w * h * size, depth + 1)))
    write("fuzz_tga", "mapped_rle32.tga", tga(9, w, h, 32, tga_rle(4, w * h, 4), cmap, 16, 24))
    write("fuzz_tga", "true8.tga", tga(2, w, h, 8, pattern(w * h, 5)))
    write("fuzz_tga", "grey_rle32_1x1.tga", tga(11, 1, 1, 32, bytes([0, 1, 2, 3, 4])))


# DDS: "DDS ", 124-byte header (pixel format at 76), then the levels.
def dds(width, height, pixel_flags, fourcc=b"\0\0\0\0", bits=0, masks=(0, 0, 0, 0), mips=1,
        caps2=0, data=b"", pitch=0):
    flags = 0x1 | 0x2 | 0x4 | 0x1000 | (0x20000 if mips > 1 else 0)
    caps1 = 0x1000 | (0x8 | 0x400000 if mips > 1 or caps2 else 0)
    header = struct.pack("<IIIIIII44x", 124, flags, height, width, pitch, 0, mips)
    pf = struct.pack("<II4sIIIII", 32, pixel_flags, fourcc, bits, *masks)
    header += pf + struct.pack("<IIII4x", caps1, caps2, 0, 0)
    assert len(header) == 124
    return b"DDS " + header + data


def dxt_size(w, h, block, mips):
    total = 0
    for _ in range(mips):
        total += max(1, (w + 3) // 4) * max(1, (h + 3) // 4) * block
        w, h = max(1, w // 2), max(1, h // 2)
    return total


def dds_seeds():
    for name, block in ((b"DXT1", 8), (b"DXT3", 16), (b"DXT5", 16)):
        n = dxt_size(8, 8, block, 4)
        write("fuzz_dds", "%s.dds" % name.decode().lower(),
              dds(8, 8, 0x4, name, mips=4, data=pattern(n, block), pitch=32 if block == 8 else 64))
    write("fuzz_dds", "dxt1_alpha.dds", dds(4, 4, 0x5, b"DXT1", data=pattern(8)))
    rgb = (0xFF0000, 0xFF00, 0xFF, 0)
    write("fuzz_dds", "rgb24.dds", dds(3, 2, 0x40, bits=24, masks=rgb, data=pattern(24, 4)))
    write("fuzz_dds", "rgba32.dds", dds(3, 2, 0x41, bits=32, masks=rgb[:3] + (0xFF000000,),
                                        mips=2, data=pattern(24 + 4, 5)))
    write("fuzz_dds", "rgb565.dds", dds(2, 2, 0x40, bits=16, masks=(0xF800, 0x7E0, 0x1F, 0),
                                        data=pattern(8, 6)))
    write("fuzz_dds", "alpha8.dds", dds(4, 2, 0x2, bits=8, masks=(0, 0, 0, 0xFF), data=pattern(8, 7)))
    write("fuzz_dds", "red8.dds", dds(4, 2, 0x40, bits=8, masks=(0xFF, 0, 0, 0), data=pattern(8, 8)))
    all_faces = 0x200 | 0xFC00
    face = 4 * 4 * 3
    write("fuzz_dds_cube", "cube_rgb24.dds",
          dds(4, 4, 0x40, bits=24, masks=rgb, caps2=all_faces, data=pattern(face * 6, 10)))
    write("fuzz_dds_cube", "cube_two_faces.dds",
          dds(4, 4, 0x41, bits=32, masks=rgb[:3] + (0xFF000000,), caps2=0x200 | 0x400 | 0x8000,
              data=pattern(64 * 2, 11)))
    n = dxt_size(8, 8, 8, 2)
    write("fuzz_dds_cube", "cube_dxt1.dds",
          dds(8, 8, 0x4, b"DXT1", mips=2, caps2=all_faces, data=pattern(n * 6, 12)))
    # DX10: the 20-byte extension (DXGI format, dimension, misc flag, array
    # size, alpha mode) at 128. Block formats with a short chain; pixel
    # formats of 1 to 16 bytes with an odd width.
    for dxgi, block in ((71, 8), (74, 16), (77, 16), (80, 8), (84, 16), (95, 16), (98, 16)):
        n = dxt_size(8, 4, block, 3)
        write("fuzz_dds", "dx10_%d.dds" % dxgi,
              dds(8, 4, 0x4, b"DX10", mips=3) + dx10(dxgi) + pattern(n, dxgi))
    for dxgi, size in ((2, 16), (10, 8), (24, 4), (26, 4), (29, 4), (35, 4), (49, 2), (61, 1),
                       (67, 4), (85, 2), (86, 2), (87, 4), (88, 4), (115, 2)):
        write("fuzz_dds", "dx10_%d.dds" % dxgi,
              dds(3, 2, 0x4, b"DX10") + dx10(dxgi) + pattern(3 * 2 * size, dxgi))
    for code, block in ((b"ATI1", 8), (b"BC5S", 16)):
        write("fuzz_dds", "%s.dds" % code.decode().lower(),
              dds(4, 8, 0x4, code) + pattern(2 * block, block))
    write("fuzz_dds", "d3d_113.dds", dds(2, 2, 0x4, struct.pack("<I", 113)) + pattern(32, 113))
    n = dxt_size(4, 4, 16, 1)
    write("fuzz_dds_cube", "cube_dx10_bc7.dds",
          dds(4, 4, 0x4, b"DX10", caps2=all_faces) + dx10(98, misc=0x4) + pattern(n * 6, 13))
    write("fuzz_dds_cube", "cube_dx10_rgba16f.dds",
          dds(2, 2, 0x4, b"DX10", mips=2) + dx10(10, misc=0x4) + pattern(5 * 8 * 6, 14))


def dx10(dxgi, dimension=3, misc=0, array_size=1):
    return struct.pack("<IIIII", dxgi, dimension, misc, array_size, 0)


# PNG: signature, IHDR, PLTE, IDAT (zlib of filtered rows), IEND.
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png(width, height, depth, colour, rows, palette=None, trns=None):
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth,
                                                            colour, 0, 0, 0))
    if palette:
        out += chunk(b"PLTE", palette)
    if trns:
        out += chunk(b"tRNS", trns)
    raw = b"".join(bytes([i % 5]) + row for i, row in enumerate(rows))
    return out + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def png_seeds():
    w, h = 5, 4
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
    for colour, depth in ((0, 8), (0, 1), (0, 16), (2, 8), (3, 8), (3, 4), (4, 8), (6, 8), (6, 16)):
        row_bytes = (w * channels[colour] * depth + 7) // 8
        rows = [pattern(row_bytes, colour * 17 + depth + i) for i in range(h)]
        if colour == 3:
            rows = [bytes(b % (1 << depth) if depth == 8 else b for b in r) for r in rows]
        palette = pattern(3 * (1 << min(depth, 8)), 3) if colour == 3 else None
        trns = b"\x00\x80" if colour == 3 else None
        write("fuzz_png", "c%d_d%d.png" % (colour, depth), png(w, h, depth, colour, rows, palette, trns))


# ZIP: local headers with data, central directory, end record.
def zip_archive(members, comment=b"", extra=b""):
    local, central = bytearray(), bytearray()
    for name, data, method in members:
        packed = data if method == 0 else zlib.compress(data, 9)[2:-4]
        crc = zlib.crc32(data)
        offset = len(local)
        local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0, crc, len(packed),
                             len(data), len(name), len(extra)) + name + extra + packed
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, 0, 0, crc,
                               len(packed), len(data), len(name), len(extra), 0, 0, 0, 0,
                               offset) + name + extra
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members), len(central),
                      len(local), len(comment)) + comment
    return bytes(local + central + end)


# ZIP64 as streaming writers leave it: sizes and offsets of all ones in the
# central records with their values in ZIP64 extra fields, data descriptors
# (ZIP64 ones with `descriptor64`), ZIP64 end records before the end record.
def zip64_archive(members, descriptor64=True, sync_flush=False):
    local, central = bytearray(), bytearray()
    for name, data, method in members:
        if method == 0:
            packed = data
        elif sync_flush:  # every byte, but no final block
            c = zlib.compressobj(9, zlib.DEFLATED, -15)
            packed = c.compress(data) + c.flush(zlib.Z_SYNC_FLUSH)
        else:
            packed = zlib.compress(data, 9)[2:-4]
        crc = zlib.crc32(data)
        offset = len(local)
        local_extra = struct.pack("<HHQQ", 1, 16, 0, 0)
        local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 8, method, 0, 0, 0, 0xFFFFFFFF,
                             0xFFFFFFFF, len(name), len(local_extra)) + name + local_extra + packed
        if descriptor64:
            local += struct.pack("<IIQQ", 0x08074B50, crc, len(packed), len(data))
        else:
            local += struct.pack("<III", crc, len(packed), len(data))
        extra = struct.pack("<HHQQQ", 1, 24, len(data), len(packed), offset)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 8, method, 0, 0, crc,
                               0xFFFFFFFF, 0xFFFFFFFF, len(name), len(extra), 0, 0, 0, 0,
                               0xFFFFFFFF) + name + extra
    record = len(local) + len(central)
    zip64_end = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, len(members), len(members),
                            len(central), len(local))
    locator = struct.pack("<IIQI", 0x07064B50, 0, record, 1)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    return bytes(local + central + zip64_end + locator + end)


def zip_seeds():
    text = b"Textures/oak.bmp holds the wood; the sky is six faces.\n" * 4
    write("fuzz_zip", "stored.zip", zip_archive([(b"a.txt", b"hello\n", 0)]))
    write("fuzz_zip", "deflated.zip", zip_archive([(b"Textures/Oak.BMP", text, 8),
                                                  (b"empty", b"", 0)]))
    write("fuzz_zip", "comment.zip", zip_archive([(b"x/y/z.bin", pattern(300), 8)], b"comment" * 3,
                                                 b"\x55\x54\x05\x00\x01\x00\x00\x00\x00"))
    write("fuzz_zip", "duplicate.zip", zip_archive([(b"same", b"first", 0), (b"SAME", b"second", 8)]))
    write("fuzz_zip", "no_members.zip", zip_archive([]))
    write("fuzz_zip", "zip64.zip", zip64_archive([(b"big/first.txt", text, 8), (b"stored", b"abc", 0)]))
    write("fuzz_zip", "zip64_descriptor32.zip", zip64_archive([(b"d.bin", pattern(200), 8)], False))
    write("fuzz_zip", "no_end_marker.zip", zip64_archive([(b"cut.txt", text, 8)], sync_flush=True))


# RAR 2.x with stored members: marker, main header, file headers and their data.
def rar_archive(members, solid=False):
    def crc16(b):
        return zlib.crc32(b) & 0xFFFF

    out = bytearray(b"Rar!\x1a\x07\x00")
    main = struct.pack("<BHHHI", 0x73, 0x0008 if solid else 0, 13, 0, 0)
    out += struct.pack("<H", crc16(main)) + main
    for name, data, flags, attributes in members:
        body = struct.pack("<BHHIIBIIBBHI", 0x74, 0x8000 | flags, 32 + len(name), len(data),
                           len(data), 2, zlib.crc32(data), 0x4A210000, 20, 0x30, len(name),
                           attributes) + name
        out += struct.pack("<H", crc16(body)) + body + data
    end = struct.pack("<BHH", 0x7B, 0x4000, 7)
    out += struct.pack("<H", crc16(end)) + end
    return bytes(out)


def rar_seeds():
    write("fuzz_rar", "stored.rar", rar_archive([(b"readme.txt", b"stored member\r\n", 0, 0x20)]))
    write("fuzz_rar", "dirs.rar", rar_archive([(b"textures", b"", 0xE0, 0x10),
                                               (b"textures\\oak.bmp", pattern(64), 0, 0x20),
                                               (b"TEXTURES_SKY.BMP", b"", 0, 0x20)]))


def text_seeds():
    write("fuzz_data_buffer", "lines.txt", b"\nfirst\nsecond\r\nthird\rfourth\n\n\x00tail")
    write("fuzz_data_buffer", "shader.txt", b",uniform sampler2D texImage;\r\nvoid main() {}\r\n")
    write("fuzz_data_buffer", "empty.txt", b"")
    write("fuzz_data_buffer", "no_delimiter.txt", b";abc")


def main():
    for make in (bmp_seeds, tga_seeds, dds_seeds, png_seeds, zip_seeds, rar_seeds, text_seeds):
        make()
    return 0


if __name__ == "__main__":
    sys.exit(main())
