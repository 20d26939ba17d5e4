"""Unpack and pack the compressed blocks of ROM images, exact to the byte.

A thin layer over the romcodec C library (libromcodec.so.1, romcodec.dll), loaded with
ctypes::

    >>> import romcodec
    >>> block = romcodec.encode("gb", b"hello hello hello")
    >>> romcodec.decode("gb", block)
    (b'hello hello hello', 12)

Inputs may be any contiguous bytes-like object (bytes, bytearray, memoryview, array); they are
handed to the library where they lie, without a copy. The library runs without the GIL, so
several threads pack and unpack at once; each thread gets a packing context of its own.

The library is looked for in $ROMCODEC_LIBRARY, then where `cmake --install` put it beside this
module, then in the source tree's build/ folder, then on the system's library path.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import enum
import os
import threading
from typing import List, NamedTuple, Optional, Tuple, Union

__all__ = [
    "BLOCK_SIZE",
    "READ_WINDOW",
    "DecodeError",
    "Decoded",
    "EncodeError",
    "Format",
    "RomcodecError",
    "Status",
    "decode",
    "decode_block",
    "encode",
    "encode_bound",
    "formats",
    "version",
]

#: The largest unpacked block and the largest packed block, in bytes.
BLOCK_SIZE = 65536
#: A decoder reads at most this many bytes of its input: a block must lie within them.
READ_WINDOW = 0x8000

FormatName = Union[str, int]
BytesLike = Union[bytes, bytearray, memoryview]


class Status(enum.IntEnum):
    """The C library's status codes."""

    OK = 0
    UNKNOWN_FORMAT = 1
    NO_ENCODER = 2
    UNKNOWN_MODE = 3
    MODE_UNAVAILABLE = 4
    NULL_ARGUMENT = 5
    READS_PAST_INPUT = 10
    OUTPUT_OVERFLOW = 11
    COPY_BEFORE_START = 12
    COPY_PAST_OUTPUT = 13
    BAD_UNPACKED_LENGTH = 14
    INPUT_TOO_LONG = 20
    PACKED_TOO_LARGE = 21
    ODD_LENGTH = 22
    PARTIAL_GROUP = 23
    PARTIAL_ROW = 24
    TOO_LONG_FOR_HEADER = 25
    EMPTY_INPUT = 26
    NOT_DECODED_BACK = 27


class RomcodecError(ValueError):
    """A call the library refused: `status` says why, `message` in words."""

    def __init__(self, status: int, message: str, format_name: Optional[str] = None):
        try:
            self.status: Union[Status, int] = Status(status)
        except ValueError:  # a status of a newer library
            self.status = status
        self.message = message
        self.format = format_name
        where = f"{format_name}: " if format_name else ""
        super().__init__(f"{where}{message}")


class DecodeError(RomcodecError):
    """Packed data that the format's decoder cannot unpack."""


class EncodeError(RomcodecError):
    """Input that the format cannot pack, or a mode it has no packer for."""


class Format(NamedTuple):
    """One packed format."""

    number: int
    name: str
    has_encoder: bool
    needs_unpacked_length: bool
    #: every packed input is a whole number of these bytes (1, 2, 8 or 32)
    input_unit: int
    #: the longest input its encoder takes (0 without an encoder)
    largest_input: int


class Decoded(NamedTuple):
    """Everything a decode finds."""

    data: bytes
    #: bytes of the input the block spans, as the decode report line counts them
    consumed: int
    #: doublemoon: where its data section ends; 0 for every other format
    data_end: int
    #: gyruss: the 7F codes met, each of which the tool shows a notice for
    special_codes: int


class _CDecoded(ctypes.Structure):
    _fields_ = [
        ("produced", ctypes.c_size_t),
        ("consumed", ctypes.c_size_t),
        ("data_end", ctypes.c_size_t),
        ("special_codes", ctypes.c_size_t),
    ]


_MODES = {"exact": 0, "smallest": 1}


def _library_candidates() -> List[str]:
    here = os.path.dirname(os.path.abspath(__file__))
    names = ["libromcodec.so.1", "romcodec.dll", "libromcodec.1.dylib"]
    found = []
    if os.environ.get("ROMCODEC_LIBRARY"):
        found.append(os.environ["ROMCODEC_LIBRARY"])
    try:
        from . import _installed  # written by cmake --install

        found.append(os.path.normpath(os.path.join(here, _installed.LIBRARY)))
    except ImportError:
        pass
    source_build = os.path.join(os.path.dirname(os.path.dirname(here)), "build")
    found += [os.path.join(source_build, name) for name in names]
    system = ctypes.util.find_library("romcodec")
    if system:
        found.append(system)
    return found


