"""scan_sprite: every planted call sequence, and nothing else, in ROM order."""

import unittest

from harness import RomcodecCase

# PEA C1xx, PEA 1234, PEA 0000, JSL C0:0D49 -> the packed table at C1:1234.
CALL = bytes.fromhex("F4C100F43412F400002249 0DC0".replace(" ", ""))
LINE = "decode_nametable 11234 nt_11234\n"
SIXTEEN_MIB = 0x1000000


def call(bank, low, high, target=b"\x22\x49\x0D\xC0"):
    return bytes([0xF4, bank, 0x5A, 0xF4, low, high, 0xF4, 0x77, 0x88]) + target


class Scan(RomcodecCase):
    def scan(self, rom):
        result = self.run_script(rom, "scan_sprite")
        self.assertEqual(result.error_lines(), [])
        self.assertEqual(self.read("rom.bin"), rom)
        return result

    def test_planted_sequences(self):
        filler = bytes([0xF4, 0x22, 0x49, 0x0D, 0xC0, 0x00]) * 5
        cases = [
            ("none", filler * 10, ""),
            ("example_at_start", CALL + filler, LINE),
            ("example_at_odd_offset", filler[:7] + CALL + filler, LINE),
            ("example_ends_the_rom", filler + CALL, LINE),
            ("cut_off_by_the_end", filler + CALL[:12], ""),
            ("other_call_target", filler + call(0xC1, 0x34, 0x12, b"\x22\x51\x0C\xC0"), ""),
            ("bank_7e_is_negative", call(0x7E, 0x00, 0x80), "decode_nametable ffbe8000 nt_ffbe8000\n"),
            ("bank_c0_is_offset_0", call(0xC0, 0x00, 0x00), "decode_nametable 0 nt_0\n"),
            ("bank_ff", call(0xFF, 0xFF, 0xFF), "decode_nametable 3fffff nt_3fffff\n"),
            ("in_rom_order", call(0xC3, 1, 0) + filler + CALL + call(0xC0, 2, 0),
             "decode_nametable 30001 nt_30001\n" + LINE + "decode_nametable 2 nt_2\n"),
            ("back_to_back", CALL + CALL, LINE + LINE),
        ]
        for name, rom, stdout in cases:
            with self.subTest(name):
                result = self.scan(rom)
                self.assertEqual(result.stdout, stdout)
                self.assertEqual(result.status, 0)

    def test_only_the_first_16_mib_are_scanned(self):
        rom = bytearray(SIXTEEN_MIB + 0x100)
        rom[SIXTEEN_MIB - 13:SIXTEEN_MIB] = call(0xC0, 0x10, 0x00)   # ends at the limit: found
        rom[SIXTEEN_MIB - 6:SIXTEEN_MIB + 7] = b"\x00" * 13           # straddles: not found
        rom[SIXTEEN_MIB - 13:SIXTEEN_MIB] = call(0xC0, 0x10, 0x00)
        rom[SIXTEEN_MIB + 0x10:SIXTEEN_MIB + 0x1D] = CALL             # past the limit: not found
        result = self.scan(bytes(rom))
        self.assertEqual(result.stdout, "decode_nametable 10 nt_10\n")

    def test_a_scan_sees_what_an_earlier_command_placed(self):
        result = self.run_script(bytes(64), "insert 8 40 call.bin scan_sprite", {"call.bin": CALL})
        self.assert_clean(result, "call.bin: 8 ==> 15 || 40\n" + LINE)


if __name__ == "__main__":
    unittest.main()
