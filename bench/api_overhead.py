#!/usr/bin/env python3
"""Instruction counts of a call through the C API against the codec called directly, for
every format's decode and encode, under valgrind's callgrind: each variant runs K and 2K calls
and the difference, divided by K, is the cost of one call with start-up and input reading taken
out. Prints a table and the largest overhead.

Usage: api_overhead.py API_OVERHEAD_PROGRAM LIBRARY CORPUS_DIR [K]"""
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

program, library, corpus = sys.argv[1:4]
calls = int(sys.argv[4]) if len(sys.argv) > 4 else 12
FORMATS = ["generic", "rampart", "gyruss", "pipedream", "gb", "oni2", "doublemoon", "sprite",
           "super_ghouls", "nametable", "last_bible"]


def instructions(variant, op, fmt, count):
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", program,
                        library, corpus, variant, op, fmt, str(count)],
                       check=True, capture_output=True)
        with open(out) as text:
            return int(re.search(r"^summary: (\d+)", text.read(), re.M).group(1))


def per_call(job):
    variant, op, fmt = job
    return job, (instructions(variant, op, fmt, 2 * calls) -
                 instructions(variant, op, fmt, calls)) / calls


jobs = [(v, op, fmt) for fmt in FORMATS for op in ("decode", "encode")
        if not (fmt == "pipedream" and op == "encode") for v in ("direct", "api")]
with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 2)) as pool:
    cost = dict(pool.map(per_call, jobs))
print(f"{'format':14} {'op':7} {'direct':>12} {'api':>12} {'api/direct':>10}")
rows = []
for fmt in FORMATS:
    for op in ("decode", "encode"):
        if op == "encode" and fmt == "pipedream":
            continue
        direct, api = cost[("direct", op, fmt)], cost[("api", op, fmt)]
        rows.append((api / direct, fmt, op, api - direct))
        print(f"{fmt:14} {op:7} {direct:12.0f} {api:12.0f} {api / direct:10.4f}")
print("instructions per call on 8 KiB blocks (pipedream's block is 2 bytes)")
for op in ("decode", "encode"):
    extra = [row[3] for row in rows if row[2] == op]
    print(f"the API's own cost per {op}: {min(extra):.0f} to {max(extra):.0f} instructions")
ratio, fmt, op, _ = max(rows)
print(f"largest overhead: {100 * (ratio - 1):.2f} % ({fmt} {op})")
ratio, fmt, op, _ = max(row for row in rows if row[1] != "pipedream")
print(f"largest overhead on a block of 8 KiB: {100 * (ratio - 1):.2f} % ({fmt} {op})")
