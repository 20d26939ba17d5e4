"""The generic format through the binary: encode into a ROM, decode back, and refusals."""

import random
import unittest

from harness import RomcodecCase

HELLO = b"HELLO HELLO HELLO!"
HELLO_PACKED = bytes.fromhex("06 48 45 4C 4C 4F 20 FC 0B 00 00 01 21 00")
RUN = b"xyz" + bytes(200) + b"!"
RUN_PACKED = bytes.fromhex("03 78 79 7A 80 C8 00 01 21 00")


class GenericFormat(RomcodecCase):
    def test_encode_then_decode(self):
        rom = bytes([0xEE]) * 0x400
        # The second block ends exactly at its limit.
        script = ("encode 100 200 hello.bin\n"
                  "encode 120 12a run.bin\n"
                  "decode 100 hello.out\n"
                  "decode 0x120 run.out\n")
        result = self.run_script(rom, script, {"hello.bin": HELLO, "run.bin": RUN})
        self.assert_clean(result,
                          "hello.bin: 100 ==> 10e || 200\n"
                          "run.bin: 120 ==> 12a || 12a\n"
                          "100 10e\n"
                          "120 12a\n")
        expected = bytearray(rom)
        expected[0x100:0x10E] = HELLO_PACKED
        expected[0x120:0x12A] = RUN_PACKED
        self.assertEqual(self.read("rom.bin"), bytes(expected))
        self.assertEqual(self.read("hello.out"), HELLO)
        self.assertEqual(self.read("run.out"), RUN)

    def test_malformed_blocks_are_refused(self):
        # Literal runs of 127 without an end byte fill the whole 0x8000-byte window; a copy
        # whose source passes the 65,536-byte output follows at 8000.
        rom = bytes([0x7F]) * 0x8000 + bytes.fromhex("FC 10 F8 FF 00") + bytes(0x100)
        cases = [
            ("0", "error: decode 0: the packed block runs past the 0x8000 bytes read at "
                  "packed_offset"),
            ("8000", "error: decode 8000: a copy's source runs past the end of the 65,536-byte "
                     "output"),
        ]
        for offset, line in cases:
            with self.subTest(offset=offset):
                result = self.run_script(rom, "decode %s out.bin\n" % offset)
                self.assert_refused(result, line, rom)
                self.assertEqual(result.stdout, "")
                self.assertFalse(self.exists("out.bin"))

    def test_incompressible_input_too_large_for_a_block(self):
        rom = bytes(0x100)
        noise = random.Random(7).randbytes(65024)
        result = self.run_script(rom, "encode 0 20000 noise.bin\n", {"noise.bin": noise})
        self.assert_refused(result, 'error: encode 0: input "noise.bin" packs to more than '
                                    '65,536 bytes', rom)
        self.assertEqual(result.stdout, "")
        self.assertFalse(self.exists("noise.bin.enc"))


if __name__ == "__main__":
    unittest.main()
