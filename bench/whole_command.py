#!/usr/bin/env python3
"""Times whole romcodec commands against gzip -9 on the same inputs, side by side.

Usage: whole_command.py BENCH_PROGRAM ROMCODEC [REPEATS]

The benchmark program writes each format's input of each kind, and each format's encode keyword
(keywords.txt); each input is then packed and placed by `romcodec` (an encode command on a
scratch ROM), once as it packs by default and once with --pack=smallest, and compressed by
`gzip -9`, and the best of REPEATS runs of each is printed. The default command is to take no
longer than gzip -9, the smallest one no longer than twice as long.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time


def best_time(command, repeats, cwd):
    best = None
    for _ in range(repeats):
        start = time.perf_counter()
        subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=False)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    bench, romcodec = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    folder = tempfile.mkdtemp(prefix="romcodec-bench-")
    try:
        subprocess.run([bench, f"--write-inputs={folder}"], check=True)
        with open(os.path.join(folder, "keywords.txt")) as listing:
            keywords = dict(line.split() for line in listing if line.strip())
        print(f"{'input':<26} {'bytes':>6} {'romcodec (ms)':>14} {'gzip -9 (ms)':>13} {'ok':>3}"
              f" {'smallest (ms)':>14} {'/gzip':>6} {'ok':>3}")
        slower = 0
        smallest_slower = 0
        for name in sorted(os.listdir(folder)):
            if not name.endswith(".bin"):
                continue
            fmt = name.split(".")[0]
            size = os.path.getsize(os.path.join(folder, name))
            with open(os.path.join(folder, "rom.bin"), "wb") as rom:
                rom.write(bytes(0x20000))
            with open(os.path.join(folder, "script.txt"), "w") as script:
                script.write(f"{keywords[fmt]} 0 7fffffff {name}\n")
            ours = best_time([romcodec, "rom.bin", "script.txt"], repeats, folder)
            smallest = best_time([romcodec, "--pack=smallest", "rom.bin", "script.txt"], repeats,
                                 folder)
            theirs = best_time(["gzip", "-9", "-c", name], repeats, folder)
            ok = ours <= theirs
            slower += 0 if ok else 1
            smallest_ok = smallest <= 2 * theirs
            smallest_slower += 0 if smallest_ok else 1
            print(f"{name:<26} {size:>6} {ours * 1000:>14.2f} {theirs * 1000:>13.2f} "
                  f"{'yes' if ok else 'NO':>3} {smallest * 1000:>14.2f} {smallest / theirs:>6.2f} "
                  f"{'yes' if smallest_ok else 'NO':>3}")
        print(f"{slower} of the commands took longer than gzip -9; {smallest_slower} with "
              f"--pack=smallest took longer than twice gzip -9")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
