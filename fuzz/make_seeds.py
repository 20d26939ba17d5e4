#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora (fuzz/corpus/<target>/) from the formats' packing examples.

Run it again after changing the examples below; the corpora are committed.
"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def h(text):
    return bytes.fromhex(text)


def with_length(length, block):
    return struct.pack("<i", length) + block


DECODERS = {
    "generic": [h("00"), h("0141 00"), h("800441 0141 00"), h("0141 FC090000 00"),
                h("840641 42 0241 42 00"), h("880701020304 015A 00"), h("8C02414243444546 00"),
                h("015A FFFF0000 00"), h("024142 FC030000 00"), h("800041 00"), h("84000158 00")],
    "rampart": [h("FF"), h("8141FF"), h("82414103 42FF"), h("7F1104118122FF"),
                h("7F01020303 41FF"), h("80") + bytes(range(256)) + h("FF")],
    "gyruss": [h("FF"), h("8141FF"), h("82414103 42FF"), h("7F01020303 41FF"), h("80 8141 FF")],
    "pipedream": [h("5500"), h("5501"), h("5580"), h("5581"), h("55FF")],
    "gb": [h("000100"), h("0003014100"), h("00050141890100"), h("0008024142860201 4300"),
           h("000D0941425842434445464185 0600"), h("000901 07FF01FF80ADFF00"),
           h("0001 05 4142434445"), h("0000"), h("0004 024142 8301")],
    "oni2": [h("0800 2FF0"), h("0800 2F54B0"), h("0400 07"), h("0000 FF"), h("0900 2FF0")],
    "doublemoon": [with_length(8, h("49123456")), with_length(16, h("8081 11AABB")),
                   with_length(8, h("00")), with_length(0, b""), with_length(12, h("F0 0102030405"))],
    "sprite": [h("DD07 0001 00"), h("9AAA BBBBBBBB 00"), h("FF55 00"),
               h("8001 02030405060708 00"), h("00")],
    "super_ghouls": [with_length(8, h("2207 0001 00")), with_length(8, h("65AA BBBBBBBB 00")),
                     with_length(8, h("0055 00")), with_length(5, h("7F01 02030405060708 00")),
                     with_length(0, h("00"))],
    "nametable": [h("FF"), h("02 F0FF 1000 0E00 2001 3302 FF"), h("02 00FF 0100 FF00 0200 FF"),
                  h("02 AAAA 0200 5555 0100 FF"), h("00") + bytes(range(32)) + h("80")],
    "last_bible": [h("0600 D2414243 8058"),
                   h("1400 85 48656C6C6F2C 0064 00C3 85 576F726C6421 00B9"),
                   h("0300 E12A00"), h("0400 8041 0013"), h("0600 EDDA0000 8000"), h("0000"),
                   h("0400 C0418042"), h("0D00 87 6162636465666768 0086 0106")],
}

ENCODERS = {
    "generic": [b"", b"A", b"AAAA", b"AAAAA", b"A" * 10, b"AB" * 7, b"ABCD" * 3 + b"XYZ",
                b"HELLO HELLO HELLO!", h("01020304") * 7 + b"Z", h("01020304") * 7,
                b"xyz" + bytes(200) + b"!", b"\x07" * 1100 + b"Q", bytes(range(200))],
    "rampart": [b"", b"A", b"AABBB", b"ABBBBC", b"\x11" * 131 + b'"', b"\x11" * 129 + b'"',
                bytes(range(130))],
    "gyruss": [b"", b"A", b"AABBB", b"\x11" * 127, b"\x11" * 128, b"\x11" * 129 + b'"'],
    "gb": [b"", b"A", b"A" * 10, b"ABABABABC", b"ABXBCDEFABCDEF", b"XYZ1XYZ2XYZ",
           b"\x07" * 300, bytes(range(128))],
    "oni2": [h("FF00FF00"), h("FF000FF0"), h("0000"), b"A", b""],
    "doublemoon": [h("0012000034000056"), h("1100000000000000AA000000000000BB"), bytes(8), b"",
                   b"odd"],
    "sprite": [h("0707000707070107"), h("AABBBBAAAABBAABB"), h("5555555555555555"),
               h("0102030405060708"), b"", b"seven!!"],
    "super_ghouls": [h("0707000707070107"), h("AABBBBAAAABBAABB"), h("5555555555555555"),
                     h("0102030405060708"), b""],
    "nametable": [h("1000") * 12 + h("2001") * 3 + h("3302"), h("0100") * 8 + h("0200") * 8,
                  h("02000100") * 8, bytes(range(32)), b"", b"short row"],
    "last_bible": [b"ABCABCABCABCX", b"Hello,Hello,HelloWorld!HelloWorld!", bytes(300), b"",
                   b"AAB", b"QAAB", b"QAAAB", b"\x01" * 9 + b"\x02", bytes(10),
                   b"\x07" * 2050, bytes(3001), h("050005"), bytes(range(65)), b"abcdefgh" * 3],
}

