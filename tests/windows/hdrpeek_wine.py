#!/usr/bin/env python3
"""Runs the Windows build of the archive tool under wine on a few archives,
above all one past 4 GiB, whose size only a 64-bit file position can give.

    hdrpeek_wine.py <wine64> <hdrpeek.exe> <scratch-dir>
"""
import os
import struct
import subprocess
import sys
import tempfile


def header(ident, dir_offset, dir_length):
    return ident + struct.pack("<ii", dir_offset, dir_length)


def head(path, offset, length):
    return f"File: {path}\nDir offset: {offset}\nDir length: {length}\n"


def main():
    wine, exe, scratch = sys.argv[1:4]
    os.makedirs(scratch, exist_ok=True)
    failures = 0
    big = (5 << 30) + 4
    with tempfile.TemporaryDirectory(dir=scratch) as tmp:
        def make(name, data, size):
            path = os.path.join(tmp, name)
            with open(path, "wb") as f:
                f.write(data)
                f.truncate(size)
            return path

        pak2 = make("pak2.pak", header(b"PAK2", 1012, 272), 1284)
        pack = make("pack.pak", header(b"PACK", 0, -64), 100)
        short = make("short.pak", b"PAK2" + struct.pack("<i", 1012) + b"\x10\x01", 10)
        large = make("large.pak", header(b"PAK2", 1012, 272), big)
        missing = os.path.join(tmp, "missing.pak")
        cases = [
            ("pak2", [pak2], head(pak2, "1012 (0x3F4)", "272 (0x110)") +
             "Format: PAK2\nFiles in directory: 2\nTotal file size: 1284 bytes\n"
             "Data section size: 1000 bytes\n", 0),
            ("pack, negative length", [pack], head(pack, "0 (0x0)", "-64 (0xFFFFFFC0)") +
             "Format: Original PAK\nFiles in directory: -1\nTotal file size: 100 bytes\n"
             "Data section size: 152 bytes\n", 0),
            ("short file", [short], head(short, "1012 (0x3F4)", "272 (0x110)") +
             "ERROR: Invalid PAK header\n", 1),
            ("beyond 4 GiB", [large], head(large, "1012 (0x3F4)", "272 (0x110)") +
             f"Format: PAK2\nFiles in directory: 2\nTotal file size: {big} bytes\n"
             f"Data section size: {big - 12 - 272} bytes\n", 0),
            ("no argument", [], "Usage: hdrpeek.exe <pakfile>\n", 1),
            ("unopenable", [missing], f"ERROR: Cannot open '{missing}'\n", 1),
        ]
        for name, args, want, want_code in cases:
            run = subprocess.run([wine, exe] + args, stdout=subprocess.PIPE, timeout=120)
            # The console's text mode ends every line with CR LF on Windows.
            want_bytes = want.replace("\n", "\r\n").encode()
            if run.stdout != want_bytes or run.returncode != want_code:
                failures += 1
                print(f"FAIL {name}: exit code {run.returncode} (want {want_code})\n"
                      f"  got  {run.stdout!r}\n  want {want_bytes!r}")
            else:
                print(f"ok   {name}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
