#!/usr/bin/env python3
"""Builds the release archives from a Linux build and a Windows (MinGW) build:

  romcodec-VERSION-linux-x86_64.tar.gz   the installed tree (static CLI, shared and static
                                         libraries, header, CMake package, pkg-config file,
                                         man page, Python module), README, licence, demo.sh
  romcodec-VERSION-windows-x86_64.zip    romcodec.exe, romcodec.dll and its import library,
                                         the header, README, licence, demo.bat

Both hold the demo ROM and script in demo/.

Usage: make_dist.py LINUX_BUILD WINDOWS_BUILD OUT_DIR"""
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HERE = os.path.join(SOURCE, "dist")
LICENCE = "LICENSE"


def version():
    with open(os.path.join(SOURCE, "include", "romcodec.h"), encoding="utf-8") as header:
        return re.search(r'#define ROMCODEC_VERSION_STRING "([^"]+)"', header.read()).group(1)


def add_common(stage):
    """README, licence and the demo's files, which every archive holds."""
    shutil.copy(os.path.join(SOURCE, "README.md"), stage)
    shutil.copy(os.path.join(SOURCE, LICENCE), stage)
    shutil.copytree(os.path.join(SOURCE, "examples", "demo"), os.path.join(stage, "demo"))


def install(build, prefix):
    subprocess.run(["cmake", "--install", build, "--prefix", prefix, "--strip"], check=True,
                   stdout=subprocess.DEVNULL)


def linux_archive(build, out, scratch, name):
    stage = os.path.join(scratch, name)
    install(build, stage)
    add_common(stage)
    shutil.copy(os.path.join(HERE, "demo.sh"), stage)
    archive = os.path.join(out, name + ".tar.gz")
    with tarfile.open(archive, "w:gz") as tar:
        tar.add(stage, arcname=name)
    return archive


def windows_archive(build, out, scratch, name):
    installed = os.path.join(scratch, "windows-install")
    install(build, installed)
    stage = os.path.join(scratch, name)
    os.makedirs(os.path.join(stage, "include"))
    for part in ["bin/romcodec.exe", "bin/romcodec.dll", "lib/libromcodec.dll.a"]:
        shutil.copy(os.path.join(installed, part), stage)
    shutil.copy(os.path.join(installed, "include", "romcodec.h"), os.path.join(stage, "include"))
    add_common(stage)
    shutil.copy(os.path.join(HERE, "demo.bat"), stage)
    archive = os.path.join(out, name + ".zip")
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as zip_file:
        for folder, _, files in os.walk(stage):
            for file in sorted(files):
                path = os.path.join(folder, file)
                zip_file.write(path, os.path.join(name, os.path.relpath(path, stage)))
    return archive


def main():
    linux_build, windows_build, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="romcodec-dist-")
    try:
        v = version()
        for archive in [linux_archive(linux_build, out, scratch, f"romcodec-{v}-linux-x86_64"),
                        windows_archive(windows_build, out, scratch,
                                        f"romcodec-{v}-windows-x86_64")]:
            print(f"built {archive} ({os.path.getsize(archive)} bytes)")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
