"""decode_oni2 and encode_oni2 through the built binary."""

import unittest

from harness import OVERFLOW, RomcodecCase

ROM = bytes(range(256))


class Oni2(RomcodecCase):
    def test_encode_then_decode_the_example(self):
        result = self.run_script(ROM, "encode_oni2 10 20 map.bin\ndecode_oni2 10 out.bin\n",
                                 {"map.bin": b"\xff\x00\x0f\xf0"})
        self.assert_clean(result, "map.bin: 10 ==> 15 || 20\n10 15\n")
        self.assertEqual(self.read("rom.bin"), ROM[:0x10] + b"\x08\x00\x2f\x54\xb0" + ROM[0x15:])
        self.assertEqual(self.read("out.bin"), b"\xff\x00\x0f\xf0")

    def test_decode_reads_only_the_bits_it_needs(self):
        # Header 04 00, stream 07: one literal and three repeats; the bytes behind are left.
        rom = ROM[:0x40] + b"\x04\x00\x07" + ROM[0x43:]
        result = self.run_script(rom, "decode_oni2 40 pair.bin")
        self.assert_clean(result, "40 43\n")
        self.assertEqual(self.read("pair.bin"), b"\x00\x00")

    def test_the_end_test_counts_the_header(self):
        result = self.run_script(ROM, "encode_oni2 10 14 map.bin",
                                 {"map.bin": b"\xff\x00\x0f\xf0"})
        self.assertEqual(result.stdout, "map.bin: 10 ==> 15 || 14" + OVERFLOW + "\n")
        self.assertEqual(result.status, 1)
        self.assertEqual(self.read("rom.bin"), ROM)
        self.assertEqual(self.read("map.bin.enc"), b"\x08\x00\x2f\x54\xb0")

    def test_refusals(self):
        cases = [
            (bytes(13), "has 13 bytes; this format packs whole byte pairs"),
            (b"", "has 0 bytes; this format has no block for an empty input"),
            (bytes(0x8000), "has 32768 bytes; this format packs fewer than 32,768 bytes"),
        ]
        for data, problem in cases:
            with self.subTest(problem=problem):
                result = self.run_script(ROM, "encode_oni2 4000 ffff map.bin", {"map.bin": data})
                self.assert_refused(result, f'error: encode_oni2 4000: input "map.bin" {problem}',
                                    ROM)
                self.assertEqual(result.stdout, "")
                self.assertFalse(self.exists("map.bin.enc"))

    def test_a_stream_past_the_read_window_is_an_error(self):
        # Header FF FF with literals only needs 0xA000 stream bytes.
        rom = b"\xff\xff" + bytes(0xA000)
        result = self.run_script(rom, "decode_oni2 0 out.bin")
        self.assert_refused(result, "error: decode_oni2 0: the packed block runs past the 0x8000 "
                            "bytes read at packed_offset", rom)
        self.assertEqual(result.stdout, "")
        self.assertFalse(self.exists("out.bin"))


if __name__ == "__main__":
    unittest.main()
