"""`cmake --install` into an empty folder, then everything a user of that tree does with it:
the CLI and its man page, a C program built against it with CMake (shared and static) and with
pkg-config (shared and static), and the Python module imported from it.

Environment: ROMCODEC_BUILD_DIR (the build tree), ROMCODEC_SOURCE_DIR, CMAKE_COMMAND,
optionally CC."""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = os.environ["ROMCODEC_BUILD_DIR"]
SOURCE = os.environ["ROMCODEC_SOURCE_DIR"]
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")
CC = os.environ.get("CC", "cc")
EXAMPLE = os.path.join(SOURCE, "examples", "c")


def run(*command, env=None, cwd=None):
    result = subprocess.run(command, capture_output=True, text=True, env=env, cwd=cwd)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed ({result.returncode}):\n"
                             f"{result.stdout}\n{result.stderr}")
    return result.stdout


class InstalledTreeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="romcodec-install-")
        cls.prefix = os.path.join(cls.scratch, "prefix")
        run(CMAKE, "--install", BUILD, "--prefix", cls.prefix)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_installs_every_part(self):
        for part in ["bin/romcodec", "include/romcodec.h", "lib/libromcodec.a",
                     "lib/libromcodec.so", "lib/libromcodec.so.1",
                     "lib/cmake/romcodec/romcodec-config.cmake",
                     "lib/cmake/romcodec/romcodec-config-version.cmake",
                     "lib/pkgconfig/romcodec.pc", "share/man/man1/romcodec.1"]:
            with self.subTest(part):
                self.assertTrue(os.path.exists(self.path(part)))
        self.assertEqual(os.readlink(self.path("lib/libromcodec.so.1")), "libromcodec.so.1.0.0")
        modules = glob.glob(self.path("lib/python3.*/site-packages/romcodec/__init__.py"))
        self.assertEqual(len(modules), 1)

    def test_man_page_holds_the_help_text(self):
        help_text = run(self.path("bin/romcodec"), "--help")
        with open(self.path("share/man/man1/romcodec.1"), encoding="utf-8") as page:
            man = page.read()
        for line in help_text.splitlines():
            with self.subTest(line):
                self.assertIn(line.replace("\\", "\\e"), man)
        keywords = [line.split()[0] for line in help_text.splitlines() if line.startswith("  ")]
        self.assertIn("decode_last_bible", keywords)

    def test_cmake_package_builds_a_c_program_both_ways(self):
        build = os.path.join(self.scratch, "cmake-consumer")
        run(CMAKE, "-S", EXAMPLE, "-B", build, f"-DCMAKE_PREFIX_PATH={self.prefix}")
        run(CMAKE, "--build", build)
        for program in ["pack_unpack", "pack_unpack_static"]:
            with self.subTest(program):
                out = run(os.path.join(build, program), "last_bible",
                          os.path.join(SOURCE, "README.md"))
                self.assertIn("last_bible packs", out)
        # The shared one loads the installed library, the static one none.
        shared = run("ldd", os.path.join(build, "pack_unpack"))
        self.assertIn(self.path("lib/libromcodec.so.1"), shared)
        self.assertNotIn("libromcodec", run("ldd", os.path.join(build, "pack_unpack_static")))

    def test_pkg_config_builds_a_c_program_both_ways(self):
        env = dict(os.environ, PKG_CONFIG_PATH=self.path("lib/pkgconfig"))
        cflags = run("pkg-config", "--cflags", "romcodec", env=env).split()
        libs = run("pkg-config", "--libs", "romcodec", env=env).split()
        libdirs = run("pkg-config", "--libs-only-L", "romcodec", env=env).split()
        source = os.path.join(EXAMPLE, "pack_unpack.c")
        shared = os.path.join(self.scratch, "pc_shared")
        static = os.path.join(self.scratch, "pc_static")
        run(CC, source, *cflags, *libs, "-o", shared)
        run(CC, source, *cflags, *libdirs, "-l:libromcodec.a", "-o", static)
        env["LD_LIBRARY_PATH"] = self.path("lib")
        for program in [shared, static]:
            with self.subTest(program):
                self.assertIn("gb packs 41 bytes", run(program, env=env))

    def test_python_module_imports_from_the_tree(self):
        site = glob.glob(self.path("lib/python3.*/site-packages"))[0]
        env = {key: value for key, value in os.environ.items()
               if key not in ("ROMCODEC_LIBRARY", "PYTHONPATH")}
        env["PYTHONPATH"] = site
        out = run(sys.executable, "-c",
                  "import romcodec; print(romcodec.__file__); print(romcodec._lib._name); "
                  "print(romcodec.decode('gb', romcodec.encode('gb', b'abcabcabc'))[0])",
                  env=env, cwd=self.scratch)
        module, library, result = out.splitlines()
        self.assertTrue(module.startswith(site))
        self.assertEqual(os.path.realpath(library),
                         os.path.realpath(self.path("lib/libromcodec.so.1")))
        self.assertEqual(result, "b'abcabcabc'")
        example = os.path.join(SOURCE, "examples", "python", "pack_unpack.py")
        self.assertIn("gb packs 41 bytes", run(sys.executable, example, env=env))

    def test_readme_examples_run_against_the_tree(self):
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as readme:
            text = readme.read()
        (c_example,) = re.findall(r"```c\n(.*?)```", text, re.S)
        (python_example,) = re.findall(r"```python\n(.*?)```", text, re.S)
        source = os.path.join(self.scratch, "hello.c")
        with open(source, "w", encoding="utf-8") as file:
            file.write(c_example)
        program = os.path.join(self.scratch, "hello")
        env = dict(os.environ, PKG_CONFIG_PATH=self.path("lib/pkgconfig"),
                   LD_LIBRARY_PATH=self.path("lib"))
        flags = run("pkg-config", "--cflags", "--libs", "romcodec", env=env).split()
        run(CC, "-std=c99", "-Wall", "-Wextra", "-pedantic", "-Werror", source, *flags, "-o",
            program)
        self.assertIn("41 bytes packed to", run(program, env=env))
        env = {key: value for key, value in os.environ.items() if key != "ROMCODEC_LIBRARY"}
        env["PYTHONPATH"] = glob.glob(self.path("lib/python3.*/site-packages"))[0]
        out = run(sys.executable, "-c", python_example, env=env, cwd=self.scratch)
        self.assertIn("b'hello hello hello' 12", out)
        self.assertIn("ODD_LENGTH - this format packs whole byte pairs", out)


if __name__ == "__main__":
    unittest.main()
