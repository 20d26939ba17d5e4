#!/usr/bin/env python3
"""Runs the demo with the Linux build and with the Windows build under Wine, each on its own
copy, and requires byte-identical ROMs, output and side files, report lines (CR LF read as
LF) and exit status.

Usage: compare_builds.py LINUX_BINARY WINDOWS_EXE WINE
"""

import filecmp
import os
import shutil
import subprocess
import sys
import tempfile

DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "demo")


def run(command, folder):
    completed = subprocess.run(command + ["demo.rom", "demo_script.txt"], cwd=folder,
                               capture_output=True)
    return completed.returncode, completed.stdout.replace(b"\r\n", b"\n")


def main():
    linux, windows, wine = sys.argv[1:4]
    scratch = tempfile.mkdtemp(prefix="romcodec-compare-")
    try:
        folders = {}
        results = {}
        for name, command in [("linux", [linux]), ("windows", [wine, windows])]:
            folders[name] = os.path.join(scratch, name)
            shutil.copytree(DEMO, folders[name])
            results[name] = run(command, folders[name])
        problems = []
        if results["linux"] != results["windows"]:
            problems.append(f"exit status or report lines differ:\n{results}")
        comparison = filecmp.dircmp(folders["linux"], folders["windows"])
        if comparison.left_only or comparison.right_only:
            problems.append(f"files differ: {comparison.left_only} {comparison.right_only}")
        _, mismatch, errors = filecmp.cmpfiles(folders["linux"], folders["windows"],
                                               comparison.common_files, shallow=False)
        if mismatch or errors:
            problems.append(f"contents differ: {mismatch} {errors}")
        if problems:
            print("\n".join(problems))
            sys.exit(1)
        print(f"demo: both builds gave the same {len(comparison.common_files)} files, "
              f"report lines and exit status {results['linux'][0]}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
