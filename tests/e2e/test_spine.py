"""Start-up, placement, insert and the driver's own errors, through the built binary."""

import os
import unittest

from harness import OVERFLOW, RomcodecCase, needs_notice_lines

ROM = bytes(range(256))


class StartUp(RomcodecCase):
    @needs_notice_lines
    def test_notices_in_start_up_order(self):
        self.write("rom.bin", ROM)
        self.write("script.txt", "")
        no_rom = ('error: cannot open the ROM file "missing.bin": No such file or directory\n'
                  "Notice: Rom not found\n")
        cases = [
            ([], "Notice: Enter rom file\n"),
            (["missing.bin"], no_rom),
            (["missing.bin", "script.txt"], no_rom),
            (["rom.bin"], "Notice: Enter Script file\n"),
            (["rom.bin", "missing.txt"],
             'error: cannot open the script file "missing.txt": No such file or directory\n'
             "Notice: Script not found\n"),
        ]
        for args, notice in cases:
            with self.subTest(args=args):
                result = self.run_args(*args)
                self.assertEqual(result.stderr, notice)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.status, 1)
                self.assertEqual(self.read("rom.bin"), ROM)
        self.assertFalse(self.exists("missing.bin"))

    def test_empty_and_blank_scripts_run_clean(self):
        for script in ["", " \n\t\r\n  "]:
            with self.subTest(script=script):
                result = self.run_script(ROM, script)
                self.assertEqual((result.stdout, result.stderr, result.status), ("", "", 0))
                self.assertEqual(self.read("rom.bin"), ROM)

    def test_arguments_after_the_script_are_ignored(self):
        self.write("f.bin", b"AB")
        result = self.run_script(ROM, "insert 0 2 f.bin")
        result = self.run_args("rom.bin", "script.txt", "extra", "words")
        self.assert_clean(result, "f.bin: 0 ==> 2 || 2\n")

    def test_help_and_version(self):
        for flag in ["-h", "--help"]:
            with self.subTest(flag=flag):
                result = self.run_args(flag)
                self.assertEqual(result.status, 0)
                self.assertIn("usage: romcodec ROM SCRIPT", result.stdout)
                self.assertIn("decode_doublemoon    packed_offset output_file unpacked_length",
                              result.stdout)
                self.assertIn("decode_super_ghouls  packed_offset unpacked_length output_file",
                              result.stdout)
                self.assertIn("encode_last_bible    packed_offset limit input_file", result.stdout)
                self.assertIn("\n  scan_sprite\n", result.stdout)
                for line in result.stdout.splitlines():
                    self.assertEqual(line, line.rstrip(), "a help line ends in blanks")
        result = self.run_args("--version")
        self.assertEqual(result.status, 0)
        self.assertRegex(result.stdout, r"^romcodec \d+\.\d+\.\d+\n$")

    def test_a_help_flag_beside_a_script_is_a_rom_name(self):
        self.write("script.txt", "")
        result = self.run_args("--help", "script.txt")
        self.assertNotIn("usage", result.stdout)
        self.assertEqual(result.status, 1)


