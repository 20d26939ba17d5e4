"""Hostile input through the binary: every class of problem gives its error line, exit status 1,
no output or side file, and a ROM unchanged byte for byte. Then hostile use: closed standard
streams, full disks, a ROM that ends inside a block, odd files and odd script text."""

import os
import random
import stat
import subprocess
import unittest

import harness
from harness import RomcodecCase

WINDOW = 0x8000


def rom_with(block, size=0x20000, fill=0x00):
    """A ROM holding `block` at offset 0x1000, and `fill` bytes elsewhere."""
    return harness.rom_with(0x1000, block, size, fill)


def repeat(unit, length):
    return (unit * (length // len(unit) + 1))[:length]


def noise(n, seed, low=0):
    rng = random.Random(seed)
    return bytes(rng.randrange(low, 256) for _ in range(n))


def distinct_entries(n):
    """Rows of 16 different two-byte entries: nothing for a fill pair to cover."""
    return bytes(b for i in range(n // 2) for b in (i & 0xFF, (i >> 8) | 0x40))[:n]


def distinct_groups(n):
    """Groups of 8 different bytes: no byte of a group is common to two of its places."""
    return bytes((i % 8) * 31 + (i // 8) % 31 for i in range(n))


PAST = "the packed block runs past the 0x8000 bytes read at packed_offset"
TOO_MUCH = "the packed block unpacks to more than 65,536 bytes"

# (script, ROM, expected error line)
DECODER_CASES = [
    # generic: literal runs of one byte and no end byte; byte runs of 1023; a copy past 64 KiB.
    ("decode 1000 out.bin", rom_with(b"", fill=0x01), f"error: decode 1000: {PAST}"),
    ("decode 1000 out.bin", rom_with(repeat(b"\x83\xff\x41", WINDOW)),
     f"error: decode 1000: {TOO_MUCH}"),
    ("decode 1000 out.bin", rom_with(bytes.fromhex("0141 FFFF00FF 00")),
     "error: decode 1000: a copy's source runs past the end of the 65,536-byte output"),
    # rampart and gyruss: literals without terminator; runs of 126 without terminator.
    ("decode_rampart 1000 out.bin", rom_with(repeat(b"\x81\x41", WINDOW)),
     f"error: decode_rampart 1000: {PAST}"),
    ("decode_rampart 1000 out.bin", rom_with(repeat(b"\x7e\x41", WINDOW)),
     f"error: decode_rampart 1000: {TOO_MUCH}"),
    ("decode_gyruss 1000 out.bin", rom_with(repeat(b"\x81\x41", WINDOW)),
     f"error: decode_gyruss 1000: {PAST}"),
    ("decode_gyruss 1000 out.bin", rom_with(repeat(b"\x7e\x41", WINDOW)),
     f"error: decode_gyruss 1000: {TOO_MUCH}"),
    # gb: a header past the window; copies of 127 after one literal; a copy before the start.
    ("decode_gb 1000 out.bin", rom_with(b"\xff\xff" + repeat(b"\x01\x41", WINDOW)),
     f"error: decode_gb 1000: {PAST}"),
    ("decode_gb 1000 out.bin", rom_with(b"\x7f\xff\x01\x41" + repeat(b"\xff\x01", WINDOW)),
     f"error: decode_gb 1000: {TOO_MUCH}"),
    ("decode_gb 1000 out.bin", rom_with(bytes.fromhex("0004 0141 8202")),
     "error: decode_gb 1000: a copy reaches back before the first byte of the output"),
    # oni2: header FF FF of literal codes needs 0xA000 stream bytes.
    ("decode_oni2 1000 out.bin", rom_with(b"\xff\xff"), f"error: decode_oni2 1000: {PAST}"),
    # doublemoon: a full mask and its data pass the window; lengths it cannot produce.
    ("decode_doublemoon 1000 out.bin 10000", rom_with(b"", fill=0xFF),
     f"error: decode_doublemoon 1000: {PAST}"),
    ("decode_doublemoon 1000 out.bin ffffffff", rom_with(b""),
     "error: decode_doublemoon 1000: unpacked_length is negative or above 0x10000"),
    ("decode_doublemoon 1000 out.bin 10001", rom_with(b""),
     "error: decode_doublemoon 1000: unpacked_length is negative or above 0x10000"),
    # sprite: groups of seven literals and no closing 00; groups of eight common bytes.
    ("decode_sprite 1000 out.bin", rom_with(repeat(bytes.fromhex("80 01 02030405060708"), WINDOW)),
     f"error: decode_sprite 1000: {PAST}"),
    ("decode_sprite 1000 out.bin", rom_with(repeat(b"\xff\x55", WINDOW)),
     f"error: decode_sprite 1000: {TOO_MUCH}"),
    # super_ghouls: a length past 64 KiB; groups of literals past the window.
    ("decode_super_ghouls 1000 10001 out.bin", rom_with(b""),
     f"error: decode_super_ghouls 1000: {TOO_MUCH}"),
    ("decode_super_ghouls 1000 10000 out.bin", rom_with(b"", fill=0xFF),
     f"error: decode_super_ghouls 1000: {PAST}"),
    # nametable: rows of 16 literal entries past the window; one-pair rows past 64 KiB.
    ("decode_nametable 1000 out.bin", rom_with(b"", fill=0x00),
     f"error: decode_nametable 1000: {PAST}"),
    ("decode_nametable 1000 out.bin", rom_with(repeat(bytes.fromhex("01 FFFF 0000"), WINDOW)),
     f"error: decode_nametable 1000: {TOO_MUCH}"),
    # last_bible: a header past the window; long repeats past 64 KiB.
    ("decode_last_bible 1000 out.bin", rom_with(b"\xff\xff" + repeat(b"\x80\x41", WINDOW)),
     f"error: decode_last_bible 1000: {PAST}"),
    ("decode_last_bible 1000 out.bin", rom_with(b"\x00\x20" + repeat(b"\xe7\xff\x00", 0x2000)),
     f"error: decode_last_bible 1000: {TOO_MUCH}"),
    # A block at or past the end of the ROM.
    ("decode_last_bible 20000 out.bin", rom_with(b""),
     "error: decode_last_bible 20000: packed_offset lies at or past the end of the ROM, "
     "which ends at 20000"),
]


def refused(keyword, name, n, why):
    return f'error: {keyword} 100: input "{name}" has {n} bytes; this format packs {why}'


def too_large(keyword, name):
    return f'error: {keyword} 100: input "{name}" packs to more than 65,536 bytes'


# (keyword, input bytes, expected error line)
ENCODER_CASES = [
    ("encode_oni2", b"odd", refused("encode_oni2", "in.bin", 3, "whole byte pairs")),
    ("encode_oni2", b"", 'error: encode_oni2 100: input "in.bin" has 0 bytes; this format has '
     "no block for an empty input"),
    ("encode_oni2", bytes(0x8000), refused("encode_oni2", "in.bin", 32768,
                                           "fewer than 32,768 bytes")),
    ("encode_doublemoon", bytes(12), refused("encode_doublemoon", "in.bin", 12,
                                             "whole groups of 8 bytes")),
    ("encode_sprite", bytes(9), refused("encode_sprite", "in.bin", 9, "whole groups of 8 bytes")),
    ("encode_super_ghouls", bytes(15), refused("encode_super_ghouls", "in.bin", 15,
                                               "whole groups of 8 bytes")),
    ("encode_nametable", bytes(40), refused("encode_nametable", "in.bin", 40,
                                            "whole rows of 32 bytes")),
    ("encode", noise(65024, 1), too_large("encode", "in.bin")),
    ("encode_rampart", noise(65100, 2), too_large("encode_rampart", "in.bin")),
    ("encode_gyruss", noise(65100, 3), too_large("encode_gyruss", "in.bin")),
    ("encode_gb", noise(65100, 4), too_large("encode_gb", "in.bin")),
    ("encode_doublemoon", noise(65536, 5, low=1), too_large("encode_doublemoon", "in.bin")),
    ("encode_sprite", distinct_groups(65536), too_large("encode_sprite", "in.bin")),
    ("encode_super_ghouls", distinct_groups(65536), too_large("encode_super_ghouls", "in.bin")),
    ("encode_nametable", distinct_entries(65536), too_large("encode_nametable", "in.bin")),
    ("encode_last_bible", noise(65536, 6), too_large("encode_last_bible", "in.bin")),
]

LONG = "w" * 300
ROM = rom_with(b"\x00\x01\x41\xff", size=0x2000)

# (script, files, expected error line, or a pattern where the system's words differ)
DRIVER_CASES = [
    ("encode_gb 100 200 nope.bin", {},
     'error: encode_gb 100: cannot open input file "nope.bin": No such file or directory'),
    ("encode 100 200 folder", {"folder/keep": b""},
     r'^error: encode 100: cannot (open|read) input file "folder": .+$'),
    ("decode_pipedream 1000 folder", {"folder/keep": b""},
     r'^error: decode_pipedream 1000: cannot open output file "folder": .+$'),
    ("decode_pipedream 1000 rom.bin", {},
     'error: decode_pipedream 1000: output file "rom.bin" is the ROM file itself; it is not '
     "written"),
    ("decode_gb 1x0 out.bin", {},
     'error: decode_gb: the packed_offset "1x0" is not a hexadecimal number of at most 32 bits'),
    ("encode_rampart 100 2OO in.bin", {"in.bin": b"AAAA"},
     'error: encode_rampart 100: the limit "2OO" is not a hexadecimal number of at most 32 bits'),
    ("encode_sprite", {}, "error: encode_sprite: the script ends before the packed_offset"),
    (f"decode_oni2 1000 {LONG}", {},
     "error: decode_oni2 1000: the output file name is longer than 259 characters"),
    ("decode_nametable 80000000 out.bin", {},
     "error: decode_nametable 80000000: packed_offset 80000000 is 0x80000000 or more, which is "
     "not supported"),
    ("insert 100 200 big.bin", {"big.bin": bytes(0x10001)},
     'error: insert 100: input "big.bin" is longer than 65,536 bytes'),
]


class Hostile(RomcodecCase):
    def check(self, script, rom, files, expected):
        result = self.run_script(rom, script, files)
        errors = result.error_lines()
        self.assertEqual(len(errors), 1, result.stderr)
        if expected.startswith("^"):
            self.assertRegex(errors[0], expected)
        else:
            self.assertEqual(errors[0], expected)
        self.assertEqual(result.status, 1)
        self.assertEqual(result.stdout, "")
        self.assertEqual(self.read("rom.bin"), rom)
        self.assertFalse(self.exists("out.bin"))
        self.assertFalse(self.exists("in.bin.enc"))

    def test_malformed_blocks(self):
        for script, rom, expected in DECODER_CASES:
            with self.subTest(script=script, block=rom[0x1000:0x1008].hex()):
                self.check(script, rom, {}, expected)

    def test_refused_inputs(self):
        for keyword, data, expected in ENCODER_CASES:
            with self.subTest(keyword=keyword, n=len(data)):
                # A limit that every result would pass, so that only the refusal stops it.
                self.check(f"{keyword} 100 7fffffff in.bin", ROM, {"in.bin": data}, expected)

    def test_driver_errors(self):
        for script, files, expected in DRIVER_CASES:
            with self.subTest(script=script[:60]):
                self.check(script, ROM, files, expected)

    def test_an_existing_output_file_is_left_as_it_was(self):
        script = "decode_gb 1000 kept.bin"
        rom = rom_with(bytes.fromhex("0004 0141 8202"))
        result = self.run_script(rom, script, {"kept.bin": b"earlier work"})
        self.assertEqual(len(result.error_lines()), 1)
        self.assertEqual(self.read("kept.bin"), b"earlier work")


# Cases that need POSIX descriptors, /dev/full, FIFOs or file modes are left to the native
# build. A file size limit also holds for the Windows build under Wine, which then names the
# failure in words of its own.
posix_only = unittest.skipIf(harness.RUNNER or os.name != "posix",
                             "needs POSIX descriptors, /dev/full, FIFOs or file modes")
size_limits = unittest.skipIf(os.name != "posix", "needs a file size limit")
TOO_LARGE = "File too large"

# A generic block at 0x1000 that unpacks to "A", and its report line.
DECODABLE = rom_with(bytes.fromhex("0141 00"), size=0x2000)
DECODED = "1000 1003\n"


def file_size_limit(limit):
    """Makes every write past `limit` bytes of a file fail, as on a nearly full disk."""
    import resource
    import signal

    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


def closing(*descriptors):
    def apply():
        for fd in descriptors:
            os.close(fd)
    return apply


class HostileUse(RomcodecCase):
    def listing(self):
        return sorted(os.listdir(self.folder))

    @posix_only
    def test_a_closed_standard_descriptor_never_becomes_the_rom(self):
        # With 1 or 2 closed, the ROM would be opened on it and take the report or error lines.
        script = "insert 0 4 nope.bin decode 1000 out.bin"
        for closed in [(0,), (1,), (2,), (0, 1, 2)]:
            with self.subTest(closed=closed):
                result = self.run_script(DECODABLE, script, preexec_fn=closing(*closed))
                self.assertEqual(self.read("rom.bin"), DECODABLE)
                self.assertEqual(self.read("out.bin"), b"A")
                self.assertEqual(result.status, 1)
                if 1 not in closed:
                    self.assertEqual(result.stdout, DECODED)
                if 2 not in closed:
                    self.assertEqual(len(result.error_lines()), 1)

    def assert_failed_write(self, result, error):
        """`error` ends with TOO_LARGE; another build may give the failure other words."""
        lines = result.error_lines()
        self.assertEqual(len(lines), 1, result.stderr)
        if harness.RUNNER:
            self.assertTrue(lines[0].startswith(error[:-len(TOO_LARGE)]), lines[0])
        else:
            self.assertEqual(lines[0], error)

    @size_limits
    def test_a_placement_without_room_leaves_the_rom_whole_and_later_commands_work(self):
        rom = rom_with(bytes.fromhex("0141 00"), size=0x2a000)
        big = noise(0x10000, 7)
        # Room for 8 KiB more than the ROM holds.
        result = self.run_script(rom, "insert 2a000 7fffffff big.bin decode 1000 out.bin",
                                 {"big.bin": big}, preexec_fn=file_size_limit(0x2c000))
        self.assert_failed_write(result, f"error: insert 2a000: cannot write the ROM file: {TOO_LARGE}")
        self.assertEqual(result.stdout, DECODED)
        self.assertEqual(self.read("rom.bin"), rom)
        self.assertEqual(self.read("out.bin"), b"A")
        self.assertEqual(result.status, 1)

    @size_limits
    def test_a_file_that_cannot_be_written_whole_is_left_as_it_was(self):
        earlier = b"earlier work " * 315  # about 4 KiB
        rom = bytes(0x10000)  # at 7000, a doublemoon mask of zeros: 64 KiB of zeros
        cases = [
            ("decode_doublemoon 7000 prev.bin 10000", "prev.bin", {},
             'error: decode_doublemoon 7000: cannot write output file "prev.bin": ' + TOO_LARGE),
            ("insert 0 0 big.bin", "big.bin.enc", {"big.bin": noise(0x10000, 8)},
             'error: insert 0: cannot write side file "big.bin.enc": ' + TOO_LARGE),
        ]
        for script, kept, files, error in cases:
            with self.subTest(script=script):
                self.write(kept, earlier)
                for name, data in files.items():
                    self.write(name, data)
                self.write("rom.bin", rom)
                self.write("script.txt", script)
                before = self.listing()
                result = self.run_args("rom.bin", "script.txt", preexec_fn=file_size_limit(0x2000))
                self.assert_failed_write(result, error)
                self.assertEqual(result.stdout, "")
                self.assertEqual(self.read(kept), earlier)
                self.assertEqual(self.listing(), before)  # no temporary file left behind

    def test_a_block_past_the_end_of_the_rom_reads_nothing_an_earlier_command_left(self):
        small = bytearray(0x20)
        small[0:5] = bytes.fromhex("83 41 59 5A FF")
        small[0x1e:0x20] = bytes.fromhex("83 58")
        past_small = "error: decode_rampart 1e: the block runs past the end of the ROM at 0x20"
        cases = [
            (bytes(small), "decode_rampart 0 a.bin decode_rampart 1e b.bin", "0 5\n", [past_small]),
            (bytes(small), "decode_rampart 1e b.bin", "", [past_small]),
            (bytes(0x20000), "decode_pipedream 1ffff b.bin", "", [
                "error: decode_pipedream 1ffff: the block runs past the end of the ROM at 0x20000"]),
        ]
        for rom, script, stdout, errors in cases:
            with self.subTest(script=script):
                result = self.run_script(rom, script)
                self.assertEqual(result.stdout, stdout)
                self.assertEqual(result.error_lines(), errors)
                self.assertFalse(self.exists("b.bin"))
                self.assertEqual(result.status, 1)

    @posix_only
    def test_lost_report_lines_fail_the_run(self):
        with open("/dev/full", "wb") as full:
            result = self.run_script(DECODABLE, "decode 1000 out.bin", stdout=full)
            self.assertEqual(result.error_lines(), [
                "error: cannot write the report lines to standard output: No space left on device"])
            self.assertEqual(result.status, 1)
            self.assertEqual(self.read("out.bin"), b"A")
            # A run that prints nothing loses nothing.
            result = self.run_script(DECODABLE, "", stdout=full)
            self.assertEqual((result.stderr, result.status), ("", 0))

    def test_script_text(self):
        cases = [
            # A byte-order mark at the start is no part of the first word.
            (b"\xef\xbb\xbfdecode 1000 out.bin", DECODED, [], [], 0),
            # A keyword in the wrong case is free text, but the user hears of it.
            (b"Decode 1000 out.bin", "", [], [
                'warning: script word "Decode" is no keyword and is skipped; the keyword is '
                '"decode"'], 0),
            # No file name holds a NUL byte: nothing may be written under a name cut short.
            (b"decode 1000 b\0c.bin", "", [
                'error: decode 1000: the output file name "b\\x00c.bin" holds a NUL byte'], [], 1),
            # Escape sequences reach the terminal as text.
            (b"decode \x1b[2J\x1b]0;t\x07 out.bin", "", [
                'error: decode: the packed_offset "\\x1b[2J\\x1b]0;t\\x07" is not a hexadecimal '
                "number of at most 32 bits"], [], 1),
        ]
        for script, stdout, errors, warnings, status in cases:
            with self.subTest(script=script):
                result = self.run_script(DECODABLE, script)
                self.assertEqual(result.stdout, stdout)
                self.assertEqual(result.error_lines(), errors)
                self.assertEqual([line for line in result.stderr.splitlines()
                                  if line.startswith("warning: ")], warnings)
                self.assertEqual(result.status, status)
                self.assertEqual(self.exists("out.bin"), bool(stdout))
                self.assertFalse(self.exists("b"))
                self.assertNotIn("\x1b", result.stderr)
                if self.exists("out.bin"):
                    os.remove(self.path("out.bin"))

    @harness.needs_notice_lines
    def test_why_a_rom_cannot_be_opened(self):
        os.makedirs(self.path("folder"))
        cases = [
            ("missing.bin", "No such file or directory"),
            ("folder", "Is a directory"),
        ]
        if hasattr(os, "mkfifo"):
            os.mkfifo(self.path("fifo"))
            cases.append(("fifo", "not a regular file"))
        self.write("script.txt", "decode 0 out.bin")
        for name, reason in cases:
            with self.subTest(name=name):
                result = self.run_args(name, "script.txt", timeout=10)
                self.assertEqual(result.stderr, f'error: cannot open the ROM file "{name}": {reason}\n'
                                 "Notice: Rom not found\n")
                self.assertEqual(result.status, 1)
                self.assertFalse(self.exists("out.bin"))

    @posix_only
    def test_a_rom_that_cannot_be_written_runs_read_only(self):
        self.write("rom.bin", DECODABLE)
        self.write("script.txt", "decode 1000 out.bin scan_sprite insert 0 4 f.bin insert 0 0 f.bin")
        self.write("f.bin", b"XY")
        os.chmod(self.path("rom.bin"), 0o444)
        # Root may write any file: run as nobody, in a folder nobody may write.
        unprivileged = None
        if os.geteuid() == 0:
            os.chmod(self.folder, 0o777)
            unprivileged = lambda: (os.setgid(65534), os.setuid(65534))
        result = self.run_args("rom.bin", "script.txt", preexec_fn=unprivileged)
        self.assertEqual(result.stdout, DECODED + "f.bin: 0 ==> 2 || 0" + harness.OVERFLOW + "\n")
        self.assertEqual(result.error_lines(), [
            "error: insert 0: the ROM is open read-only",
            'error: insert 0: packed block of 0x2 bytes ends at 0x2, 0x2 past the limit 0x0; '
            'written to "f.bin.enc"'])
        self.assertEqual(self.read("rom.bin"), DECODABLE)
        self.assertEqual(self.read("out.bin"), b"A")
        self.assertEqual(result.status, 1)

    @posix_only
    def test_files_that_are_not_regular_files_are_refused_without_waiting(self):
        for name in ["fifo", "f.bin.enc"]:
            os.mkfifo(self.path(name))
        cases = [
            ("insert 0 4 fifo", 'error: insert 0: cannot open input file "fifo": not a regular file'),
            ("decode 1000 fifo",
             'error: decode 1000: cannot open output file "fifo": not a regular file'),
            ("insert 0 0 f.bin",
             'error: insert 0: cannot open side file "f.bin.enc": not a regular file'),
        ]
        for script, error in cases:
            with self.subTest(script=script):
                result = self.run_script(DECODABLE, script, {"f.bin": b"F"}, timeout=10)
                self.assertEqual(result.error_lines(), [error])
                self.assertEqual(result.stdout, "")
                self.assertEqual(self.read("rom.bin"), DECODABLE)
                for name in ["fifo", "f.bin.enc"]:
                    self.assertTrue(stat.S_ISFIFO(os.stat(self.path(name)).st_mode))

    def test_a_block_that_extends_the_rom_is_placed_with_a_warning(self):
        cases = [(0x100, "insert 104 200 f.bin", 0x106)]
        if not harness.RUNNER:
            # A typo in packed_offset: a 2 GiB file, sparse on the file systems tests run on.
            cases.append((0x20000, "insert 7fffffe0 7fffffff f.bin", 0x7fffffe2))
        for size, script, new_size in cases:
            with self.subTest(script=script):
                offset = script.split()[1]
                result = self.run_script(bytes(size), script, {"f.bin": b"XY"})
                self.assertEqual(result.stdout, f"f.bin: {offset} ==> {new_size:x} || "
                                 f"{script.split()[2]}\n")
                self.assertEqual(result.stderr.splitlines()[0],
                                 f"warning: insert {offset}: the block extends the ROM from "
                                 f"0x{size:x} to 0x{new_size:x} bytes")
                self.assertEqual(result.status, 0)
                self.assertEqual(os.path.getsize(self.path("rom.bin")), new_size)
                with open(self.path("rom.bin"), "rb") as rom:
                    rom.seek(new_size - 2)
                    self.assertEqual(rom.read(), b"XY")
                os.remove(self.path("rom.bin"))

    def test_an_overflow_says_what_happened(self):
        cases = [
            ("encode_super_ghouls 10 3 in.bin", "in.bin: 10 ==> 1a || 3",
             "packed block of 0xa bytes, 0x7 more than the limit 0x3"),
            ("insert 1a2b0 1a2b4 in.bin", "in.bin: 1a2b0 ==> 1a2b8 || 1a2b4",
             "packed block of 0x8 bytes ends at 0x1a2b8, 0x4 past the limit 0x1a2b4"),
        ]
        for script, line, error in cases:
            with self.subTest(script=script):
                result = self.run_script(DECODABLE, script, {"in.bin": b"ABCDEFGH"})
                self.assertEqual(result.stdout, line + harness.OVERFLOW + "\n")
                keyword, offset = script.split()[:2]
                self.assertEqual(result.error_lines(), [
                    f'error: {keyword} {offset}: {error}; written to "in.bin.enc"'])
                self.assertEqual(result.status, 1)


if __name__ == "__main__":
    unittest.main()
