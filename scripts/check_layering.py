#!/usr/bin/env python3
"""Fails on an include inside audio/ that reaches up the backend's layers.

The folders of audio/, top to bottom; a file may include from its own folder
and from any folder below it, and from nowhere else. samples/ and streams/
share a level and do not include each other. Two folders that include each
other fail as well, whatever their places, so that a loop cannot come back
through a change to the list below.
"""
import pathlib
import re
import sys

LAYERS = [
    ["api"],
    ["lifecycle"],
    ["frame"],
    ["device"],
    ["mix"],
    ["playback"],
    ["samples", "streams"],
    ["resample"],
    ["output"],
    ["state"],
]

# Headers every layer may name.
EVERYWHERE = {
    # The records exchanged with the engine: types only, no code.
    "api/sound_api.h",
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def level_of(folder):
    for i, names in enumerate(LAYERS):
        if folder in names:
            return i
    return None


def main():
    root = pathlib.Path(__file__).resolve().parent.parent / "audio"
    faults = []
    edges = {}  # (from folder, to folder) -> first include that makes it
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".c", ".cpp", ".h") or not path.is_file():
            continue
        rel = path.relative_to(root).as_posix()
        folder = rel.split("/")[0]
        here = level_of(folder)
        if here is None:
            faults.append(f"audio/{rel}: folder '{folder}' has no place in the layering")
            continue
        for n, line in enumerate(path.read_text().splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1)
            if "/" not in target:
                # Our own headers are named with their folder; bare names are
                # other libraries' (ZarvCommon, the engine's records, the decoder).
                if (root / folder / target).exists():
                    faults.append(f"audio/{rel}:{n}: include \"{target}\" without its folder")
                continue
            to_folder = target.split("/")[0]
            there = level_of(to_folder)
            if there is None or not (root / target).exists():
                continue  # not one of ours (e.g. "stb/stb_vorbis.h")
            if target in EVERYWHERE or to_folder == folder:
                continue
            edges.setdefault((folder, to_folder), f"audio/{rel}:{n}")
            if there <= here:
                faults.append(f"audio/{rel}:{n}: includes \"{target}\", which is not below "
                              f"'{folder}'")
    for (a, b), where in sorted(edges.items()):
        if a < b and (b, a) in edges:
            faults.append(f"folders '{a}' and '{b}' include each other ({where}, "
                          f"{edges[(b, a)]})")
    for f in faults:
        print(f, file=sys.stderr)
    if faults:
        print(f"layering: {len(faults)} fault(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
