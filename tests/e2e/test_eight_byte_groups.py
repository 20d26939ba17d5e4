"""decode_sprite, encode_sprite, decode_super_ghouls and encode_super_ghouls through the
built binary."""

import unittest

from harness import OVERFLOW, RomcodecCase

ROM = bytes(range(256))
GROUP = b"\x07\x07\x00\x07\x07\x07\x01\x07"
SPRITE_BLOCK = b"\xdd\x07\x00\x01\x00"
GHOULS_BLOCK = b"\x22\x07\x00\x01\x00"


class Sprite(RomcodecCase):
    def test_encode_then_decode(self):
        result = self.run_script(ROM, "encode_sprite 10 15 s.bin\ndecode_sprite 10 out.bin\n",
                                 {"s.bin": GROUP})
        self.assert_clean(result, "s.bin: 10 ==> 15 || 15\n10 15\n")
        self.assertEqual(self.read("rom.bin"), ROM[:0x10] + SPRITE_BLOCK + ROM[0x15:])
        self.assertEqual(self.read("out.bin"), GROUP)

    def test_the_closing_00_overflows_the_end_test_by_one(self):
        result = self.run_script(ROM, "encode_sprite 10 14 s.bin", {"s.bin": GROUP})
        self.assertEqual(result.stdout, "s.bin: 10 ==> 15 || 14" + OVERFLOW + "\n")
        self.assertEqual(result.status, 1)
        self.assertEqual(self.read("rom.bin"), ROM)
        self.assertEqual(self.read("s.bin.enc"), SPRITE_BLOCK)

    def test_an_empty_block_decodes_to_an_empty_file(self):
        rom = ROM[:0x20] + b"\x00" + ROM[0x21:]
        result = self.run_script(rom, "decode_sprite 20 empty.bin")
        self.assert_clean(result, "20 21\n")
        self.assertEqual(self.read("empty.bin"), b"")

    def test_a_partial_group_is_refused(self):
        result = self.run_script(ROM, "encode_sprite 10 ff s.bin", {"s.bin": GROUP + b"\x01"})
        self.assert_refused(result, 'error: encode_sprite 10: input "s.bin" has 9 bytes; this '
                            "format packs whole groups of 8 bytes", ROM)
        self.assertEqual(result.stdout, "")


class SuperGhouls(RomcodecCase):
    def test_encode_then_decode(self):
        # The decode command takes unpacked_length before its output file; the size test
        # compares the packed size with the limit, and the line still shows the end offset.
        script = "encode_super_ghouls 30 5 g.bin\ndecode_super_ghouls 30 8 out.bin\n"
        result = self.run_script(ROM, script, {"g.bin": GROUP})
        self.assert_clean(result, "g.bin: 30 ==> 35 || 5\n30 34\n")
        self.assertEqual(self.read("rom.bin"), ROM[:0x30] + GHOULS_BLOCK + ROM[0x35:])
        self.assertEqual(self.read("out.bin"), GROUP)

    def test_the_closing_00_overflows_the_size_test_by_one(self):
        result = self.run_script(ROM, "encode_super_ghouls 30 4 g.bin", {"g.bin": GROUP})
        self.assertEqual(result.stdout, "g.bin: 30 ==> 35 || 4" + OVERFLOW + "\n")
        self.assertEqual(result.status, 1)
        self.assertEqual(self.read("rom.bin"), ROM)
        self.assertEqual(self.read("g.bin.enc"), GHOULS_BLOCK)

    def test_lengths_decode_whole_groups(self):
        rom = ROM[:0x30] + GHOULS_BLOCK + ROM[0x35:]
        cases = [("5", "30 34\n", GROUP), ("0", "30 30\n", b""), ("ffffffff", "30 30\n", b"")]
        for length, line, output in cases:
            with self.subTest(length=length):
                result = self.run_script(rom, f"decode_super_ghouls 30 {length} out.bin")
                self.assert_clean(result, line)
                self.assertEqual(self.read("out.bin"), output)

    def test_a_length_past_65536_bytes_is_an_error(self):
        result = self.run_script(ROM, "decode_super_ghouls 0 10001 out.bin")
        self.assert_refused(result, "error: decode_super_ghouls 0: the packed block unpacks to "
                            "more than 65,536 bytes", ROM)
        self.assertFalse(self.exists("out.bin"))

    def test_a_partial_group_is_refused(self):
        result = self.run_script(ROM, "encode_super_ghouls 30 ff g.bin", {"g.bin": GROUP[:7]})
        self.assert_refused(result, 'error: encode_super_ghouls 30: input "g.bin" has 7 bytes; '
                            "this format packs whole groups of 8 bytes", ROM)
        self.assertEqual(result.stdout, "")


if __name__ == "__main__":
    unittest.main()
