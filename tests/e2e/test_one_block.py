"""One-block commands: `--unpack FORMAT FILE OFFSET OUT [UNPACKED_LENGTH]` and
`--pack FORMAT IN OUT [--pack=MODE]`, without a script: their report lines, round trips over
every format, the table of bad arguments, and files that are refused or left as they were."""

import os
import unittest

import harness
from harness import RomcodecCase

# The formats with an encoder, an input of whole units for each, and whether the decoder takes
# unpacked_length.
FORMATS = [
    ("generic", False), ("rampart", False), ("gyruss", False), ("gb", False), ("oni2", False),
    ("doublemoon", True), ("sprite", False), ("super_ghouls", True), ("nametable", False),
    ("last_bible", False),
]
SAMPLE = (b"HELLO HELLO HELLO, WORLD! " * 20 + bytes(64) + bytes(range(64)))[:32 * 20]
UNPACK_USAGE = "expected FORMAT FILE OFFSET OUT [UNPACKED_LENGTH]"
PACK_USAGE = "expected FORMAT IN OUT [--pack=MODE]"
NOT_HEX = "is not a hexadecimal number of at most 32 bits"


class OneBlock(RomcodecCase):
    def setUp(self):
        super().setUp()
        # A gb block (AB three times) at 0x10 of a file of 0x40 bytes.
        self.write("rom.bin", harness.rom_with(0x10, bytes.fromhex("0005 024142 8402 00")))
        self.rom = self.read("rom.bin")

    def test_unpack_writes_the_block_and_the_decode_report_line(self):
        result = self.run_args("--unpack", "gb", "rom.bin", "10", "out.bin")
        self.assert_clean(result, "10 17\n")
        self.assertEqual(self.read("out.bin"), b"ABABAB")
        self.assertEqual(self.read("rom.bin"), self.rom)

    def test_unpack_with_unpacked_length_and_the_data_end_line(self):
        self.write("dm.bin", harness.rom_with(0x20, bytes.fromhex("8081 11AABB")))
        result = self.run_args("--unpack", "doublemoon", "dm.bin", "0x20", "out.bin", "10")
        self.assert_clean(result, "20 22\n== 22 25\n")
        self.assertEqual(self.read("out.bin"), bytes.fromhex("11" + "00" * 7 + "aa" + "00" * 6 + "bb"))

    def test_pack_then_unpack_every_format(self):
        for name, takes_length in FORMATS:
            with self.subTest(name):
                self.write("in.bin", SAMPLE)
                result = self.run_args("--pack", name, "in.bin", "packed.bin")
                self.assertEqual((result.error_lines(), result.status), ([], 0))
                packed = self.read("packed.bin")
                self.assertEqual(result.stdout, f"{len(packed):x}\n")
                length = [f"{len(SAMPLE):x}"] if takes_length else []
                result = self.run_args("--unpack", name, "packed.bin", "0", "back.bin", *length)
                self.assertEqual((result.error_lines(), result.status), ([], 0))
                self.assertEqual(self.read("back.bin"), SAMPLE)

    def test_pack_gives_the_bytes_a_script_encode_places(self):
        self.write("in.bin", SAMPLE)
        self.run_args("--pack", "last_bible", "in.bin", "packed.bin")
        self.run_script(bytes(0x10), "encode_last_bible 0 ffff in.bin", rom_name="r.bin")
        packed = self.read("packed.bin")
        self.assertEqual(self.read("r.bin")[:len(packed)], packed)

    def test_pack_mode_exact_is_the_default(self):
        self.write("in.bin", SAMPLE)
        self.run_args("--pack", "gb", "in.bin", "default.bin")
        result = self.run_args("--pack", "gb", "in.bin", "exact.bin", "--pack=exact")
        self.assertEqual(result.status, 0)
        self.assertEqual(self.read("exact.bin"), self.read("default.bin"))

    def test_pack_mode_smallest_is_no_longer_than_exact_or_refused(self):
        self.write("in.bin", SAMPLE)
        self.run_args("--pack", "gb", "in.bin", "exact.bin")
        result = self.run_args("--pack", "gb", "in.bin", "small.bin", "--pack=smallest")
        if result.status != 0:
            self.assertEqual(result.error_lines(),
                             ['error: --pack: mode "smallest" is not available for the gb format'])
            self.assertFalse(self.exists("small.bin"))
            return
        self.assertLessEqual(len(self.read("small.bin")), len(self.read("exact.bin")))
        result = self.run_args("--unpack", "gb", "small.bin", "0", "back.bin")
        self.assertEqual(result.status, 0)
        self.assertEqual(self.read("back.bin"), SAMPLE)

    def test_bad_arguments(self):
        self.write("in.bin", SAMPLE)
        self.write("odd.bin", b"abc")
        cases = [
            (["--unpack"], f"error: --unpack: {UNPACK_USAGE}"),
            (["--unpack", "gb", "rom.bin", "10"], f"error: --unpack: {UNPACK_USAGE}"),
            (["--unpack", "gb", "rom.bin", "10", "o.bin", "8", "9"], f"error: --unpack: {UNPACK_USAGE}"),
            (["--unpack", "gzip", "rom.bin", "10", "o.bin"],
             'error: --unpack: no format is named "gzip" (formats: generic, rampart, gyruss, '
             'pipedream, gb, oni2, doublemoon, sprite, super_ghouls, nametable, last_bible)'),
            (["--unpack", "gb", "rom.bin", "10z", "o.bin"], f'error: --unpack: OFFSET "10z" {NOT_HEX}'),
            (["--unpack", "gb", "rom.bin", "1a2b0h", "o.bin"],
             f'error: --unpack: OFFSET "1a2b0h" {NOT_HEX}'),
            (["--unpack", "gb", "rom.bin", "80000000", "o.bin"],
             "error: --unpack: OFFSET 80000000 is 0x80000000 or more, which is not supported"),
            (["--unpack", "gb", "rom.bin", "10", "o.bin", "8"],
             "error: --unpack: the gb format takes no UNPACKED_LENGTH"),
            (["--unpack", "doublemoon", "rom.bin", "10", "o.bin"],
             "error: --unpack: the doublemoon format needs UNPACKED_LENGTH"),
            (["--unpack", "doublemoon", "rom.bin", "10", "o.bin", "-1"],
             f'error: --unpack: UNPACKED_LENGTH "-1" {NOT_HEX}'),
            (["--unpack", "gb", "missing.bin", "10", "o.bin"],
             'error: decode_gb 10: cannot open input file "missing.bin": No such file or directory'),
            (["--unpack", "gb", "rom.bin", "40", "o.bin"],
             "error: decode_gb 40: packed_offset lies at or past the end of the ROM, which ends at 40"),
            (["--unpack", "gb", "rom.bin", "0", "o.bin"],
             "error: decode_gb 0: a copy reaches back before the first byte of the output"),
            (["--pack"], f"error: --pack: {PACK_USAGE}"),
            (["--pack", "gb", "in.bin"], f"error: --pack: {PACK_USAGE}"),
            (["--pack", "gb", "in.bin", "o.bin", "extra"], f"error: --pack: {PACK_USAGE}"),
            (["--pack", "pipedream", "in.bin", "o.bin"],
             "error: --pack: the pipedream format has no encoder"),
            (["--pack", "gb", "in.bin", "o.bin", "--pack=fastest"],
             'error: --pack: unknown mode "fastest" (exact or smallest)'),
            (["--pack", "gb", "missing.bin", "o.bin"],
             'error: encode_gb: cannot open input file "missing.bin": No such file or directory'),
            (["--pack", "oni2", "odd.bin", "o.bin"],
             'error: encode_oni2: input "odd.bin" has 3 bytes; this format packs whole byte pairs'),
            (["--frobnicate", "rom.bin", "script.txt"],
             'error: unknown option "--frobnicate"; a ROM whose name starts with - is given as ./-name'),
        ]
        for arguments, error in cases:
            with self.subTest(arguments=arguments):
                result = self.run_args(*arguments)
                self.assertEqual(result.error_lines(), [error])
                self.assertEqual((result.stdout, result.status), ("", 1))
                self.assertFalse(self.exists("o.bin"))
                self.assertEqual(self.read("rom.bin"), self.rom)

    def test_an_output_that_is_the_input_is_refused_by_identity(self):
        self.write("in.bin", SAMPLE)
        os.link(self.path("rom.bin"), self.path("link.bin"))
        cases = [
            (["--unpack", "gb", "rom.bin", "10", "rom.bin"],
             'error: decode_gb 10: output file "rom.bin" is the input file itself; it is not written',
             "rom.bin", self.rom),
            (["--unpack", "gb", "rom.bin", "10", "./link.bin"],
             'error: decode_gb 10: output file "./link.bin" is the input file itself; it is not '
             'written',
             "rom.bin", self.rom),
            (["--pack", "gb", "in.bin", "./in.bin"],
             'error: encode_gb: output file "./in.bin" is the input file itself; it is not written',
             "in.bin", SAMPLE),
        ]
        for arguments, error, name, before in cases:
            with self.subTest(arguments=arguments):
                result = self.run_args(*arguments)
                self.assertEqual(result.error_lines(), [error])
                self.assertEqual(result.status, 1)
                self.assertEqual(self.read(name), before)

    def test_a_failed_command_leaves_an_existing_output_as_it_was(self):
        self.write("odd.bin", b"abc")
        self.write("out.bin", b"old")
        result = self.run_args("--unpack", "gb", "rom.bin", "0", "out.bin")
        self.assertEqual(result.status, 1)
        result = self.run_args("--pack", "oni2", "odd.bin", "out.bin")
        self.assertEqual(result.status, 1)
        self.assertEqual(self.read("out.bin"), b"old")
        self.assertEqual(sorted(os.listdir(self.folder)), ["odd.bin", "out.bin", "rom.bin"])

    def test_a_rom_named_with_a_dash_is_given_as_dot_slash(self):
        self.write("-rom.bin", self.rom)
        result = self.run_script(self.rom, "decode_gb 10 out.bin", rom_name="-rom.bin")
        self.assertEqual(result.status, 1)  # "-rom.bin" reads as an option
        result = self.run_args("./-rom.bin", "script.txt")
        self.assert_clean(result, "10 17\n")

    def test_help_shows_both_commands(self):
        result = self.run_args("--help")
        self.assertIn("romcodec --unpack FORMAT FILE OFFSET OUT [UNPACKED_LENGTH]", result.stdout)
        self.assertIn("romcodec --pack FORMAT IN OUT [--pack=MODE]", result.stdout)
        for name, _ in FORMATS:
            self.assertIn(name, result.stdout)


if __name__ == "__main__":
    unittest.main()
