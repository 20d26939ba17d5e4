"""--pack=MODE before the ROM: exact (the default) places today's bytes, smallest the shortest
block, fit the exact block where it fits and else the shortest one; a note line tells of every
block placed or written that is not the exact one, and the report lines keep their form."""

import os
import unittest

from harness import OVERFLOW, RomcodecCase

DEMO_ROM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples",
                        "demo", "demo.rom")
# Text whose gb blocks differ: the exact packer's is longer than the shortest one.
TEXT = b"the hero and the dragon, the hero and the sword; a hero, a dragon, a sword. " * 6


class PackModes(RomcodecCase):
    def sizes(self, fmt, data):
        """The exact and the shortest block sizes of `data`, from one-block --pack."""
        self.write("probe.bin", data)
        exact = self.run_args("--pack", fmt, "probe.bin", "exact.out")
        smallest = self.run_args("--pack", fmt, "probe.bin", "smallest.out", "--pack=smallest")
        self.assertEqual((exact.status, smallest.status), (0, 0))
        return int(exact.stdout, 16), int(smallest.stdout, 16)

    def notes(self, result):
        return [line for line in result.stderr.splitlines() if line.startswith("note: ")]

    def test_exact_is_the_default_and_writes_no_note(self):
        results = []
        for options in ((), ("--pack=exact",)):
            result = self.run_script(bytes(0x400), "encode_gb 10 3ff in.bin", {"in.bin": TEXT},
                                     options=options)
            results.append((result.stdout, result.stderr, result.status, self.read("rom.bin")))
        self.assertEqual(results[0], results[1])
        self.assertEqual(results[0][1], "")

    def test_smallest_places_the_shortest_block_with_a_note(self):
        exact, smallest = self.sizes("gb", TEXT)
        self.assertLess(smallest, exact)
        result = self.run_script(bytes(0x400), "encode_gb 10 3ff in.bin decode_gb 10 back.bin",
                                 {"in.bin": TEXT}, options=("--pack=smallest",))
        end = 0x10 + smallest
        self.assert_clean(result, f"in.bin: 10 ==> {end:x} || 3ff\n10 {end:x}\n")
        self.assertEqual(self.notes(result), [
            f"note: encode_gb 10: placed the shortest block, 0x{smallest:x} bytes, in place of "
            f"the exact one, 0x{exact:x} bytes"])
        self.assertEqual(self.read("rom.bin")[0x10:end], self.read("smallest.out"))
        self.assertEqual(self.read("back.bin"), TEXT)

    def test_smallest_gives_the_exact_bytes_where_they_are_shortest(self):
        tiles = bytes([7, 7, 0, 7, 7, 7, 1, 7]) * 8
        for options in (("--pack=exact",), ("--pack=smallest",)):
            result = self.run_script(bytes(0x100), "encode_sprite 0 ff in.bin", {"in.bin": tiles},
                                     options=options)
            self.assertEqual((result.stderr, result.status), ("", 0))
            if options == ("--pack=exact",):
                exact_rom = self.read("rom.bin")
        self.assertEqual(self.read("rom.bin"), exact_rom)

    def test_fit_places_the_exact_block_where_it_fits(self):
        exact, _ = self.sizes("gb", TEXT)
        limit = 0x10 + exact
        script = f"encode_gb 10 {limit:x} in.bin"
        result = self.run_script(bytes(0x400), script, {"in.bin": TEXT}, options=("--pack=fit",))
        self.assert_clean(result, f"in.bin: 10 ==> {limit:x} || {limit:x}\n")
        self.assertEqual(self.notes(result), [])
        self.assertEqual(self.read("rom.bin")[0x10:limit], self.read("exact.out"))

    def test_fit_places_the_shortest_block_where_only_that_fits(self):
        exact, smallest = self.sizes("gb", TEXT)
        limit = 0x10 + smallest
        script = f"encode_gb 10 {limit:x} in.bin decode_gb 10 back.bin"
        result = self.run_script(bytes(0x400), script, {"in.bin": TEXT}, options=("--pack=fit",))
        self.assert_clean(result, f"in.bin: 10 ==> {limit:x} || {limit:x}\n10 {limit:x}\n")
        self.assertEqual(self.notes(result), [
            f"note: encode_gb 10: the exact block, 0x{exact:x} bytes, does not fit: placed the "
            f"shortest one, 0x{smallest:x} bytes"])
        self.assertEqual(self.read("back.bin"), TEXT)
        self.assertFalse(self.exists("in.bin.enc"))

    def test_fit_writes_the_shorter_block_to_the_side_file_when_neither_fits(self):
        exact, smallest = self.sizes("gb", TEXT)
        limit = 0x10 + smallest - 1
        rom = bytes(0x400)
        result = self.run_script(rom, f"encode_gb 10 {limit:x} in.bin", {"in.bin": TEXT},
                                 options=("--pack=fit",))
        end = 0x10 + smallest
        self.assertEqual(result.stdout, f"in.bin: 10 ==> {end:x} || {limit:x}{OVERFLOW}\n")
        self.assertEqual(result.error_lines(), [
            f"error: encode_gb 10: packed block of 0x{smallest:x} bytes ends at 0x{end:x}, 0x1 "
            f"past the limit 0x{limit:x}; written to \"in.bin.enc\""])
        self.assertEqual(self.notes(result), [
            f"note: encode_gb 10: neither block fits: wrote the shortest one, 0x{smallest:x} "
            f"bytes, to \"in.bin.enc\" in place of the exact one, 0x{exact:x} bytes"])
        self.assertEqual(result.status, 1)
        self.assertEqual(self.read("in.bin.enc"), self.read("smallest.out"))
        self.assertEqual(self.read("rom.bin"), rom)

    def test_size_test_formats_take_the_modes_too(self):
        _, smallest = self.sizes("last_bible", TEXT)
        script = f"encode_last_bible 20 {smallest:x} in.bin decode_last_bible 20 back.bin"
        result = self.run_script(bytes(0x400), script, {"in.bin": TEXT}, options=("--pack=fit",))
        self.assertEqual(result.stdout.splitlines()[0],
                         f"in.bin: 20 ==> {0x20 + smallest:x} || {smallest:x}")
        self.assertEqual((result.error_lines(), result.status), ([], 0))
        self.assertEqual(self.read("back.bin"), TEXT)

    def test_the_demo_font_packs_to_at_most_303_bytes(self):
        with open(DEMO_ROM, "rb") as f:
            rom = f.read()
        script = "decode_gb 2000 font.bin encode_gb 2000 7fffffff font.bin decode_gb 2000 back.bin"
        result = self.run_script(rom, script, options=("--pack=smallest",))
        self.assertEqual((result.error_lines(), result.status), ([], 0))
        end = int(result.stdout.splitlines()[1].split()[3], 16)
        self.assertLessEqual(end - 0x2000, 303)
        self.assertEqual(self.read("back.bin"), self.read("font.bin"))

    def test_an_unknown_mode_is_refused(self):
        result = self.run_script(bytes(0x40), "encode_gb 0 3f in.bin", {"in.bin": TEXT},
                                 options=("--pack=fastest",))
        self.assertEqual(result.error_lines(),
                         ['error: unknown packing mode "fastest" (exact, smallest or fit)'])
        self.assertEqual((result.stdout, result.status), ("", 1))
        self.assertEqual(self.read("rom.bin"), bytes(0x40))


if __name__ == "__main__":
    unittest.main()
