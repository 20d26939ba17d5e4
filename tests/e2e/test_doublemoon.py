"""decode_doublemoon and encode_doublemoon through the built binary."""

import unittest

from harness import RomcodecCase

ROM = bytes(range(256)) * 3
INPUT = b"\x00\x12\x00\x00\x34\x00\x00\x56"


class Doublemoon(RomcodecCase):
    def test_encode_then_decode_the_example(self):
        # The decode command takes its output file before unpacked_length.
        script = "encode_doublemoon 2a0 2a4 d.bin\ndecode_doublemoon 2a0 out.bin 8\n"
        result = self.run_script(ROM, script, {"d.bin": INPUT})
        self.assert_clean(result, "d.bin: 2a0 ==> 2a4 || 2a4\n2a0 2a1\n== 2a1 2a4\n")
        self.assertEqual(self.read("rom.bin"), ROM[:0x2A0] + b"\x49\x12\x34\x56" + ROM[0x2A4:])
        self.assertEqual(self.read("out.bin"), INPUT)

    def test_two_groups(self):
        rom = ROM[:0x100] + b"\x80\x81\x11\xaa\xbb" + ROM[0x105:]
        result = self.run_script(rom, "decode_doublemoon 100 out.bin 10")
        self.assert_clean(result, "100 102\n== 102 105\n")
        self.assertEqual(self.read("out.bin"), b"\x11" + bytes(7) + b"\xaa" + bytes(6) + b"\xbb")

    def test_length_zero_writes_an_empty_file(self):
        result = self.run_script(ROM, "decode_doublemoon 2a0 empty.bin 0")
        self.assert_clean(result, "2a0 2a0\n== 2a0 2a0\n")
        self.assertEqual(self.read("empty.bin"), b"")

    def test_an_empty_input_packs_to_nothing(self):
        result = self.run_script(ROM, "encode_doublemoon 10 10 e.bin", {"e.bin": b""})
        self.assert_clean(result, "e.bin: 10 ==> 10 || 10\n")
        self.assertEqual(self.read("rom.bin"), ROM)

    def test_bad_lengths_are_errors(self):
        for length in ["ffffffff", "80000000", "10001"]:
            with self.subTest(length=length):
                result = self.run_script(ROM, f"decode_doublemoon 2a0 out.bin {length}")
                self.assert_refused(result, "error: decode_doublemoon 2a0: unpacked_length is "
                                    "negative or above 0x10000", ROM)
                self.assertEqual(result.stdout, "")
                self.assertFalse(self.exists("out.bin"))

    def test_a_partial_group_is_refused(self):
        result = self.run_script(ROM, "encode_doublemoon 2a0 2b0 d.bin", {"d.bin": INPUT[:5]})
        self.assert_refused(result, 'error: encode_doublemoon 2a0: input "d.bin" has 5 bytes; '
                            "this format packs whole groups of 8 bytes", ROM)
        self.assertEqual(result.stdout, "")
        self.assertFalse(self.exists("d.bin.enc"))


if __name__ == "__main__":
    unittest.main()
