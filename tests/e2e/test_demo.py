"""The bundled demo runs clean, and what it packs back reads back the same."""

import os
import shutil
import unittest

from harness import RomcodecCase

DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "demo")


class Demo(RomcodecCase):
    def test_the_demo_runs_clean_and_round_trips(self):
        for name in os.listdir(DEMO):
            shutil.copy(os.path.join(DEMO, name), self.path(name))
        result = self.run_args("demo.rom", "demo_script.txt")
        self.assertEqual(result.error_lines(), [])
        self.assertEqual(result.status, 0)
        lines = result.stdout.splitlines()
        self.assertEqual(lines[0], "decode_nametable 10400 nt_10400")
        self.assertIn("logo.bin: f000 ==> f080 || f100", lines)
        self.assertEqual(self.read("title_check.bin"), self.read("title_en.txt"))
        self.assertEqual(self.read("demo.rom")[0xF000:0xF080], self.read("logo.bin"))
        with open(os.path.join(DEMO, "demo.rom"), "rb") as committed:
            self.assertNotEqual(committed.read(), self.read("demo.rom"))


if __name__ == "__main__":
    unittest.main()