class Placement(RomcodecCase):
    def test_end_test_at_the_boundary(self):
        eight = b"12345678"
        negative = "the limit 0x{} is negative as a signed 32-bit number, so no block fits"
        cases = [
            ("10", "18", eight, "f.bin: 10 ==> 18 || 18\n", None),
            ("10", "17", eight, "f.bin: 10 ==> 18 || 17" + OVERFLOW + "\n",
             "packed block of 0x8 bytes ends at 0x18, 0x1 past the limit 0x17"),
            ("10", "80000000", eight, "f.bin: 10 ==> 18 || 80000000" + OVERFLOW + "\n",
             "packed block of 0x8 bytes ends at 0x18; " + negative.format("80000000")),
            ("10", "ffffffff", eight, "f.bin: 10 ==> 18 || ffffffff" + OVERFLOW + "\n",
             "packed block of 0x8 bytes ends at 0x18; " + negative.format("ffffffff")),
            # The end passes 0x7FFFFFFF; in 32 bits it would wrap negative and seem to fit.
            ("7ffffff0", "10", eight * 4,
             "f.bin: 7ffffff0 ==> 80000010 || 10" + OVERFLOW + "\n",
             "packed block of 0x20 bytes ends at 0x80000010, 0x80000000 past the limit 0x10"),
            ("7ffffff0", "7fffffff", eight * 4,
             "f.bin: 7ffffff0 ==> 80000010 || 7fffffff" + OVERFLOW + "\n",
             "packed block of 0x20 bytes ends at 0x80000010, 0x11 past the limit 0x7fffffff"),
        ]
        for offset, limit, data, line, overflow in cases:
            fits = overflow is None
            with self.subTest(offset=offset, limit=limit):
                if self.exists("f.bin.enc"):
                    os.remove(self.path("f.bin.enc"))
                result = self.run_script(ROM, f"insert {offset} {limit} f.bin", {"f.bin": data})
                self.assertEqual(result.stdout, line)
                self.assertEqual(result.error_lines(), [] if fits else [
                    f'error: insert {offset}: {overflow}; written to "f.bin.enc"'])
                if fits:
                    self.assertEqual(result.status, 0)
                    self.assertEqual(self.read("rom.bin"), ROM[:0x10] + data + ROM[0x10 + len(data):])
                    self.assertFalse(self.exists("f.bin.enc"))
                else:
                    self.assertEqual(result.status, 1)
                    self.assertEqual(self.read("rom.bin"), ROM)
                    self.assertEqual(self.read("f.bin.enc"), data)

    @needs_notice_lines
    def test_two_overflows_give_two_lines_and_one_notice(self):
        result = self.run_script(ROM, "insert 0 1 a.bin\ninsert 0 1 b.bin\n",
                                 {"a.bin": b"aa", "b.bin": b"bbb"})
        self.assertEqual(result.stdout, "a.bin: 0 ==> 2 || 1" + OVERFLOW + "\n"
                         "b.bin: 0 ==> 3 || 1" + OVERFLOW + "\n")
        self.assertEqual(result.stderr,
                         'error: insert 0: packed block of 0x2 bytes ends at 0x2, 0x1 past the '
                         'limit 0x1; written to "a.bin.enc"\n'
                         'error: insert 0: packed block of 0x3 bytes ends at 0x3, 0x2 past the '
                         'limit 0x1; written to "b.bin.enc"\n'
                         "Problem: Check error log!\n")
        self.assertEqual(result.status, 1)

    def test_an_overflow_replaces_the_side_file_each_time(self):
        self.write("f.bin.enc", b"old side file, longer than the new one")
        script = "insert 0 1 f.bin\ninsert 0 1 f.bin\n"
        result = self.run_script(ROM, script, {"f.bin": b"new"})
        self.assertEqual(result.stdout.count(OVERFLOW), 2)
        self.assertEqual(self.read("f.bin.enc"), b"new")
        self.assertEqual(self.read("rom.bin"), ROM)

    def test_the_side_file_lies_next_to_an_input_in_a_folder(self):
        result = self.run_script(ROM, "insert 0 0 gfx/title.bin", {"gfx/title.bin": b"T"})
        self.assertEqual(result.stdout, "gfx/title.bin: 0 ==> 1 || 0" + OVERFLOW + "\n")
        self.assertEqual(self.read("gfx/title.bin.enc"), b"T")

    def test_the_second_of_two_inserts_at_one_offset_stays(self):
        result = self.run_script(ROM, "insert 20 40 a.bin insert 20 40 b.bin",
                                 {"a.bin": b"AAAA", "b.bin": b"BB"})
        self.assert_clean(result, "a.bin: 20 ==> 24 || 40\nb.bin: 20 ==> 22 || 40\n")
        self.assertEqual(self.read("rom.bin"), ROM[:0x20] + b"BBAA" + ROM[0x24:])

    def test_a_decode_between_two_inserts_reads_the_first(self):
        # Generic blocks: a literal run of one byte, then the end byte.
        script = ("insert 20 40 a.bin decode 20 first.bin insert 20 40 b.bin decode 20 second.bin")
        result = self.run_script(ROM, script, {"a.bin": b"\x01A\x00", "b.bin": b"\x01B\x00"})
        self.assert_clean(result, "a.bin: 20 ==> 23 || 40\n20 23\nb.bin: 20 ==> 23 || 40\n20 23\n")
        self.assertEqual(self.read("first.bin"), b"A")
        self.assertEqual(self.read("second.bin"), b"B")

    def test_writing_past_the_end_extends_the_rom(self):
        result = self.run_script(ROM, "insert 104 200 f.bin", {"f.bin": b"XY"})
        self.assert_clean(result, "f.bin: 104 ==> 106 || 200\n")
        self.assertEqual(self.read("rom.bin"), ROM + bytes(4) + b"XY")

    def test_empty_input(self):
        result = self.run_script(ROM, "insert 10 10 e.bin", {"e.bin": b""})
        self.assert_clean(result, "e.bin: 10 ==> 10 || 10\n")
        self.assertEqual(self.read("rom.bin"), ROM)
        result = self.run_script(ROM, "insert 10 f e.bin", {"e.bin": b""})
        self.assertEqual(result.stdout, "e.bin: 10 ==> 10 || f" + OVERFLOW + "\n")
        self.assertEqual(self.read("e.bin.enc"), b"")
        self.assertEqual(result.status, 1)

    def test_an_input_of_exactly_65536_bytes_is_placed_whole(self):
        data = bytes(i * 7 & 0xFF for i in range(0x10000))
        result = self.run_script(ROM, "insert 0 10000 big.bin", {"big.bin": data})
        self.assert_clean(result, "big.bin: 0 ==> 10000 || 10000\n")
        self.assertEqual(self.read("rom.bin"), data)


