"""The rampart, gyruss and pipedream commands through the built binary."""

import unittest

from harness import FILLER, RomcodecCase, needs_notice_lines, rom_with

GYRUSS_NOTICE = "Uh oh: Problem - 7f vram ptr code detected"
# 7F is a run of 127 for rampart and a four-byte code for gyruss.
CODE_BLOCK = bytes([0x7F, 0x01, 0x02, 0x03, 0x03, 0x41, 0xFF])


class Encode(RomcodecCase):
    def test_encoders_place_their_blocks(self):
        cases = [
            ("encode_rampart", b"AABBB", bytes.fromhex("8241410342FF")),
            ("encode_gyruss", b"AABBB", bytes.fromhex("8241410342FF")),
            ("encode_rampart", b"Z" * 127, bytes.fromhex("7F5AFF")),
            # gyruss runs stop at 126: its decoder reads 7F as a code.
            ("encode_gyruss", b"Z" * 127, bytes.fromhex("7E5A815AFF")),
        ]
        rom = bytes([FILLER] * 0x40)
        for keyword, data, block in cases:
            with self.subTest(keyword=keyword, length=len(data)):
                result = self.run_script(rom, f"{keyword} 10 20 in.bin", {"in.bin": data})
                end = 0x10 + len(block)
                self.assert_clean(result, f"in.bin: 10 ==> {end:x} || 20\n")
                self.assertEqual(self.read("rom.bin"), rom_with(0x10, block))

    def test_encode_then_decode_in_one_script(self):
        data = b"The hero left the castle.  " * 20 + bytes(300) + bytes(range(256))
        for codec in ["rampart", "gyruss"]:
            with self.subTest(codec):
                self.assert_encode_then_decode(f"encode_{codec}", f"decode_{codec}", data)

    def test_a_block_over_65536_bytes_is_refused(self):
        # Bytes without three equal in a row: 65,019 of them need 65,537 packed bytes.
        data = bytes(i & 0xFF for i in range(65019))
        rom = bytes(16)
        result = self.run_script(rom, "encode_rampart 0 7fffffff big.bin", {"big.bin": data})
        self.assert_refused(
            result, 'error: encode_rampart 0: input "big.bin" packs to more than 65,536 bytes', rom)
        self.assertFalse(self.exists("big.bin.enc"))


class Decode(RomcodecCase):
    def test_decoders_write_their_output(self):
        cases = [
            ("decode_rampart", CODE_BLOCK, b"\x01" * 127 + b"\x03" * 2 + b"A" * 3, "20 27\n"),
            ("decode_gyruss", CODE_BLOCK, b"AAA", "20 27\n"),
            ("decode_rampart", b"\x80" + bytes(range(256)) + b"\xFF", bytes(range(256)),
             "20 122\n"),
            ("decode_gyruss", b"\x80\x81A\xFF", b"A", "20 24\n"),
            ("decode_pipedream", b"\x55\x80", b"\x55" * 128, "20 22\n"),
            ("decode_pipedream", b"\x55\x81", b"", "20 22\n"),
        ]
        for keyword, block, output, stdout in cases:
            with self.subTest(keyword=keyword, block=block[:4].hex()):
                rom = rom_with(0x20, block, 0x200)
                result = self.run_script(rom, f"{keyword} 20 out.bin")
                self.assert_clean(result, stdout)
                self.assertEqual(self.read("out.bin"), output)
                self.assertEqual(self.read("rom.bin"), rom)

    @needs_notice_lines
    def test_gyruss_shows_one_notice_per_command_with_the_count(self):
        one = CODE_BLOCK
        two = CODE_BLOCK[:6] + bytes([0x7F, 9, 9, 9, 0xFF])
        many = bytes([0x7F, 9, 9, 9]) * 8191 + bytes([0xFF])
        cases = [
            (one, "0 7\n", GYRUSS_NOTICE),
            (two, "0 b\n", GYRUSS_NOTICE + " (2 codes)"),
            (many, "0 7ffd\n", GYRUSS_NOTICE + " (8191 codes)"),
        ]
        for block, stdout, notice in cases:
            with self.subTest(codes=notice[-12:]):
                result = self.run_script(rom_with(0, block, 0x8000), "decode_gyruss 0 out.bin")
                self.assert_clean(result, stdout)
                self.assertEqual(result.stderr, notice + "\n")

    def test_a_block_without_its_terminator_is_refused(self):
        # The ROM ends after two bytes: the block cannot end inside it.
        rom = bytes([0x81, 0x41])
        for keyword in ["decode_rampart", "decode_gyruss"]:
            with self.subTest(keyword):
                result = self.run_script(rom, f"{keyword} 0 out.bin")
                self.assert_refused(
                    result, f"error: {keyword} 0: the block runs past the end of the ROM at 0x2",
                    rom)
                self.assertEqual(result.stdout, "")
                self.assertFalse(self.exists("out.bin"))

    def test_runs_past_65536_bytes_are_refused(self):
        block = bytes([0x7E, 0x00]) * 521 + b"\xFF"
        rom = rom_with(0, block, 0x800)
        result = self.run_script(rom, "decode_gyruss 0 out.bin")
        self.assert_refused(
            result, "error: decode_gyruss 0: the packed block unpacks to more than 65,536 bytes",
            rom)
        self.assertFalse(self.exists("out.bin"))


if __name__ == "__main__":
    unittest.main()
