"""`--find FORMATS ROM [--min-size N] [--top K] [--threads T]`: a block planted in a small ROM
is listed first, and the list runs as a script that unpacks it; the note for the formats whose
lengths are guesses; the table of bad arguments; the ROM is only read."""

import os
import random
import stat
import unittest

from harness import RomcodecCase

# Every format, whether its decode command takes unpacked_length, and where.
FORMATS = [
    ("generic", None), ("rampart", None), ("gyruss", None), ("pipedream", None), ("gb", None),
    ("oni2", None), ("doublemoon", "after_file"), ("sprite", None),
    ("super_ghouls", "before_file"), ("nametable", None), ("last_bible", None),
]
KEYWORDS = {"generic": "decode"}
DEMO_ROM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "demo",
                        "demo.rom")
# Blocks of the bundled demo ROM (examples/make_demo.py), each right behind random bytes with
# zeros after it, that `--find FORMAT` lists first. The demo's gyruss block (3800) packs 0x200
# bytes into 0x206: not smaller than its data, it ranks below blocks that are.
DEMO_FIRST = [("generic", 0x1000), ("gb", 0x2000), ("last_bible", 0x4000), ("oni2", 0x6000),
              ("nametable", 0x10400)]
DEMO_LISTED = DEMO_FIRST + [("gyruss", 0x3800)]
USAGE = "expected FORMATS ROM [--min-size N] [--top K] [--threads T]"


def tile_like(size, seed):
    """Rows of 8 bytes, each mostly one value with a few others: data every format packs."""
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        row = [rng.choice([0x00, 0x00, 0x11, 0x2A, 0xF0])] * 8
        for _ in range(rng.randrange(3)):
            row[rng.randrange(8)] = rng.randrange(1, 256)
        out += bytes(row)
    return bytes(out[:size])


def noise(size, seed):
    rng = random.Random(seed)
    return bytes(rng.randrange(256) for _ in range(size))


