"""The shared library exports exactly the functions that the C API header declares.

Usage: check_exports.py HEADER LIBRARY [OBJDUMP]
An .so is read with `nm -D`, a .dll with OBJDUMP -p (MinGW's objdump by default)."""
import re
import subprocess
import sys


def declared(header):
    with open(header, encoding="utf-8") as text:
        return set(re.findall(r"^ROMCODEC_API [^(]*?\b(romcodec_\w+)\(", text.read(), re.M))


def exported(library, objdump):
    if library.lower().endswith(".dll"):
        dump = subprocess.run([objdump, "-p", library], check=True, capture_output=True,
                              text=True).stdout
        table = dump.split("[Ordinal/Name Pointer] Table", 1)[1]
        return set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", table, re.M))
    dump = subprocess.run(["nm", "-D", "--defined-only", library], check=True,
                          capture_output=True, text=True).stdout
    return {line.split()[-1] for line in dump.splitlines() if line.strip()}


def main():
    header, library = sys.argv[1], sys.argv[2]
    objdump = sys.argv[3] if len(sys.argv) > 3 else "x86_64-w64-mingw32-objdump"
    want, have = declared(header), exported(library, objdump)
    if not want:
        sys.exit("no function found in " + header)
    if want != have:
        print("declared but not exported:", sorted(want - have))
        print("exported but not declared:", sorted(have - want))
        sys.exit(1)
    print(f"{library} exports the {len(want)} functions of {header} and nothing else")


main()