class DriverErrors(RomcodecCase):
    """Each case: one error line, exit status 1, the ROM unchanged, no side file."""

    def test_error_table(self):
        long_name = "n" * 252
        cases = [
            ("insert 10 20 nope.bin", {},
             'error: insert 10: cannot open input file "nope.bin": No such file or directory'),
            ("insert 10 20 big.bin", {"big.bin": bytes(0x10001)},
             'error: insert 10: input "big.bin" is longer than 65,536 bytes'),
            (f"insert 10 20 {long_name}", {long_name: b"x"},
             f'error: insert 10: input file name "{long_name[:40]}..." is longer than 251 '
             "characters"),
            ("insert 80000000 ffffffff f.bin", {"f.bin": b"x"},
             "error: insert 80000000: packed_offset 80000000 is 0x80000000 or more, which is not "
             "supported"),
            ("insert 10 20", {}, "error: insert 10: the script ends before the input file name"),
            ("decode 100 out.bin", {},
             "error: decode 100: packed_offset lies at or past the end of the ROM, which ends at "
             "100"),
            ("decode 1000 out.bin", {},
             "error: decode 1000: packed_offset lies at or past the end of the ROM, which ends at "
             "100"),
            ("decode 0 rom.bin", {}, 'error: decode 0: output file "rom.bin" is the ROM file '
             "itself; it is not written"),
            ("decode_gb 0 ./sub/../rom.bin", {"sub/keep": b""},
             'error: decode_gb 0: output file "./sub/../rom.bin" is the ROM file itself; it is '
             "not written"),
            ("decode_sprite 0 script.txt", {},
             'error: decode_sprite 0: output file "script.txt" is the script file itself; it is '
             "not written"),
        ]
        for script, files, line in cases:
            with self.subTest(script=script):
                result = self.run_script(ROM, script, files)
                self.assert_refused(result, line, ROM)
                self.assertEqual(result.stdout, "")
                self.assertEqual(self.read("script.txt"), script.encode())
                self.assertFalse(self.exists("out.bin"))

    def test_a_side_file_that_is_the_rom_is_refused(self):
        # The ROM is named x.enc; an overflow of input x would write its side file over it.
        result = self.run_script(ROM, "insert 10 0 x", {"x": b"data"}, rom_name="x.enc")
        result = self.run_args("x.enc", "script.txt")
        self.assert_refused(result, 'error: insert 10: side file "x.enc" is the ROM file itself; '
                            "it is not written", ROM, rom_name="x.enc")
        self.assertEqual(result.stdout, "")

    def test_a_hard_link_to_the_rom_is_the_rom(self):
        if not hasattr(os, "link"):
            self.skipTest("no hard links")
        self.write("rom.bin", ROM)
        os.link(self.path("rom.bin"), self.path("alias.bin"))
        result = self.run_script(ROM, "decode 0 alias.bin")
        self.assert_refused(result, 'error: decode 0: output file "alias.bin" is the ROM file '
                            "itself; it is not written", ROM)

    def test_the_script_goes_on_after_an_error(self):
        result = self.run_script(ROM, "insert 0 4 nope.bin insert 0 4 f.bin", {"f.bin": b"OK"})
        self.assertEqual(result.stdout, "f.bin: 0 ==> 2 || 4\n")
        self.assertEqual(len(result.error_lines()), 1)
        self.assertEqual(result.status, 1)
        self.assertEqual(self.read("rom.bin"), b"OK" + ROM[2:])

    @needs_notice_lines
    def test_an_error_ends_the_run_with_the_notice(self):
        result = self.run_script(ROM, "insert 0 4 nope.bin")
        self.assertTrue(result.stderr.endswith("Problem: Check error log!\n"))


if __name__ == "__main__":
    unittest.main()