class Find(RomcodecCase):
    def plant(self, block, seed):
        """A ROM of noise with `block` between stretches of padding; the block's offset."""
        before = noise(0x3000, seed) + bytes(0x100)
        self.write("rom.bin", before + block + b"\xff" * 0x80 + noise(0x1000, seed + 1))
        return len(before)

    def packed_block(self, name, data):
        if name == "pipedream":
            return bytes([0x41, 0x80])
        self.write("data.bin", data)
        result = self.run_args("--pack", name, "data.bin", "block.bin")
        self.assertEqual(result.status, 0, result.stderr)
        return self.read("block.bin")

    def test_a_planted_block_is_listed_first_and_the_list_unpacks_it_as_a_script(self):
        for index, (name, length_place) in enumerate(FORMATS):
            with self.subTest(name):
                data = tile_like(1024, index)
                block = self.packed_block(name, data)
                offset = self.plant(block, index)
                rom = self.read("rom.bin")
                listed = self.run_args("--find", name, "rom.bin", "--top", "3")
                self.assertEqual(listed.status, 0, listed.stderr)
                lines = listed.stdout.splitlines()
                self.assertTrue(lines)
                words = lines[0].split()
                keyword = KEYWORDS.get(name, "decode_" + name)
                file_name = f"found_{name}_{offset:x}.bin"
                if length_place == "after_file":
                    arguments = [f"{offset:x}", file_name, f"{len(data):x}"]
                elif length_place == "before_file":
                    arguments = [f"{offset:x}", f"{len(data):x}", file_name]
                else:
                    arguments = [f"{offset:x}", file_name]
                self.assertEqual(words[:1 + len(arguments)], [keyword] + arguments)
                if name != "pipedream":
                    # Strongly or weakly: a small block in noise may hold too little structure
                    # to rule chance out, but it still packs back to its bytes.
                    self.assertTrue({"reencodes", "reencodes_weakly"} & set(words), words)

                self.write("found.txt", listed.stdout)
                ran = self.run_args("rom.bin", "found.txt")
                self.assertEqual(ran.error_lines(), [])
                self.assertIn(f"{offset:x} ", ran.stdout)
                unpack = ["--unpack", name, "rom.bin", f"{offset:x}", "expected.bin"]
                if length_place is not None:
                    unpack.append(f"{len(data):x}")
                self.assertEqual(self.run_args(*unpack).status, 0)
                self.assertEqual(self.read(file_name), self.read("expected.bin"))
                if name != "pipedream":
                    self.assertEqual(self.read(file_name), data)
                self.assertEqual(self.read("rom.bin"), rom)

    def test_the_demo_blocks_are_listed_first_for_their_format_and_all_lists_them(self):
        with open(DEMO_ROM, "rb") as demo:
            self.write("demo.rom", demo.read())
        every = self.run_args("--find", "all", "demo.rom")
        self.assertEqual(every.status, 0, every.stderr)
        listed = {tuple(line.split()[:2]) for line in every.stdout.splitlines()}
        for name, offset in DEMO_LISTED:
            with self.subTest(name):
                keyword = KEYWORDS.get(name, "decode_" + name)
                self.assertTrue((keyword, f"{offset:x}") in listed, f"{keyword} {offset:x} unlisted")
                if (name, offset) in DEMO_FIRST:
                    first = self.run_args("--find", name, "demo.rom", "--top", "1")
                    self.assertTrue(first.stdout.startswith(f"{keyword} {offset:x} "), first.stdout)

    def test_a_note_says_when_lengths_are_guesses(self):
        self.plant(self.packed_block("gb", tile_like(512, 1)), 1)
        guessing = "note: pipedream, doublemoon blocks store no length of their own"
        for formats, noted in [("all", False), ("gb,sprite", False), ("all,doublemoon,pipedream", True)]:
            with self.subTest(formats):
                result = self.run_args("--find", formats, "rom.bin", "--top", "5")
                self.assertEqual(result.status, 0)
                self.assertEqual(guessing in result.stderr, noted, result.stderr)
                for line in result.stdout.splitlines():
                    self.assertTrue(line.startswith("decode"), line)

    def test_bad_arguments_are_errors_with_nothing_listed(self):
        self.write("rom.bin", noise(256, 3))
        cases = [
            ([], USAGE),
            (["gb"], USAGE),
            (["nope", "rom.bin"], 'no format is named "nope" (formats: all, generic,'),
            (["gb,", "rom.bin"], 'no format is named "" (formats: all, generic,'),
            (["gb", "rom.bin", "--min-size", "0"], "--min-size needs a byte count from 1 to 65536"),
            (["gb", "rom.bin", "--min-size", "65537"], "--min-size needs a byte count from 1 to 65536"),
            (["gb", "rom.bin", "--min-size", "4k"], "--min-size needs a byte count from 1 to 65536"),
            (["gb", "rom.bin", "--top"], "--top needs a count of lines from 1 on"),
            (["gb", "rom.bin", "--threads", "0"], "--threads needs a count of threads from 1 to 1024"),
            (["gb", "rom.bin", "--bogus"], f'unknown option "--bogus"; {USAGE}'),
            (["gb", "rom.bin", "other.bin"], f'one ROM only, not also "other.bin"; {USAGE}'),
            (["gb", "missing.bin"], 'cannot open the ROM file "missing.bin": '),
        ]
        for arguments, message in cases:
            with self.subTest(arguments):
                result = self.run_args("--find", *arguments)
                self.assertEqual(result.status, 1)
                self.assertEqual(result.stdout, "")
                self.assertEqual(len(result.error_lines()), 1, result.stderr)
                self.assertTrue(result.error_lines()[0].startswith("error: --find: " + message),
                                result.stderr)

    def test_options_in_decimal_or_hexadecimal_and_an_empty_rom(self):
        self.plant(self.packed_block("rampart", tile_like(1024, 5)), 5)
        for top in ("2", "0x2"):
            result = self.run_args("--find", "all", "rom.bin", "--top", top, "--min-size", "0x40",
                                   "--threads", "3")
            self.assertEqual(result.status, 0)
            self.assertEqual(len(result.stdout.splitlines()), 2)
        self.write("empty.bin", b"")
        self.assert_clean(self.run_args("--find", "all", "empty.bin"), "")

    def test_a_rom_that_cannot_be_written_is_searched(self):
        offset = self.plant(self.packed_block("gb", tile_like(1024, 7)), 7)
        os.chmod(self.path("rom.bin"), stat.S_IRUSR)
        result = self.run_args("--find", "gb", "rom.bin", "--top", "1")
        os.chmod(self.path("rom.bin"), stat.S_IRUSR | stat.S_IWUSR)
        self.assertEqual(result.status, 0, result.stderr)
        self.assertTrue(result.stdout.startswith(f"decode_gb {offset:x} "), result.stdout)

    def test_help_shows_the_command(self):
        result = self.run_args("--help")
        self.assertEqual(result.status, 0)
        self.assertIn("romcodec --find FORMATS ROM [--min-size N] [--top K] [--threads T]",
                      result.stdout)


if __name__ == "__main__":
    unittest.main()
