"""decode_nametable and encode_nametable through the built binary."""

import unittest

from harness import RomcodecCase

ROM = bytes(range(256))
ROW = b"\x10\x00" * 12 + b"\x20\x01" * 3 + b"\x33\x02"
BLOCK = b"\x02\xf0\xff\x10\x00\x0e\x00\x20\x01\x33\x02\xff"


class Nametable(RomcodecCase):
    def test_encode_then_decode_the_row_example(self):
        script = "encode_nametable 40 80 nt.bin\ndecode_nametable 40 out.bin\n"
        result = self.run_script(ROM, script, {"nt.bin": ROW})
        self.assert_clean(result, "nt.bin: 40 ==> 4c || 80\n40 4c\n")
        self.assertEqual(self.read("rom.bin"), ROM[:0x40] + BLOCK + ROM[0x4C:])
        self.assertEqual(self.read("out.bin"), ROW)

    def test_an_empty_input_packs_to_ff(self):
        script = "encode_nametable 40 41 e.bin\ndecode_nametable 40 out.bin\n"
        result = self.run_script(ROM, script, {"e.bin": b""})
        self.assert_clean(result, "e.bin: 40 ==> 41 || 41\n40 41\n")
        self.assertEqual(self.read("rom.bin"), ROM[:0x40] + b"\xff" + ROM[0x41:])
        self.assertEqual(self.read("out.bin"), b"")

    def test_a_partial_row_is_refused(self):
        result = self.run_script(ROM, "encode_nametable 40 80 nt.bin", {"nt.bin": ROW + b"\x00"})
        self.assert_refused(result, 'error: encode_nametable 40: input "nt.bin" has 33 bytes; '
                            "this format packs whole rows of 32 bytes", ROM)
        self.assertEqual(result.stdout, "")
        self.assertFalse(self.exists("nt.bin.enc"))

    def test_a_block_too_large_is_refused(self):
        # 2048 rows of 16 different entries pack to 33 bytes each.
        data = b"".join(bytes([k + 1, row]) for row in range(256) for k in range(16)) * 8
        result = self.run_script(ROM, "encode_nametable 0 ffffff big.bin", {"big.bin": data})
        self.assert_refused(result, 'error: encode_nametable 0: input "big.bin" packs to more '
                            "than 65,536 bytes", ROM)
        self.assertFalse(self.exists("big.bin.enc"))

    def test_rows_past_the_read_window_are_an_error(self):
        # Count 0 rows of 33 bytes with no end byte in the first 0x8000 bytes.
        rom = (b"\x00" + bytes(range(32))) * 0x400
        result = self.run_script(rom, "decode_nametable 0 out.bin")
        self.assert_refused(result, "error: decode_nametable 0: the packed block runs past the "
                            "0x8000 bytes read at packed_offset", rom)
        self.assertFalse(self.exists("out.bin"))


if __name__ == "__main__":
    unittest.main()