SCRIPTS = [
    "insert 10 40 f0\ndecode 10 f3\nencode 100 200 f3\n",
    "encode_gb 0 200 f0 decode_gb 0 f4 encode_rampart 40 80 f1 decode_rampart 40 f5",
    "encode_oni2 0 100 f0\ndecode_oni2 0 f3\nencode_doublemoon 200 300 f0\n"
    "decode_doublemoon 200 f4 40\n",
    "encode_sprite 0 100 f0 decode_sprite 0 f3 encode_super_ghouls 80 40 f0 "
    "decode_super_ghouls 80 40 f4",
    "encode_nametable 0 100 f0 decode_nametable 0 f3 scan_sprite",
    "encode_last_bible 0 100 f1 decode_last_bible 0 f3 encode_gyruss 100 200 f0 "
    "decode_gyruss 100 f4 decode_pipedream 5 f5",
    "decode 0 rom.bin decode_gb 0 script.txt insert 0 1 f1",
    "decode\ndecode_gb 20 f0\nencode 10z 20 f0\ninsert 0x10 0X20 f2\n",
    "Free text between decode_sprite 7 f6 commands, insert 80000000 0 f0",
]


# The C API target's seeds: format number, operation (1 decode, 0 exact encode; the output's
# capacity in the bits above), a little-endian unpacked_length, then the data. Format numbers
# follow the table's order, which DECODERS keeps.
LENGTH_FORMATS = ("doublemoon", "super_ghouls")


def api_seeds():
    seeds = []
    for number, fmt in enumerate(DECODERS):
        for block in DECODERS[fmt][:3]:
            length, data = (struct.unpack("<i", block[:4])[0], block[4:]) \
                if fmt in LENGTH_FORMATS else (0, block)
            seeds.append(bytes([number, 1]) + struct.pack("<I", length) + data)
        for data in ENCODERS.get(fmt, [])[:3]:
            seeds.append(bytes([number, 0]) + struct.pack("<I", 0) + data)
    return seeds


# The finder target's seeds: a pick of formats, a pick of the least size, then the ROM: a few
# of the decoders' examples between stretches of padding and other bytes.
def find_seeds():
    seeds = []
    picks = [(1, 1), (2, 0), (0 | (4 << 2), 1), (3 | 0x40, 2)]
    for n, (formats, least) in enumerate(picks):
        rom = bytearray()
        for k, fmt in enumerate(DECODERS):
            block = DECODERS[fmt][(n + k) % len(DECODERS[fmt])]
            if fmt in LENGTH_FORMATS:
                block = block[4:]
            rom += bytes(8) + block + b"\xff" * 4 + bytes(range(n, n + 24))
        seeds.append(bytes([formats, least]) + bytes(rom))
    seeds.append(bytes([2, 0]) + bytes(512))
    seeds.append(bytes([2, 1]) + b"\xff" * 512)
    return seeds


def write_corpus(target, seeds, binary=True):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for old in os.listdir(folder):
        os.remove(os.path.join(folder, old))
    for i, seed in enumerate(seeds):
        with open(os.path.join(folder, f"seed{i:02d}"), "wb") as f:
            f.write(seed if binary else seed.encode())


def main():
    for fmt, seeds in DECODERS.items():
        write_corpus(f"fuzz_decode_{fmt}", seeds)
    for fmt, seeds in ENCODERS.items():
        write_corpus(f"fuzz_encode_{fmt}", seeds)
    write_corpus("fuzz_script", SCRIPTS, binary=False)
    write_corpus("fuzz_api", api_seeds())
    write_corpus("fuzz_find", find_seeds())


if __name__ == "__main__":
    main()
