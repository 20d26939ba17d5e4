"""The gb commands through the built binary."""

import unittest

from harness import FILLER, RomcodecCase, rom_with

# The look-ahead example: 41 waits for the longer match at the next byte.
INPUT = bytes.fromhex("4142584243444546414243444546")
# The header counts the bytes after it, the closing 00 included.
BLOCK = bytes.fromhex("000D09414258424344454641850600")


def gb_block(ops):
    """The ops behind a header that counts them."""
    return len(ops).to_bytes(2, "big") + ops


class Encode(RomcodecCase):
    def test_encode_places_the_block(self):
        rom = bytes([FILLER] * 0x40)
        result = self.run_script(rom, "encode_gb 10 1f in.bin", {"in.bin": INPUT})
        self.assert_clean(result, "in.bin: 10 ==> 1f || 1f\n")
        self.assertEqual(self.read("rom.bin"), rom_with(0x10, BLOCK))

    def test_empty_input(self):
        result = self.run_script(bytes(8), "encode_gb 2 8 empty.bin", {"empty.bin": b""})
        self.assert_clean(result, "empty.bin: 2 ==> 5 || 8\n")
        self.assertEqual(self.read("rom.bin"), bytes([0, 0, 0, 1, 0, 0, 0, 0]))

    def test_encode_then_decode_in_one_script(self):
        data = (b"The hero left the castle, and the dragon slept.\n" * 40
                + bytes(700) + bytes(i * 7 & 0xFF for i in range(3000)))
        self.assert_encode_then_decode("encode_gb", "decode_gb", data)

    def test_the_largest_block(self):
        # 0, 1, ..., 255, 0, ... repeats only 256 back, out of reach: all literal.
        fits = bytes(i & 0xFF for i in range(65021))
        result = self.run_script(bytes(16), "encode_gb 0 10000 big.bin", {"big.bin": fits})
        self.assert_clean(result, "big.bin: 0 ==> 10000 || 10000\n")
        rom = self.read("rom.bin")
        self.assertEqual(len(rom), 0x10000)
        self.assertEqual(rom[:3], bytes([0xFF, 0xFE, 0x7F]))

        too_long = bytes(i & 0xFF for i in range(65022))
        rom = bytes(16)
        result = self.run_script(rom, "encode_gb 0 7fffffff big.bin", {"big.bin": too_long})
        self.assert_refused(
            result, 'error: encode_gb 0: input "big.bin" packs to more than 65,536 bytes', rom)
        self.assertFalse(self.exists("big.bin.enc"))


class Decode(RomcodecCase):
    def test_decode_writes_the_output(self):
        cases = [
            ("encoder_block", BLOCK, INPUT, "20 2f\n"),
            ("header_0", b"\x00\x00\x05ABCDE", b"", "20 22\n"),
            ("literal_past_the_count", b"\x00\x01\x05ABCDE", b"ABCDE", "20 28\n"),
            # A header that counts the whole block reads two ops past it.
            ("whole_block_header", bytes.fromhex("000A024142860201430003556677"),
             bytes.fromhex("414241424142414243556677"), "20 2e\n"),
        ]
        for name, block, output, stdout in cases:
            with self.subTest(name):
                rom = rom_with(0x20, block)
                result = self.run_script(rom, "decode_gb 20 out.bin")
                self.assert_clean(result, stdout)
                self.assertEqual(self.read("out.bin"), output)
                self.assertEqual(self.read("rom.bin"), rom)

    def test_distance_0_repeats_what_an_earlier_command_left(self):
        # The first decode leaves ABCDE in the output buffer; the second copies from it.
        rom = (rom_with(0, gb_block(b"\x05ABCDE"), 0x10)
               + rom_with(0, gb_block(b"\x01Z\x84\x00"), 0x10))
        result = self.run_script(rom, "decode_gb 0 first.bin decode_gb 10 second.bin")
        self.assert_clean(result, "0 8\n10 16\n")
        self.assertEqual(self.read("first.bin"), b"ABCDE")
        self.assertEqual(self.read("second.bin"), b"ZBCDE")

    def test_bad_blocks_are_refused(self):
        cases = [
            ("distance_beyond_the_output", rom_with(0, gb_block(b"\x01A\x82\x02")),
             "a copy reaches back before the first byte of the output"),
            # The window's zeros are empty literals, one byte each, and the header wants more.
            ("header_past_the_window", bytes([0xFF, 0xFF]) + bytes(0x8000),
             "the packed block runs past the 0x8000 bytes read at packed_offset"),
            # The ROM ends at once: what lay in the window before is not read.
            ("header_past_the_rom_end", bytes([0xFF, 0xFF]),
             "the block runs past the end of the ROM at 0x2"),
            ("copies_past_65536", rom_with(0, gb_block(b"\x01A" + b"\xFF\x01" * 517), 0x800),
             "the packed block unpacks to more than 65,536 bytes"),
        ]
        for name, rom, problem in cases:
            with self.subTest(name):
                result = self.run_script(rom, "decode_gb 0 out.bin")
                self.assert_refused(result, f"error: decode_gb 0: {problem}", rom)
                self.assertEqual(result.stdout, "")
                self.assertFalse(self.exists("out.bin"))


if __name__ == "__main__":
    unittest.main()
