"""--output NEW_ROM and --dry-run: each script runs in place on a copy, with --output and with
--dry-run, and the three must agree on everything but what they write."""

import os
import shutil
import subprocess
import unittest

import harness
from harness import RomcodecCase

FILLER = 0xEE
SCAN_CALL = bytes.fromhex("F4 C1 00 F4 34 12 F4 00 00 22 49 0D C0")


def base_rom():
    """0x2000 bytes: a generic block unpacking to "A" at 0x1000 and one unpacking to "BB" at
    0x1100."""
    rom = bytearray([FILLER] * 0x2000)
    rom[0x1000:0x1003] = bytes.fromhex("0141 00")
    rom[0x1100:0x1104] = bytes.fromhex("024242 00")
    return bytes(rom)


# (name, script, files present before the run)
SCRIPTS = [
    ("placements_that_extend_the_rom",
     "insert 2000 7fffffff tail.bin insert 2100 7fffffff tail.bin", {"tail.bin": b"TAIL"}),
    ("an_overflow_replaces_its_side_file_twice",
     "insert 0 1 a.bin insert 0 2 b.bin insert 0 1 a.bin",
     {"a.bin": b"first", "b.bin": b"bbb", "a.bin.enc": b"an old side file"}),
    ("decode_then_encode_then_decode",
     "decode 1000 a.bin encode 1800 1900 a.bin decode 1800 again.bin", {}),
    ("insert_twice_at_one_offset_with_a_decode_between",
     "insert 20 40 x.bin decode 20 first.bin insert 20 40 y.bin decode 20 second.bin",
     {"x.bin": b"\x01X\x00", "y.bin": b"\x02YY\x00"}),
    ("scan_after_an_insert", "scan_sprite insert 1800 7fffffff call.bin scan_sprite",
     {"call.bin": SCAN_CALL}),
    ("a_file_written_then_read_by_insert",
     "decode 1100 gfx/b.bin insert 1f00 1f10 gfx/b.bin decode 1100 ./gfx/b.bin "
     "insert 1f08 1f10 gfx/../gfx/b.bin", {"gfx/keep": b""}),
    ("an_existing_output_replaced_and_an_error_between",
     "decode 1000 out.bin insert 0 4 nope.bin decode 1100 out.bin", {"out.bin": b"older"}),
]


def snapshot(folder):
    """Every file under `folder` with its bytes."""
    files = {}
    for root, _, names in os.walk(folder):
        for name in names:
            full = os.path.join(root, name)
            with open(full, "rb") as f:
                files[os.path.relpath(full, folder).replace(os.sep, "/")] = f.read()
    return files


def without_notes(stderr):
    return [line for line in stderr.splitlines() if not line.startswith("note: ")]


class ThreeWays(RomcodecCase):
    def run_in(self, name, options, script, files):
        """Runs the script with `options` in a fresh subfolder; returns the result and the
        folder's files before the run."""
        folder = self.path(name)
        os.makedirs(folder)
        everything = {"rom.bin": base_rom(), "script.txt": script.encode(), **files}
        for file_name, data in everything.items():
            full = os.path.join(folder, file_name)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(data)
        before = snapshot(folder)
        command = harness.RUNNER + [os.path.abspath(harness.BIN)] + options + [
            "rom.bin", "script.txt"]
        completed = subprocess.run(command, cwd=folder, capture_output=True, timeout=60)
        return harness.Result(completed, folder), before

    def test_every_script_gives_the_same_run_three_ways(self):
        for name, script, files in SCRIPTS:
            with self.subTest(name):
                in_place, before = self.run_in(name + "-in-place", [], script, files)
                output, _ = self.run_in(name + "-output", ["--output", "new.bin"], script, files)
                dry, _ = self.run_in(name + "-dry-run", ["--dry-run"], script, files)
                both, _ = self.run_in(name + "-both", ["--dry-run", "--output", "new.bin"],
                                      script, files)
                after = snapshot(in_place.folder)
                for result in [output, dry, both]:
                    self.assertEqual(result.stdout, in_place.stdout)
                    self.assertEqual(result.status, in_place.status)
                    self.assertEqual(without_notes(result.stderr), without_notes(in_place.stderr))
                # --output: the ROM as it was, the new ROM as the in-place run left the ROM,
                # and every other file as the in-place run wrote it.
                written = snapshot(output.folder)
                self.assertEqual(written.pop("new.bin"), after["rom.bin"])
                self.assertEqual(written["rom.bin"], before["rom.bin"])
                self.assertEqual({k: v for k, v in written.items() if k != "rom.bin"},
                                 {k: v for k, v in after.items() if k != "rom.bin"})
                # --dry-run: nothing changed, and the notes name what a real run would write.
                changed = {k: len(v) for k, v in after.items() if before.get(k) != v}
                for result, new_rom in [(dry, None), (both, "new.bin")]:
                    self.assertEqual(snapshot(result.folder), before)
                    would_write = dict(changed)
                    if new_rom is not None:
                        would_write.pop("rom.bin", None)
                        would_write[new_rom] = len(after["rom.bin"])
                    notes = [line for line in result.stderr.splitlines()
                             if line.startswith("note: ")]
                    self.assertEqual(sorted(notes), sorted(
                        f'note: dry run: a real run would write "{k}", {n} bytes'
                        for k, n in would_write.items()))

    def test_a_run_that_writes_nothing_says_so(self):
        result, before = self.run_in("quiet", ["--dry-run"], "decode 1000 rom.bin", {})
        self.assertEqual(result.error_lines(), [
            'error: decode 1000: output file "rom.bin" is the ROM file itself; it is not written'])
        self.assertIn("note: dry run: a real run would write no file", result.stderr)
        self.assertEqual(snapshot(result.folder), before)


