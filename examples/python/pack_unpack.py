"""Packs a file with a format of romcodec, unpacks the block again and says how it went.
Usage: python3 pack_unpack.py FORMAT FILE   (with no arguments: gb on a short text)"""
import sys

import romcodec

name = sys.argv[1] if len(sys.argv) > 1 else "gb"
if len(sys.argv) > 2:
    with open(sys.argv[2], "rb") as file:
        data = file.read()
else:
    data = b"a ROM, a script, a ROM, a script, a block"

try:
    block = romcodec.encode(name, data)  # verified: it unpacks to data again
except romcodec.RomcodecError as refusal:
    sys.exit(f"romcodec: {refusal}")
fmt = {f.name: f for f in romcodec.formats()}[name]
length = len(data) if fmt.needs_unpacked_length else None
unpacked, consumed = romcodec.decode(name, block, length)
assert unpacked == data and consumed <= len(block)
print(f"romcodec {romcodec.version()}: {name} packs {len(data)} bytes to {len(block)} "
      "and unpacks them again")