def _load() -> ctypes.CDLL:
    tried = []
    for path in _library_candidates():
        if os.path.sep in path and not os.path.exists(path):
            tried.append(path)
            continue
        try:
            return ctypes.CDLL(path)
        except OSError as problem:
            tried.append(f"{path} ({problem})")
    raise ImportError("romcodec: cannot load the romcodec library; build it (make) or set "
                      "ROMCODEC_LIBRARY. Tried: " + "; ".join(tried))


_lib = _load()
_size = ctypes.c_size_t
_int = ctypes.c_int
_void_p = ctypes.c_void_p
for _name, _result, _arguments in [
    ("romcodec_version_string", ctypes.c_char_p, []),
    ("romcodec_format_count", _int, []),
    ("romcodec_format_name", ctypes.c_char_p, [_int]),
    ("romcodec_format_find", _int, [ctypes.c_char_p]),
    ("romcodec_format_has_encoder", _int, [_int]),
    ("romcodec_format_needs_unpacked_length", _int, [_int]),
    ("romcodec_format_input_unit", _size, [_int]),
    ("romcodec_format_largest_input", _size, [_int]),
    ("romcodec_status_message", ctypes.c_char_p, [_int]),
    ("romcodec_context_create", _void_p, []),
    ("romcodec_context_free", None, [_void_p]),
    ("romcodec_decode", _int,
     [_int, _void_p, _size, _void_p, _size, _size, ctypes.POINTER(_CDecoded)]),
    ("romcodec_encode_bound", _size, [_int, _size]),
    ("romcodec_encode", _int,
     [_void_p, _int, _int, _void_p, _size, _void_p, _size, ctypes.POINTER(_size)]),
]:
    _function = getattr(_lib, _name)
    _function.restype = _result
    _function.argtypes = _arguments


class _PyBuffer(ctypes.Structure):
    """CPython's Py_buffer, through which a bytes-like object lends its memory."""

    _fields_ = [
        ("buf", _void_p),
        ("obj", ctypes.py_object),
        ("len", ctypes.c_ssize_t),
        ("itemsize", ctypes.c_ssize_t),
        ("readonly", _int),
        ("ndim", _int),
        ("format", ctypes.c_char_p),
        ("shape", _void_p),
        ("strides", _void_p),
        ("suboffsets", _void_p),
        ("internal", _void_p),
    ]


try:
    _get_buffer = ctypes.pythonapi.PyObject_GetBuffer
    _get_buffer.argtypes = [ctypes.py_object, ctypes.POINTER(_PyBuffer), _int]
    _get_buffer.restype = _int
    _release_buffer = ctypes.pythonapi.PyBuffer_Release
    _release_buffer.argtypes = [ctypes.POINTER(_PyBuffer)]
    _release_buffer.restype = None
except (AttributeError, ValueError):  # not CPython: borrow by copying
    _get_buffer = None


class _Borrowed:
    """The address and length of a bytes-like object's memory, held for a `with` block; the
    object cannot be resized meanwhile. A non-contiguous object is copied first."""

    def __init__(self, data: BytesLike):
        self._view: Optional[_PyBuffer] = None
        self._keep = None
        if isinstance(data, bytes):
            # ctypes passes a bytes object's own buffer.
            self.address, self.size, self._keep = data, len(data), data
            return
        if _get_buffer is not None:
            view = _PyBuffer()
            try:
                _get_buffer(data, ctypes.byref(view), 0)  # PyBUF_SIMPLE: contiguous bytes
            except BufferError:
                pass
            else:
                self._view = view
                self.address, self.size = view.buf, view.len
                return
        copy = memoryview(data).tobytes()  # TypeError for anything that is not bytes-like
        self.address, self.size, self._keep = copy, len(copy), copy

    def __enter__(self) -> "_Borrowed":
        return self

    def __exit__(self, *exception) -> None:
        if self._view is not None:
            _release_buffer(ctypes.byref(self._view))
            self._view = None


class _Context:
    """One thread's packing context (the search tables), freed with the thread."""

    def __init__(self):
        self.handle = _lib.romcodec_context_create()
        if not self.handle:
            raise MemoryError("romcodec: cannot allocate a packing context")

    def __del__(self):
        if getattr(self, "handle", None):
            _lib.romcodec_context_free(self.handle)
            self.handle = None


_thread_state = threading.local()


def _context() -> _Context:
    context = getattr(_thread_state, "context", None)
    if context is None:
        context = _thread_state.context = _Context()
    return context


def _message(status: int) -> str:
    return _lib.romcodec_status_message(status).decode()


