#!/usr/bin/env python3
"""Times whole romcodec commands against gzip -9 on the same inputs, side by side.

Usage: whole_command.py BENCH_PROGRAM ROMCODEC [REPEATS] [FILTER]

The benchmark program writes each format's input of each kind, and each format's encode keyword
(keywords.txt); each input is then packed and placed by `romcodec` (an encode command on a
scratch ROM), once as it packs by default and once with --pack=smallest, and compressed by
`gzip -9`. The three runs alternate REPEATS times, so that a busy moment of the machine falls on
all alike, and the fastest run of each is printed. The default command is to take no longer
than gzip -9, the smallest one no longer than twice as long. FILTER, a regular expression, keeps
the inputs whose file names it finds.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time


def elapsed(command, cwd):
    start = time.perf_counter()
    subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=False)
    return time.perf_counter() - start


def main():
    bench, romcodec = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 9
    keep = re.compile(sys.argv[4] if len(sys.argv) > 4 else "")
    folder = tempfile.mkdtemp(prefix="romcodec-bench-")
    try:
        subprocess.run([bench, f"--write-inputs={folder}"], check=True)
        with open(os.path.join(folder, "keywords.txt")) as listing:
            keywords = dict(line.split() for line in listing if line.strip())
        print(f"{'input':<30} {'bytes':>6} {'romcodec (ms)':>14} {'gzip -9 (ms)':>13} "
              f"{'/gzip':>6} {'ok':>3} {'smallest (ms)':>14} {'/gzip':>6} {'ok':>3}")
        slower = 0
        smallest_slower = 0
        for name in sorted(os.listdir(folder)):
            if not name.endswith(".bin") or not keep.search(name):
                continue
            fmt = name.split(".")[0]
            size = os.path.getsize(os.path.join(folder, name))
            with open(os.path.join(folder, "script.txt"), "w") as script:
                script.write(f"{keywords[fmt]} 0 7fffffff {name}\n")
            with open(os.path.join(folder, "rom.bin"), "wb") as rom:
                rom.write(bytes(0x20000))
            ours, smallest, theirs = [], [], []
            for _ in range(repeats):
                ours.append(elapsed([romcodec, "rom.bin", "script.txt"], folder))
                smallest.append(elapsed([romcodec, "--pack=smallest", "rom.bin", "script.txt"],
                                        folder))
                theirs.append(elapsed(["gzip", "-9", "-c", name], folder))
            best_ours, best_smallest, best_theirs = min(ours), min(smallest), min(theirs)
            ok = best_ours <= best_theirs
            slower += 0 if ok else 1
            smallest_ok = best_smallest <= 2 * best_theirs
            smallest_slower += 0 if smallest_ok else 1
            print(f"{name:<30} {size:>6} {best_ours * 1000:>14.2f} {best_theirs * 1000:>13.2f} "
                  f"{best_ours / best_theirs:>6.2f} {'yes' if ok else 'NO':>3} "
                  f"{best_smallest * 1000:>14.2f} {best_smallest / best_theirs:>6.2f} "
                  f"{'yes' if smallest_ok else 'NO':>3}")
        print(f"{slower} of the commands took longer than gzip -9; {smallest_slower} with "
              f"--pack=smallest took longer than twice gzip -9")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
