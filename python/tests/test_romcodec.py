"""The Python module over the C library: formats, round trips from every kind of bytes-like
input, the blocks the formats define, errors, and threads packing at once."""
import array
import ctypes
import doctest
import os
import random
import re
import threading
import unittest

import romcodec

HEADER = os.path.join(os.path.dirname(__file__), "..", "..", "include", "romcodec.h")


def sample(fmt: romcodec.Format, kind: int, length: int) -> bytes:
    """Inputs of a few kinds, cut to whole units of the format."""
    rng = random.Random(kind * 7919 + length)
    length = min(length, fmt.largest_input)
    length -= length % fmt.input_unit
    if kind == 0:
        return bytes(rng.randrange(256) for _ in range(length))
    if kind == 1:
        return bytes(rng.choice(b"\x00\x00\x01") for _ in range(length))
    text = b"the quick brown fox jumps over the lazy dog; " * (length // 45 + 1)
    return text[:length]


class FormatsTest(unittest.TestCase):
    def test_lists_every_format_of_the_library(self):
        listed = romcodec.formats()
        self.assertEqual([f.number for f in listed], list(range(len(listed))))
        by_name = {f.name: f for f in listed}
        self.assertEqual(len(by_name), len(listed))
        self.assertLessEqual({"generic", "rampart", "gyruss", "pipedream", "gb", "oni2",
                              "doublemoon", "sprite", "super_ghouls", "nametable", "last_bible"},
                             set(by_name))
        self.assertFalse(by_name["pipedream"].has_encoder)
        self.assertEqual({f.name for f in listed if f.needs_unpacked_length},
                         {"doublemoon", "super_ghouls"})
        self.assertEqual(by_name["oni2"].input_unit, 2)
        self.assertEqual(by_name["oni2"].largest_input, 32766)
        self.assertEqual(by_name["nametable"].input_unit, 32)

    def test_statuses_are_the_headers(self):
        with open(HEADER, encoding="utf-8") as text:
            statuses = re.search(r"enum romcodec_status \{(.*?)\}", text.read(), re.S).group(1)
        declared = dict(re.findall(r"ROMCODEC_([A-Z_]+) = (\d+)", statuses))
        self.assertEqual({name: int(value) for name, value in declared.items()},
                         {s.name: s.value for s in romcodec.Status})

    def test_version_is_the_librarys(self):
        with open(HEADER, encoding="utf-8") as text:
            expected = re.search(r'ROMCODEC_VERSION_STRING "([^"]+)"', text.read()).group(1)
        self.assertEqual(romcodec.version(), expected)
        self.assertEqual(romcodec.__version__, expected)

    def test_library_calls_release_the_gil(self):
        # ctypes releases the GIL around calls into a CDLL, never around a PyDLL's.
        self.assertIsInstance(romcodec._lib, ctypes.CDLL)
        self.assertNotIsInstance(romcodec._lib, ctypes.PyDLL)

    def test_module_examples_run(self):
        self.assertEqual(doctest.testmod(romcodec).failed, 0)


class RoundTripTest(unittest.TestCase):
    def test_every_format_round_trips(self):
        for fmt in romcodec.formats():
            if not fmt.has_encoder:
                continue
            for kind in range(3):
                for length in (8, 96, 4096, 20000):
                    with self.subTest(format=fmt.name, kind=kind, length=length):
                        data = sample(fmt, kind, length)
                        block = romcodec.encode(fmt.name, data)
                        self.assertLessEqual(len(block), romcodec.encode_bound(fmt.name, len(data)))
                        length_argument = len(data) if fmt.needs_unpacked_length else None
                        unpacked, consumed = romcodec.decode(fmt.number, block, length_argument)
                        self.assertEqual(unpacked, data)
                        self.assertLessEqual(consumed, len(block))

    def test_smallest_mode_is_no_longer_than_exact_or_unavailable(self):
        data = sample(romcodec.formats()[0], 2, 4096)
        for fmt in romcodec.formats():
            if not fmt.has_encoder:
                continue
            with self.subTest(fmt.name):
                cut = data[:len(data) - len(data) % fmt.input_unit]
                try:
                    block = romcodec.encode(fmt.name, cut, mode="smallest")
                except romcodec.EncodeError as refusal:
                    self.assertEqual(refusal.status, romcodec.Status.MODE_UNAVAILABLE)
                    continue
                self.assertLessEqual(len(block), len(romcodec.encode(fmt.name, cut)))
                length = len(cut) if fmt.needs_unpacked_length else None
                self.assertEqual(romcodec.decode(fmt.name, block, length)[0], cut)

    def test_every_bytes_like_input_gives_the_same_block(self):
        data = sample(romcodec.formats()[0], 2, 3000)
        expected = romcodec.encode("generic", data)
        inputs = {
            "bytearray": bytearray(data),
            "memoryview": memoryview(data),
            "memoryview slice": memoryview(b"xx" + data + b"yy")[2:-2],
            "array of words": array.array("H", data),
            "non-contiguous": memoryview(bytes(b for pair in zip(data, data) for b in pair))[::2],
        }
        for kind, value in inputs.items():
            with self.subTest(kind):
                self.assertEqual(romcodec.encode("generic", value), expected)
                self.assertEqual(romcodec.decode("generic", bytearray(expected))[0], data)

    def test_blocks_the_formats_define(self):
        cases = [
            ("rampart", b"AABBB", "82 41 41 03 42 ff"),
            ("oni2", bytes.fromhex("ff000ff0"), "08 00 2f 54 b0"),
            ("last_bible", b"ABCABCABCABCX", "06 00 d2 41 42 43 80 58"),
            ("last_bible", b"\x07" * 2050, "05 00 e7 ff 07 80 07"),
            ("nametable", bytes.fromhex("0100" * 8 + "0200" * 8), "02 00 ff 01 00 ff 00 02 00 ff"),
        ]
        for name, data, block in cases:
            with self.subTest(name, data=data[:16]):
                self.assertEqual(romcodec.encode(name, data).hex(" "), block)
                self.assertEqual(romcodec.decode(name, bytes.fromhex(block))[0], data)

    def test_decode_block_reports_the_data_end_and_special_codes(self):
        found = romcodec.decode_block("doublemoon", bytes.fromhex("808111aabb"), 16)
        self.assertEqual(found, (bytes.fromhex("11" + "00" * 7 + "aa" + "00" * 6 + "bb"), 2, 5, 0))
        found = romcodec.decode_block("gyruss", bytes.fromhex("7f0102037f010203ff"))
        self.assertEqual((found.consumed, found.special_codes), (9, 2))

    def test_only_the_read_window_is_read(self):
        # Literal runs of 127 bytes whose end byte stands just past the first 0x8000 bytes.
        data = bytearray(b"\x7f" * romcodec.BLOCK_SIZE)
        data[romcodec.READ_WINDOW] = 0
        with self.assertRaises(romcodec.DecodeError) as caught:
            romcodec.decode("generic", data)
        self.assertEqual(caught.exception.status, romcodec.Status.READS_PAST_INPUT)


class ErrorTest(unittest.TestCase):
    def assert_refused(self, error, status, call, *arguments, **keywords):
        with self.assertRaises(error) as caught:
            call(*arguments, **keywords)
        self.assertEqual(caught.exception.status, status)
        self.assertIn(caught.exception.message, str(caught.exception))
        return caught.exception

    def test_refusals_carry_the_status_and_its_message(self):
        S = romcodec.Status
        cases = [
            (romcodec.DecodeError, S.READS_PAST_INPUT, romcodec.decode, "generic", b"\x05AB"),
            (romcodec.DecodeError, S.COPY_BEFORE_START, romcodec.decode, "gb",
             bytes.fromhex("0003820500")),
            (romcodec.DecodeError, S.COPY_PAST_OUTPUT, romcodec.decode, "generic",
             bytes.fromhex("0141ffffffff00")),
            (romcodec.DecodeError, S.BAD_UNPACKED_LENGTH, romcodec.decode, "doublemoon", b"\0",
             0x10001),
            (romcodec.EncodeError, S.ODD_LENGTH, romcodec.encode, "oni2", b"abc"),
            (romcodec.EncodeError, S.PARTIAL_GROUP, romcodec.encode, "sprite", b"abcde"),
            (romcodec.EncodeError, S.PARTIAL_ROW, romcodec.encode, "nametable", b"a" * 31),
            (romcodec.EncodeError, S.TOO_LONG_FOR_HEADER, romcodec.encode, "oni2", b"\0" * 0x8000),
            (romcodec.EncodeError, S.EMPTY_INPUT, romcodec.encode, "oni2", b""),
            (romcodec.EncodeError, S.INPUT_TOO_LONG, romcodec.encode, "gb", bytes(0x10001)),
            (romcodec.EncodeError, S.NO_ENCODER, romcodec.encode, "pipedream", b"abc"),
            (romcodec.RomcodecError, S.UNKNOWN_FORMAT, romcodec.encode, "gzip", b"abc"),
            (romcodec.RomcodecError, S.UNKNOWN_FORMAT, romcodec.decode, len(romcodec.formats()),
             b"abc"),
        ]
        for error, status, call, *arguments in cases:
            with self.subTest(status.name, arguments=arguments[:1]):
                refusal = self.assert_refused(error, status, call, *arguments)
                self.assertIsInstance(refusal, ValueError)

    def test_names_the_format_and_the_known_ones(self):
        refusal = self.assert_refused(romcodec.RomcodecError, romcodec.Status.UNKNOWN_FORMAT,
                                      romcodec.decode, "Generic", b"\0")
        self.assertIn("'Generic'", str(refusal))
        self.assertIn("last_bible", str(refusal))
        refusal = self.assert_refused(romcodec.EncodeError, romcodec.Status.ODD_LENGTH,
                                      romcodec.encode, "oni2", b"abc")
        self.assertEqual(str(refusal), "oni2: this format packs whole byte pairs")

    def test_misused_arguments(self):
        cases = [
            (TypeError, romcodec.decode, ("doublemoon", b"\0")),
            (TypeError, romcodec.decode, ("gb", b"\0\1\0", 3)),
            (TypeError, romcodec.encode, ("gb", "text, not bytes")),
            (TypeError, romcodec.encode, (b"gb", b"abc")),
            (ValueError, romcodec.encode, ("gb", b"abc", "fastest")),
        ]
        for error, call, arguments in cases:
            with self.subTest(arguments=arguments):
                with self.assertRaises(error):
                    call(*arguments)


class ThreadTest(unittest.TestCase):
    def test_threads_pack_at_once_with_the_same_results(self):
        inputs = [sample(romcodec.formats()[0], kind, 16000) for kind in range(3)]
        names = ["generic", "gb", "last_bible", "rampart"]
        expected = {(n, i): romcodec.encode(n, data) for n in names for i, data in enumerate(inputs)}
        problems = []

        def work(name):
            for _ in range(3):
                for i, data in enumerate(inputs):
                    block = romcodec.encode(name, data)
                    if block != expected[(name, i)] or romcodec.decode(name, block)[0] != data:
                        problems.append((name, i))

        threads = [threading.Thread(target=work, args=(names[t % 4],)) for t in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(problems, [])


if __name__ == "__main__":
    unittest.main()
