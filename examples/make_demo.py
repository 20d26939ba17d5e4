#!/usr/bin/env python3
"""Authors the bundled demo: a 128 KiB sample ROM holding packed blocks of every format, a
planted nametable call for scan_sprite to find, the "translated" files that the demo packs
back, and the demo script. The results are committed in examples/demo/; run this again only
to change them.

Usage: make_demo.py path/to/romcodec
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO = os.path.join(HERE, "demo")
ROM_SIZE = 0x20000

STORY_JA = ("Long ago the castle stood in silence. The hero woke in the old village, "
            "took the sword of his father and walked toward the dungeon gate. ")
STORY_EN = ("Long ago the castle stood in silence. Our hero awoke in the old village, "
            "took up his father's sword and set out for the gate of the dungeon. ")


def text_block(base, n):
    return ((base * (n // len(base) + 1))[:n]).encode("ascii")


def tiles(n, seed):
    rng = random.Random(seed)
    rows = [bytes([rng.choice([0, 0x18, 0x3C, 0x7E, 0xFF]), rng.choice([0, 0x0F, 0xF0])])
            for _ in range(8)]
    out = bytearray()
    while len(out) < n:
        out += b"".join(rng.choice(rows) for _ in range(16)) if rng.random() < 0.8 else bytes(32)
    return bytes(out[:n])


def nametable(rows, seed):
    rng = random.Random(seed)
    out = bytearray()
    for _ in range(rows):
        fill = bytes([rng.randrange(0x20, 0x40), 0x20])
        row = [fill] * 16
        for k in rng.sample(range(16), 5):
            row[k] = bytes([rng.randrange(0x40, 0x80), 0x24])
        out += b"".join(row)
    return bytes(out)


def sparse_map(n, seed):
    rng = random.Random(seed)
    return bytes(rng.randrange(1, 256) if rng.random() < 0.2 else 0 for _ in range(n))


# (offset, encode keyword, limit, file, data)
BLOCKS = [
    (0x01000, "encode", 0x1800, "title.txt", text_block("THE LEGEND OF THE SILENT CASTLE  ", 0x300)),
    (0x02000, "encode_gb", 0x2800, "font.bin", tiles(0x400, 1)),
    (0x03000, "encode_rampart", 0x3800, "stage.bin", bytes(0x80) + tiles(0x100, 2) + bytes(0x80)),
    (0x03800, "encode_gyruss", 0x3F00, "sprites.bin", tiles(0x200, 3)),
    (0x04000, "encode_last_bible", 0x1000, "story.txt", text_block(STORY_JA, 0x600)),
    (0x06000, "encode_oni2", 0x7000, "planes.bin", tiles(0x400, 4)),
    (0x07000, "encode_doublemoon", 0x7800, "map.bin", sparse_map(0x400, 5)),
    (0x08000, "encode_sprite", 0x9000, "enemy.bin", tiles(0x300, 6)),
    (0x09000, "encode_super_ghouls", 0x800, "armor.bin", tiles(0x200, 7)),
    (0x10400, "encode_nametable", 0x10C00, "nt.bin", nametable(28, 8)),
]

# PEA C1xx, PEA 0400, PEA 0000, JSL C0:0D49: the nametable routine called for C1:0400.
NAMETABLE_CALL = bytes.fromhex("F4C100 F40004 F40000 22490DC0".replace(" ", ""))

SCRIPT = """\
romcodec demo script. Words that are no keyword are skipped, so notes like these may stand
anywhere between commands.

Find the packed tilemaps and unpack the one found:
scan_sprite
decode_nametable 10400 nt_10400

Unpack one block of every format:
decode 1000 title.bin
decode_gb 2000 font.bin
decode_rampart 3000 stage.bin
decode_gyruss 3800 sprites.bin
decode_pipedream 3f00 fill.bin
decode_last_bible 4000 story.bin
decode_oni2 6000 planes.bin
decode_doublemoon 7000 map.bin 400
decode_sprite 8000 enemy.bin
decode_super_ghouls 9000 200 armor.bin

Put the translated story back (size test: at most 0x700 bytes), the new title (end test:
it must end by 0x1800), and a logo copied unchanged:
encode_last_bible 4000 700 story_en.txt
encode 1000 1800 title_en.txt
insert 0f000 0f100 logo.bin

Read the new title back from the ROM:
decode 1000 title_check.bin
"""


def main():
    romcodec = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="romcodec-demo-")
    try:
        rng = random.Random(9)
        rom = bytearray(rng.randrange(256) for _ in range(ROM_SIZE))
        for offset, _, _, _, _ in BLOCKS:
            rom[offset:offset + 0x800] = bytes(0x800)
        rom[0x3F00:0x3F02] = b"\x55\x40"          # a pipedream run of 0x40 bytes 55
        rom[0x0200:0x0200 + len(NAMETABLE_CALL)] = NAMETABLE_CALL
        with open(os.path.join(work, "demo.rom"), "wb") as f:
            f.write(rom)
        lines = []
        for offset, keyword, limit, name, data in BLOCKS:
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
            lines.append(f"{keyword} {offset:x} {limit:x} {name}")
        with open(os.path.join(work, "author.txt"), "w") as f:
            f.write("\n".join(lines) + "\n")
        subprocess.run([romcodec, "demo.rom", "author.txt"], cwd=work, check=True)

        if os.path.isdir(DEMO):
            shutil.rmtree(DEMO)
        os.makedirs(DEMO)
        shutil.copy(os.path.join(work, "demo.rom"), DEMO)
        with open(os.path.join(DEMO, "demo_script.txt"), "w") as f:
            f.write(SCRIPT)
        with open(os.path.join(DEMO, "story_en.txt"), "wb") as f:
            f.write(text_block(STORY_EN, 0x600))
        with open(os.path.join(DEMO, "title_en.txt"), "wb") as f:
            f.write(text_block("THE LEGEND OF THE SILENT CASTLE - ENGLISH EDITION  ", 0x300))
        with open(os.path.join(DEMO, "logo.bin"), "wb") as f:
            f.write(tiles(0x80, 10))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
