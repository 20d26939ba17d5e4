"""Runs the built romcodec binary on small ROM and script fixtures in a temporary folder.

ROMCODEC_BIN names the binary. ROMCODEC_RUNNER, if set, is a command that runs it (for
example "wine" for the Windows build); the cases that depend on how a notice looks are then
skipped, since a notice there is a message box, not a line on standard error.
"""

import os
import shlex
import shutil
import subprocess
import tempfile
import unittest

BIN = os.environ.get("ROMCODEC_BIN", "")
RUNNER = shlex.split(os.environ.get("ROMCODEC_RUNNER", ""))
NOTICES_ON_STDERR = not RUNNER

# What an encode line ends with when the block does not fit and goes to the side file.
OVERFLOW = "  [Overflow! Manually insert data and remap ptr]"
# The bytes of a fixture ROM around the block under test.
FILLER = 0xEE


def rom_with(offset, block, size=0x40, filler=FILLER):
    """A ROM of `size` bytes of `filler` with `block` at `offset`."""
    rom = bytearray([filler] * size)
    rom[offset:offset + len(block)] = block
    return bytes(rom)


def needs_notice_lines(test):
    """Marks a case that reads the notices from standard error."""
    return unittest.skipUnless(NOTICES_ON_STDERR, "notices are message boxes here")(test)


class Result:
    def __init__(self, completed, folder):
        # Windows programs end lines with CR LF in text mode; compare as LF.
        self.stdout = completed.stdout.decode("latin-1").replace("\r\n", "\n")
        self.stderr = completed.stderr.decode("latin-1").replace("\r\n", "\n")
        self.status = completed.returncode
        self.folder = folder

    def error_lines(self):
        return [line for line in self.stderr.splitlines() if line.startswith("error: ")]


class RomcodecCase(unittest.TestCase):
    """A test case with a fresh folder; file names in scripts are relative to it."""

    maxDiff = None

    def setUp(self):
        if not BIN:
            self.skipTest("ROMCODEC_BIN is not set")
        self.folder = tempfile.mkdtemp(prefix="romcodec-e2e-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, data):
        if isinstance(data, str):
            data = data.encode("latin-1")
        full = self.path(name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def exists(self, name):
        return os.path.exists(self.path(name))

    def run_args(self, *args, timeout=60, preexec_fn=None, stdout=subprocess.PIPE):
        """Runs the tool in the case's folder. `preexec_fn` runs in the child before the tool
        starts (to close a descriptor or set a limit); `stdout` may name another target."""
        command = RUNNER + [os.path.abspath(BIN)] + list(args)
        completed = subprocess.run(command, cwd=self.folder, stdout=stdout,
                                   stderr=subprocess.PIPE, timeout=timeout, preexec_fn=preexec_fn)
        if completed.stdout is None:
            completed.stdout = b""
        return Result(completed, self.folder)

    def run_script(self, rom, script, files=None, rom_name="rom.bin", script_name="script.txt",
                   options=(), **run):
        """Writes the ROM, the script and any other files, then runs the tool on them with the
        command-line `options` before the two names."""
        self.write(rom_name, rom)
        self.write(script_name, script)
        for name, data in (files or {}).items():
            self.write(name, data)
        return self.run_args(*options, rom_name, script_name, **run)

    def assert_clean(self, result, stdout):
        """The run printed exactly `stdout`, no error line, and exited 0."""
        self.assertEqual(result.stdout, stdout)
        self.assertEqual(result.error_lines(), [])
        self.assertEqual(result.status, 0)

    def assert_encode_then_decode(self, encode, decode, data):
        """`encode` packs `data` at 8 with room to spare and `decode` unpacks it again, in one
        script: the two report lines agree on where the block ends, and the output is `data`."""
        script = f"{encode} 8 ffff in.bin {decode} 8 out.bin"
        result = self.run_script(bytes(16), script, {"in.bin": data})
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), 2)
        end = int(lines[0].split()[3], 16)
        self.assertEqual(lines, [f"in.bin: 8 ==> {end:x} || ffff", f"8 {end:x}"])
        self.assertEqual(result.error_lines(), [])
        self.assertEqual(self.read("out.bin"), data)

    def assert_refused(self, result, error_line, rom_before, rom_name="rom.bin"):
        """The run reported exactly one error line, exited 1 and left the ROM as it was."""
        self.assertEqual(result.error_lines(), [error_line])
        self.assertEqual(result.status, 1)
        self.assertEqual(self.read(rom_name), rom_before)