def _format_number(fmt: FormatName) -> int:
    if isinstance(fmt, str):
        number = _lib.romcodec_format_find(fmt.encode())
        if number < 0:
            known = ", ".join(f.name for f in formats())
            raise RomcodecError(Status.UNKNOWN_FORMAT, f"no format is named {fmt!r} (formats: "
                                f"{known})")
        return number
    if isinstance(fmt, int) and not isinstance(fmt, bool):
        if not 0 <= fmt < _lib.romcodec_format_count():
            raise RomcodecError(Status.UNKNOWN_FORMAT, _message(Status.UNKNOWN_FORMAT))
        return fmt
    raise TypeError(f"a format is a name or a number, not {type(fmt).__name__}")


def version() -> str:
    """The C library's version, "MAJOR.MINOR.PATCH"."""
    return _lib.romcodec_version_string().decode()


def formats() -> List[Format]:
    """Every format the library knows, in the library's numbering."""
    return [
        Format(
            number=n,
            name=_lib.romcodec_format_name(n).decode(),
            has_encoder=bool(_lib.romcodec_format_has_encoder(n)),
            needs_unpacked_length=bool(_lib.romcodec_format_needs_unpacked_length(n)),
            input_unit=_lib.romcodec_format_input_unit(n),
            largest_input=_lib.romcodec_format_largest_input(n),
        )
        for n in range(_lib.romcodec_format_count())
    ]


def decode_block(fmt: FormatName, data: BytesLike,
                 unpacked_length: Optional[int] = None) -> Decoded:
    """Unpacks the block at the start of `data` and returns what the decoder found.

    Only the first READ_WINDOW bytes of `data` are read. `unpacked_length` is needed by the
    formats whose decoder takes it (doublemoon, super_ghouls) and refused by the others.
    Raises DecodeError for data the format cannot unpack."""
    number = _format_number(fmt)
    name = _lib.romcodec_format_name(number).decode()
    if _lib.romcodec_format_needs_unpacked_length(number):
        if unpacked_length is None:
            raise TypeError(f"{name}: decoding needs unpacked_length")
        if not 0 <= unpacked_length <= BLOCK_SIZE:
            raise DecodeError(Status.BAD_UNPACKED_LENGTH, _message(Status.BAD_UNPACKED_LENGTH),
                              name)
    elif unpacked_length is not None:
        raise TypeError(f"{name}: this format's decoder takes no unpacked_length")
    # A fresh zero-filled output: a block that reads output bytes before producing them reads
    # zeros, so the same data always unpacks the same.
    out = ctypes.create_string_buffer(BLOCK_SIZE)
    result = _CDecoded()
    with _Borrowed(data) as source:
        status = _lib.romcodec_decode(number, source.address, source.size, out, BLOCK_SIZE,
                                      unpacked_length or 0, ctypes.byref(result))
    if status != Status.OK:
        raise DecodeError(status, _message(status), name)
    return Decoded(ctypes.string_at(out, result.produced), result.consumed, result.data_end,
                   result.special_codes)


def decode(fmt: FormatName, data: BytesLike,
           unpacked_length: Optional[int] = None) -> Tuple[bytes, int]:
    """Unpacks the block at the start of `data`: returns the unpacked bytes and the number of
    bytes the block spans. See decode_block() for the rest."""
    decoded = decode_block(fmt, data, unpacked_length)
    return decoded.data, decoded.consumed


def encode_bound(fmt: FormatName, length: int) -> int:
    """The largest block that packing `length` bytes can give (at most BLOCK_SIZE)."""
    return _lib.romcodec_encode_bound(_format_number(fmt), max(0, length))


def encode(fmt: FormatName, data: BytesLike, mode: str = "exact") -> bytes:
    """Packs `data` and returns the block.

    mode "exact" gives the bytes the format's packer is defined to write; "smallest" the
    shortest block the same decoder reads back. Every block is unpacked again and compared with
    `data` before it is returned. Raises EncodeError for input the format cannot pack."""
    number = _format_number(fmt)
    name = _lib.romcodec_format_name(number).decode()
    if mode not in _MODES:
        raise ValueError(f"mode is 'exact' or 'smallest', not {mode!r}")
    context = _context()
    with _Borrowed(data) as source:
        capacity = max(_lib.romcodec_encode_bound(number, source.size), 1)
        out = ctypes.create_string_buffer(capacity)
        size = _size(0)
        status = _lib.romcodec_encode(context.handle, number, _MODES[mode], source.address,
                                      source.size, out, capacity, ctypes.byref(size))
    if status != Status.OK:
        raise EncodeError(status, _message(status), name)
    return ctypes.string_at(out, size.value)


__version__ = version()
