"""The last_bible commands through the built binary."""

import random
import unittest

from harness import RomcodecCase

OVERFLOW = "  [Overflow! Manually insert data and remap ptr]"
FILLER = 0xEE
INPUT = b"ABCABCABCABCX"
# A 3-byte pattern with 4 copies, then a literal run of one byte, behind a length of 6.
BLOCK = bytes.fromhex("0600D241424380" "58")


def rom_with(offset, block, size=0x40):
    rom = bytearray([FILLER] * size)
    rom[offset:offset + len(block)] = block
    return bytes(rom)


class Encode(RomcodecCase):
    def test_size_test_fits_at_equality(self):
        # The limit is a size, yet the line shows where the block ends.
        rom = bytes([FILLER] * 0x40)
        result = self.run_script(rom, "encode_last_bible 10 8 in.bin", {"in.bin": INPUT})
        self.assert_clean(result, "in.bin: 10 ==> 18 || 8\n")
        self.assertEqual(self.read("rom.bin"), rom_with(0x10, BLOCK))

    def test_one_byte_over_the_size_goes_to_the_side_file(self):
        rom = bytes([FILLER] * 0x40)
        result = self.run_script(rom, "encode_last_bible 10 7 in.bin", {"in.bin": INPUT})
        self.assertEqual(result.stdout, "in.bin: 10 ==> 18 || 7" + OVERFLOW + "\n")
        self.assertEqual(result.status, 1)
        self.assertEqual(self.read("in.bin.enc"), BLOCK)
        self.assertEqual(self.read("rom.bin"), rom)

    def test_empty_input_packs_to_its_header(self):
        rom = bytes([FILLER] * 8)
        result = self.run_script(rom, "encode_last_bible 4 2 empty.bin", {"empty.bin": b""})
        self.assert_clean(result, "empty.bin: 4 ==> 6 || 2\n")
        self.assertEqual(self.read("rom.bin"), rom_with(4, bytes(2), size=8))

    def test_input_that_does_not_pack_is_refused(self):
        noise = random.Random(7).randbytes(0x10000)
        rom = bytes([FILLER] * 0x40)
        result = self.run_script(rom, "encode_last_bible 0 7fffffff noise.bin",
                                 {"noise.bin": noise})
        self.assert_refused(
            result, 'error: encode_last_bible 0: input "noise.bin" packs to more than 65,536 bytes',
            rom)
        self.assertFalse(self.exists("noise.bin.enc"))


class Decode(RomcodecCase):
    def test_decode_reports_the_end_of_the_block(self):
        rom = rom_with(0x10, BLOCK)
        result = self.run_script(rom, "decode_last_bible 10 out.bin")
        self.assert_clean(result, "10 18\n")
        self.assertEqual(self.read("out.bin"), INPUT)
        self.assertEqual(self.read("rom.bin"), rom)

    def test_encode_then_decode_in_one_script(self):
        # Text repeated beyond the 2048-byte ring, zeros and a counting pattern.
        data = (b"The hero left the castle, and the dragon slept.\n" * 90
                + bytes(3000) + bytes(i * 7 & 0xFF for i in range(3000)))
        self.assert_encode_then_decode("encode_last_bible", "decode_last_bible", data)

    def test_malformed_blocks_are_refused(self):
        cases = [
            # The header claims more than the 0x8000 bytes that a decode reads.
            (bytes.fromhex("FFFF80"), 0x8100,
             "the packed block runs past the 0x8000 bytes read at packed_offset"),
            # The same header where the ROM ends before the window does.
            (bytes.fromhex("FFFF80"), 0x100, "the block runs past the end of the ROM at 0x100"),
            # 33 repeats of 2049 bytes each.
            (bytes([0x63, 0x00]) + bytes.fromhex("E7FF00") * 33, 0x100,
             "the packed block unpacks to more than 65,536 bytes"),
        ]
        for block, size, problem in cases:
            with self.subTest(problem=problem):
                rom = rom_with(0x20, block, size=size)
                self.write("out.bin", b"old")
                result = self.run_script(rom, "decode_last_bible 20 out.bin")
                self.assert_refused(result, f"error: decode_last_bible 20: {problem}", rom)
                self.assertEqual(result.stdout, "")
                self.assertEqual(self.read("out.bin"), b"old")


if __name__ == "__main__":
    unittest.main()
