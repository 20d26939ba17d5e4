"""Hostile input through the binary: every class of problem gives its error line, exit status 1,
no output or side file, and a ROM unchanged byte for byte."""

import random
import unittest

import harness
from harness import RomcodecCase

WINDOW = 0x8000


def rom_with(block, size=0x20000, fill=0x00):
    """A ROM holding `block` at offset 0x1000, and `fill` bytes elsewhere."""
    return harness.rom_with(0x1000, block, size, fill)


def repeat(unit, length):
    return (unit * (length // len(unit) + 1))[:length]


def noise(n, seed, low=0):
    rng = random.Random(seed)
    return bytes(rng.randrange(low, 256) for _ in range(n))


def distinct_entries(n):
    """Rows of 16 different two-byte entries: nothing for a fill pair to cover."""
    return bytes(b for i in range(n // 2) for b in (i & 0xFF, (i >> 8) | 0x40))[:n]


def distinct_groups(n):
    """Groups of 8 different bytes: no byte of a group is common to two of its places."""
    return bytes((i % 8) * 31 + (i // 8) % 31 for i in range(n))


PAST = "the packed block runs past the 0x8000 bytes read at packed_offset"
TOO_MUCH = "the packed block unpacks to more than 65,536 bytes"

# (script, ROM, expected error line)
DECODER_CASES = [
    # generic: literal runs of one byte and no end byte; byte runs of 1023; a copy past 64 KiB.
    ("decode 1000 out.bin", rom_with(b"", fill=0x01), f"error: decode 1000: {PAST}"),
    ("decode 1000 out.bin", rom_with(repeat(b"\x83\xff\x41", WINDOW)),
     f"error: decode 1000: {TOO_MUCH}"),
    ("decode 1000 out.bin", rom_with(bytes.fromhex("0141 FFFF00FF 00")),
     "error: decode 1000: a copy's source runs past the end of the 65,536-byte output"),
    # rampart and gyruss: literals without terminator; runs of 126 without terminator.
    ("decode_rampart 1000 out.bin", rom_with(repeat(b"\x81\x41", WINDOW)),
     f"error: decode_rampart 1000: {PAST}"),
    ("decode_rampart 1000 out.bin", rom_with(repeat(b"\x7e\x41", WINDOW)),
     f"error: decode_rampart 1000: {TOO_MUCH}"),
    ("decode_gyruss 1000 out.bin", rom_with(repeat(b"\x81\x41", WINDOW)),
     f"error: decode_gyruss 1000: {PAST}"),
    ("decode_gyruss 1000 out.bin", rom_with(repeat(b"\x7e\x41", WINDOW)),
     f"error: decode_gyruss 1000: {TOO_MUCH}"),
    # gb: a header past the window; copies of 127 after one literal; a copy before the start.
    ("decode_gb 1000 out.bin", rom_with(b"\xff\xff" + repeat(b"\x01\x41", WINDOW)),
     f"error: decode_gb 1000: {PAST}"),
    ("decode_gb 1000 out.bin", rom_with(b"\x7f\xff\x01\x41" + repeat(b"\xff\x01", WINDOW)),
     f"error: decode_gb 1000: {TOO_MUCH}"),
    ("decode_gb 1000 out.bin", rom_with(bytes.fromhex("0004 0141 8202")),
     "error: decode_gb 1000: a copy reaches back before the first byte of the output"),
    # oni2: header FF FF of literal codes needs 0xA000 stream bytes.
    ("decode_oni2 1000 out.bin", rom_with(b"\xff\xff"), f"error: decode_oni2 1000: {PAST}"),
    # doublemoon: a full mask and its data pass the window; lengths it cannot produce.
    ("decode_doublemoon 1000 out.bin 10000", rom_with(b"", fill=0xFF),
     f"error: decode_doublemoon 1000: {PAST}"),
    ("decode_doublemoon 1000 out.bin ffffffff", rom_with(b""),
     "error: decode_doublemoon 1000: unpacked_length is negative or above 0x10000"),
    ("decode_doublemoon 1000 out.bin 10001", rom_with(b""),
     "error: decode_doublemoon 1000: unpacked_length is negative or above 0x10000"),
    # sprite: groups of seven literals and no closing 00; groups of eight common bytes.
    ("decode_sprite 1000 out.bin", rom_with(repeat(bytes.fromhex("80 01 02030405060708"), WINDOW)),
     f"error: decode_sprite 1000: {PAST}"),
    ("decode_sprite 1000 out.bin", rom_with(repeat(b"\xff\x55", WINDOW)),
     f"error: decode_sprite 1000: {TOO_MUCH}"),
    # super_ghouls: a length past 64 KiB; groups of literals past the window.
    ("decode_super_ghouls 1000 10001 out.bin", rom_with(b""),
     f"error: decode_super_ghouls 1000: {TOO_MUCH}"),
    ("decode_super_ghouls 1000 10000 out.bin", rom_with(b"", fill=0xFF),
     f"error: decode_super_ghouls 1000: {PAST}"),
    # nametable: rows of 16 literal entries past the window; one-pair rows past 64 KiB.
    ("decode_nametable 1000 out.bin", rom_with(b"", fill=0x00),
     f"error: decode_nametable 1000: {PAST}"),
    ("decode_nametable 1000 out.bin", rom_with(repeat(bytes.fromhex("01 FFFF 0000"), WINDOW)),
     f"error: decode_nametable 1000: {TOO_MUCH}"),
    # last_bible: a header past the window; long repeats past 64 KiB.
    ("decode_last_bible 1000 out.bin", rom_with(b"\xff\xff" + repeat(b"\x80\x41", WINDOW)),
     f"error: decode_last_bible 1000: {PAST}"),
    ("decode_last_bible 1000 out.bin", rom_with(b"\x00\x20" + repeat(b"\xe7\xff\x00", 0x2000)),
     f"error: decode_last_bible 1000: {TOO_MUCH}"),
    # A block at or past the end of the ROM.
    ("decode_last_bible 20000 out.bin", rom_with(b""),
     "error: decode_last_bible 20000: packed_offset lies at or past the end of the ROM, "
     "which ends at 20000"),
]


def refused(keyword, name, n, why):
    return f'error: {keyword} 100: input "{name}" has {n} bytes; this format packs {why}'


def too_large(keyword, name):
    return f'error: {keyword} 100: input "{name}" packs to more than 65,536 bytes'


# (keyword, input bytes, expected error line)
ENCODER_CASES = [
    ("encode_oni2", b"odd", refused("encode_oni2", "in.bin", 3, "whole byte pairs")),
    ("encode_oni2", b"", 'error: encode_oni2 100: input "in.bin" has 0 bytes; this format has '
     "no block for an empty input"),
    ("encode_oni2", bytes(0x8000), refused("encode_oni2", "in.bin", 32768,
                                           "fewer than 32,768 bytes")),
    ("encode_doublemoon", bytes(12), refused("encode_doublemoon", "in.bin", 12,
                                             "whole groups of 8 bytes")),
    ("encode_sprite", bytes(9), refused("encode_sprite", "in.bin", 9, "whole groups of 8 bytes")),
    ("encode_super_ghouls", bytes(15), refused("encode_super_ghouls", "in.bin", 15,
                                               "whole groups of 8 bytes")),
    ("encode_nametable", bytes(40), refused("encode_nametable", "in.bin", 40,
                                            "whole rows of 32 bytes")),
    ("encode", noise(65024, 1), too_large("encode", "in.bin")),
    ("encode_rampart", noise(65100, 2), too_large("encode_rampart", "in.bin")),
    ("encode_gyruss", noise(65100, 3), too_large("encode_gyruss", "in.bin")),
    ("encode_gb", noise(65100, 4), too_large("encode_gb", "in.bin")),
    ("encode_doublemoon", noise(65536, 5, low=1), too_large("encode_doublemoon", "in.bin")),
    ("encode_sprite", distinct_groups(65536), too_large("encode_sprite", "in.bin")),
    ("encode_super_ghouls", distinct_groups(65536), too_large("encode_super_ghouls", "in.bin")),
    ("encode_nametable", distinct_entries(65536), too_large("encode_nametable", "in.bin")),
    ("encode_last_bible", noise(65536, 6), too_large("encode_last_bible", "in.bin")),
]

LONG = "w" * 300
ROM = rom_with(b"\x00\x01\x41\xff", size=0x2000)

# (script, files, expected error line, or a pattern where the system's words differ)
DRIVER_CASES = [
    ("encode_gb 100 200 nope.bin", {},
     'error: encode_gb 100: cannot open input file "nope.bin": No such file or directory'),
    ("encode 100 200 folder", {"folder/keep": b""},
     r'^error: encode 100: cannot (open|read) input file "folder": .+$'),
    ("decode_pipedream 1000 folder", {"folder/keep": b""},
     r'^error: decode_pipedream 1000: cannot open output file "folder": .+$'),
    ("decode_pipedream 1000 rom.bin", {},
     'error: decode_pipedream 1000: output file "rom.bin" is the ROM file itself; it is not '
     "written"),
    ("decode_gb 1x0 out.bin", {},
     'error: decode_gb: the packed_offset "1x0" is not a hexadecimal number of at most 32 bits'),
    ("encode_rampart 100 2OO in.bin", {"in.bin": b"AAAA"},
     'error: encode_rampart 100: the limit "2OO" is not a hexadecimal number of at most 32 bits'),
    ("encode_sprite", {}, "error: encode_sprite: the script ends before the packed_offset"),
    (f"decode_oni2 1000 {LONG}", {},
     "error: decode_oni2 1000: the output file name is longer than 259 characters"),
    ("decode_nametable 80000000 out.bin", {},
     "error: decode_nametable 80000000: packed_offset 80000000 is 0x80000000 or more, which is "
     "not supported"),
    ("insert 100 200 big.bin", {"big.bin": bytes(0x10001)},
     'error: insert 100: input "big.bin" is longer than 65,536 bytes'),
]


class Hostile(RomcodecCase):
    def check(self, script, rom, files, expected):
        result = self.run_script(rom, script, files)
        errors = result.error_lines()
        self.assertEqual(len(errors), 1, result.stderr)
        if expected.startswith("^"):
            self.assertRegex(errors[0], expected)
        else:
            self.assertEqual(errors[0], expected)
        self.assertEqual(result.status, 1)
        self.assertEqual(result.stdout, "")
        self.assertEqual(self.read("rom.bin"), rom)
        self.assertFalse(self.exists("out.bin"))
        self.assertFalse(self.exists("in.bin.enc"))

    def test_malformed_blocks(self):
        for script, rom, expected in DECODER_CASES:
            with self.subTest(script=script, block=rom[0x1000:0x1008].hex()):
                self.check(script, rom, {}, expected)

    def test_refused_inputs(self):
        for keyword, data, expected in ENCODER_CASES:
            with self.subTest(keyword=keyword, n=len(data)):
                # A limit that every result would pass, so that only the refusal stops it.
                self.check(f"{keyword} 100 7fffffff in.bin", ROM, {"in.bin": data}, expected)

    def test_driver_errors(self):
        for script, files, expected in DRIVER_CASES:
            with self.subTest(script=script[:60]):
                self.check(script, ROM, files, expected)

    def test_an_existing_output_file_is_left_as_it_was(self):
        script = "decode_gb 1000 kept.bin"
        rom = rom_with(bytes.fromhex("0004 0141 8202"))
        result = self.run_script(rom, script, {"kept.bin": b"earlier work"})
        self.assertEqual(len(result.error_lines()), 1)
        self.assertEqual(self.read("kept.bin"), b"earlier work")


if __name__ == "__main__":
    unittest.main()
