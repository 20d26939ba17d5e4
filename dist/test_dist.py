#!/usr/bin/env python3
"""Unpacks each release archive in an empty folder and uses it as a new user would: runs its
demo (the Windows one under Wine) and requires the files and exit status of the demo run with
the build's own binary, then builds the C example against what the archive holds and runs it.

Usage: test_dist.py OUT_DIR LINUX_BINARY"""
import filecmp
import glob
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

OUT, LINUX_BINARY = sys.argv[1], os.path.abspath(sys.argv[2])
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLE = os.path.join(SOURCE, "examples", "c", "pack_unpack.c")
WINE = shutil.which("wine") or shutil.which("wine64") or "/usr/lib/wine/wine64"
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
MINGW_CC = shutil.which("x86_64-w64-mingw32-gcc-posix") or "x86_64-w64-mingw32-gcc"


def run(command, **options):
    result = subprocess.run(command, capture_output=True, text=True, **options)
    if result.returncode != 0:
        raise AssertionError(f"{command} failed ({result.returncode}):\n{result.stdout}\n"
                             f"{result.stderr}")
    return result.stdout


def only(pattern):
    found = glob.glob(os.path.join(OUT, pattern))
    if len(found) != 1:
        raise AssertionError(f"want one {pattern} in {OUT}, found {found}")
    return found[0]


class DistTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="romcodec-dist-test-")
        # What the demo gives with the build's own binary.
        cls.reference = os.path.join(cls.scratch, "reference")
        shutil.copytree(os.path.join(SOURCE, "examples", "demo"), cls.reference)
        subprocess.run([LINUX_BINARY, "demo.rom", "demo_script.txt"], cwd=cls.reference,
                       capture_output=True, check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def empty_folder(self, name):
        folder = os.path.join(self.scratch, name)
        os.makedirs(folder)
        return folder

    def assert_demo_matches(self, demo_run):
        comparison = filecmp.dircmp(self.reference, demo_run)
        self.assertEqual((comparison.left_only, comparison.right_only), ([], []))
        _, mismatch, errors = filecmp.cmpfiles(self.reference, demo_run,
                                               comparison.common_files, shallow=False)
        self.assertEqual((mismatch, errors), ([], []))

    def test_linux_archive(self):
        folder = self.empty_folder("linux")
        with tarfile.open(only("romcodec-*-linux-x86_64.tar.gz")) as tar:
            tar.extractall(folder)
        (top,) = glob.glob(os.path.join(folder, "romcodec-*"))
        for part in ["bin/romcodec", "lib/libromcodec.so.1", "lib/libromcodec.so",
                     "lib/libromcodec.a", "include/romcodec.h",
                     "lib/cmake/romcodec/romcodec-config.cmake", "lib/pkgconfig/romcodec.pc",
                     "share/man/man1/romcodec.1", "README.md", "LICENSE", "demo.sh", "demo/demo.rom"]:
            with self.subTest(part):
                self.assertTrue(os.path.exists(os.path.join(top, part)))
        out = run([os.path.join(top, "demo.sh")], cwd=folder)
        self.assertIn("exit status 0", out)
        self.assert_demo_matches(os.path.join(top, "demo-run"))
        # The pkg-config file finds the unpacked tree wherever it lies.
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(top, "lib", "pkgconfig"))
        flags = run(["pkg-config", "--cflags", "--libs", "romcodec"], env=env).split()
        program = os.path.join(folder, "pack_unpack")
        run(["cc", EXAMPLE, *flags, "-o", program])
        env["LD_LIBRARY_PATH"] = os.path.join(top, "lib")
        self.assertIn("gb packs 41 bytes", run([program], env=env))

    def test_windows_archive_under_wine(self):
        folder = self.empty_folder("windows")
        with zipfile.ZipFile(only("romcodec-*-windows-x86_64.zip")) as zip_file:
            zip_file.extractall(folder)
        (top,) = glob.glob(os.path.join(folder, "romcodec-*"))
        for part in ["romcodec.exe", "romcodec.dll", "libromcodec.dll.a", "include/romcodec.h",
                     "README.md", "LICENSE", "demo.bat", "demo/demo.rom"]:
            with self.subTest(part):
                self.assertTrue(os.path.exists(os.path.join(top, part)))
        env = dict(os.environ, WINEPREFIX=os.path.join(self.scratch, "wineprefix"),
                   WINEDEBUG="-all", ROMCODEC_NO_PAUSE="1")
        try:
            out = run([WINE, "cmd", "/c", "demo.bat"], cwd=top, env=env,
                      stdin=subprocess.DEVNULL)
            self.assertIn("exit status 0", out)
            self.assert_demo_matches(os.path.join(top, "demo-run"))
            # A program built against the archive's header and import library loads its DLL.
            program = os.path.join(top, "pack_unpack.exe")
            run([MINGW_CC, EXAMPLE, "-I", os.path.join(top, "include"), "-L", top, "-lromcodec",
                 "-o", program])
            self.assertIn("gb packs 41 bytes", run([WINE, program], cwd=top, env=env))
        finally:
            subprocess.run([WINESERVER, "-k"], env=env, capture_output=True)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