class NewRom(RomcodecCase):
    def test_the_new_rom_is_written_even_when_a_command_failed(self):
        result = self.run_script(base_rom(), "insert 0 4 nope.bin insert 10 20 f.bin",
                                 {"f.bin": b"F"}, options=["--output", "new.bin"])
        self.assertEqual(result.status, 1)
        self.assertEqual(result.stdout, "f.bin: 10 ==> 11 || 20\n")
        self.assertEqual(self.read("rom.bin"), base_rom())
        self.assertEqual(self.read("new.bin"), base_rom()[:0x10] + b"F" + base_rom()[0x11:])

    def test_the_new_rom_may_replace_a_file_and_the_rom_may_be_read_only(self):
        self.write("new.bin", b"an older build")
        self.write("rom.bin", base_rom())
        os.chmod(self.path("rom.bin"), 0o444)
        self.write("script.txt", "insert 10 20 f.bin")
        self.write("f.bin", b"F")
        result = self.run_args("--output=new.bin", "rom.bin", "script.txt")
        self.assert_clean(result, "f.bin: 10 ==> 11 || 20\n")
        self.assertEqual(self.read("new.bin"), base_rom()[:0x10] + b"F" + base_rom()[0x11:])
        self.assertEqual(self.read("rom.bin"), base_rom())

    @unittest.skipIf(os.name != "posix", "needs a file size limit")
    def test_a_new_rom_that_cannot_be_written_whole_leaves_nothing_behind(self):
        for existing in [None, b"an older build"]:
            with self.subTest(existing=existing is not None):
                if existing is not None:
                    self.write("new.bin", existing)
                elif self.exists("new.bin"):
                    os.remove(self.path("new.bin"))
                self.write("rom.bin", bytes(0x4000))
                self.write("script.txt", "")
                before = snapshot(self.folder)
                result = self.run_args("--output", "new.bin", "rom.bin", "script.txt",
                                       preexec_fn=harness_size_limit(0x2000))
                errors = result.error_lines()
                self.assertEqual(len(errors), 1, result.stderr)
                self.assertTrue(errors[0].startswith('error: cannot write the new ROM file '
                                                     '"new.bin": '), errors[0])
                if not harness.RUNNER:
                    self.assertTrue(errors[0].endswith("File too large"))
                self.assertEqual(result.status, 1)
                self.assertEqual(snapshot(self.folder), before)

    def test_the_rom_or_the_script_is_refused_as_the_new_rom(self):
        self.write("rom.bin", base_rom())
        self.write("script.txt", "insert 0 2 f.bin")
        self.write("f.bin", b"XY")
        os.makedirs(self.path("sub"))
        names = [("rom.bin", "ROM"), ("./sub/../rom.bin", "ROM"), ("script.txt", "script")]
        if hasattr(os, "link"):
            os.link(self.path("rom.bin"), self.path("hard.bin"))
            names.append(("hard.bin", "ROM"))
        try:
            os.symlink("rom.bin", self.path("soft.bin"))
            names.append(("soft.bin", "ROM"))
        except (OSError, NotImplementedError):
            pass
        before = snapshot(self.folder)
        for name, which in names:
            for options in [["--output", name], ["--dry-run", "--output", name]]:
                with self.subTest(options=options):
                    result = self.run_args(*options, "rom.bin", "script.txt")
                    self.assertEqual(result.error_lines(), [
                        f'error: the new ROM file "{name}" is the {which} file itself'])
                    self.assertEqual((result.stdout, result.status), ("", 1))
                    self.assertEqual(snapshot(self.folder), before)

    def test_start_up_failures_write_nothing(self):
        self.write("rom.bin", base_rom())
        self.write("script.txt", "insert 0 2 f.bin")
        self.write("f.bin", b"XY")
        before = snapshot(self.folder)
        cases = [
            (["--output", "no/such/folder/new.bin", "rom.bin", "script.txt"],
             'error: cannot write the new ROM file "no/such/folder/new.bin": No such file or '
             "directory"),
            (["--output"], "error: --output needs the name of the new ROM file"),
            (["--output=", "rom.bin", "script.txt"],
             "error: --output needs the name of the new ROM file"),
            (["--outptu", "new.bin", "rom.bin", "script.txt"],
             'error: unknown option "--outptu"; a ROM whose name starts with - is given as '
             "./-name"),
            (["--dry-run", "--help", "rom.bin", "script.txt"],
             'error: "--help" takes no further arguments'),
            (["--output", "new.bin", "rom.bin", "missing.txt"],
             'error: cannot open the script file "missing.txt": No such file or directory'),
        ]
        for args, error in cases:
            with self.subTest(args=args):
                result = self.run_args(*args)
                self.assertEqual(result.error_lines(), [error])
                self.assertEqual((result.stdout, result.status), ("", 1))
                self.assertEqual(snapshot(self.folder), before)

    def test_a_rom_named_like_an_option_follows_the_options(self):
        self.write("-odd.rom", base_rom())
        result = self.run_script(base_rom(), "decode 1000 a.bin", rom_name="./-odd.rom",
                                 options=["--dry-run", "--output", "-new.rom"])
        self.assertEqual(result.stdout, "1000 1003\n")
        self.assertEqual(result.status, 0)
        self.assertFalse(self.exists("a.bin"))
        self.assertFalse(self.exists("-new.rom"))

    def test_rom_sizes_held_in_memory(self):
        # 64 MiB is held; one byte past 512 MiB is refused before anything is read.
        with open(self.path("big.rom"), "wb") as f:
            f.truncate(64 << 20)
        self.write("script.txt", "insert 3fffffe 7fffffff f.bin")
        self.write("f.bin", b"XYZ")
        result = self.run_args("--output", "new.rom", "big.rom", "script.txt")
        self.assertEqual(result.stdout, "f.bin: 3fffffe ==> 4000001 || 7fffffff\n")
        self.assertEqual(os.path.getsize(self.path("new.rom")), (64 << 20) + 1)
        with open(self.path("new.rom"), "rb") as f:
            f.seek((64 << 20) - 2)
            self.assertEqual(f.read(), b"XYZ")
        os.remove(self.path("new.rom"))
        with open(self.path("big.rom"), "wb") as f:
            f.truncate((512 << 20) + 1)
        for options in [["--dry-run"], ["--output", "new.rom"]]:
            with self.subTest(options=options):
                result = self.run_args(*options, "big.rom", "script.txt")
                self.assertEqual(result.error_lines(), [
                    'error: the ROM file "big.rom" has 536870913 bytes; --output and --dry-run '
                    "hold the ROM in memory and take at most 512 MiB"])
                self.assertEqual(result.status, 1)
                self.assertFalse(self.exists("new.rom"))
        # Nor may a placement grow the image past 512 MiB.
        self.write("small.rom", bytes(0x100))
        self.write("far.txt", "insert 7fffffe0 7fffffff f.bin")
        result = self.run_args("--dry-run", "small.rom", "far.txt")
        self.assertEqual(result.error_lines(), [
            "error: insert 7fffffe0: the block would make the ROM 0x7fffffe3 bytes long, more "
            "than the 0x20000000 bytes an image in memory may hold"])
        self.assertEqual(result.stdout, "")

    def test_help_describes_the_options(self):
        result = self.run_args("--help")
        self.assertIn("romcodec --output NEW_ROM ROM SCRIPT", result.stdout)
        self.assertIn("romcodec --dry-run [--output NEW_ROM] ROM SCRIPT", result.stdout)


def harness_size_limit(limit):
    import resource
    import signal

    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


if __name__ == "__main__":
    unittest.main()
