#!/usr/bin/env python3
"""Checks a game-folder archive as a player gets it: unpacked into a folder
of its own, run with a HOME and XDG_CACHE_HOME of its own, so that neither
the per-user SDL3 cache nor the build tree can stand in for what the folder
lacks.

    check_dist.py linux ARCHIVE.tar.gz
    check_dist.py windows ARCHIVE.zip WINE64

Both unpack the archive, check that it holds exactly the files that
cmake/game_files.txt declares and where every library the binaries need
comes from, render the demo script on SDL's disk driver (./Drevhold +set
snd_render demo.wav +exec demo.cfg, under wine64 for Windows) and check the
exit code and the WAV. The Linux folder renders it once more with the
system's libedit hidden: an optional Debian package that the game must not
need, since its console edits lines on its own. Prints
one line per failed check and exits 1 when any failed.
"""
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import zipfile

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def private_env(scratch):
    """The environment of a player's machine: nothing of ours on it."""
    home = scratch / "home"
    cache = scratch / "cache"
    home.mkdir()
    cache.mkdir()
    env = {"PATH": "/usr/bin:/bin", "HOME": str(home), "XDG_CACHE_HOME": str(cache),
           "LANG": "C.UTF-8"}
    return env


def unpacked_folder(scratch, names):
    """The one top-level folder the archive holds."""
    tops = {n.split("/")[0] for n in names}
    check(len(tops) == 1, f"archive holds {sorted(tops)} at the top, want one folder")
    return scratch / "game" / sorted(tops)[0]


GAME_FILES = pathlib.Path(__file__).resolve().parents[2] / "cmake" / "game_files.txt"


def declared_files(platform):
    """The folder's files as cmake/game_files.txt declares them."""
    files = set()
    for line in GAME_FILES.read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        where, name = line.split()
        if where in (platform, "both"):
            files.add(name)
    return files


def check_listed(entries, platform):
    """The archive holds the declared files exactly: none missing, none
    added, and no folder that holds none of them. entries are (path inside
    the archive, is a directory) pairs."""
    files = {path.split("/", 1)[1] for path, is_dir in entries if not is_dir and "/" in path}
    dirs = {path.rstrip("/").split("/", 1)[1] for path, is_dir in entries
            if is_dir and "/" in path.rstrip("/")}
    want = declared_files(platform)
    for name in sorted(want - files):
        check(False, f"{name} is declared in {GAME_FILES.name} but missing from the archive")
    for name in sorted(files - want):
        check(False, f"{name} is in the archive but not declared in {GAME_FILES.name}")
    parents = {str(pathlib.PurePosixPath(n).parent) for n in want}
    parents |= {str(p) for n in parents for p in pathlib.PurePosixPath(n).parents}
    for name in sorted(dirs - parents):
        check(False, f"folder {name}/ in the archive holds no declared file")


def check_wav(path):
    """A 16-bit stereo PCM WAV at 44100 Hz whose both channels carry sound."""
    if not check(path.is_file(), f"no rendered WAV at {path}"):
        return
    data = path.read_bytes()
    if not check(len(data) >= 44 and data[:4] == b"RIFF" and data[8:16] == b"WAVEfmt ",
                 f"{path.name} is not a WAV file ({len(data)} bytes)"):
        return
    riff_size, = struct.unpack_from("<I", data, 4)
    fmt_size, tag, channels, rate, _, _, bits = struct.unpack_from("<IHHIIHH", data, 16)
    check(riff_size == len(data) - 8, f"RIFF size {riff_size}, file has {len(data) - 8}")
    check((tag, channels, rate, bits) == (1, 2, 44100, 16),
          f"format {tag}/{channels} channels/{rate} Hz/{bits} bits, want PCM 2/44100/16")
    at = 20 + fmt_size
    check(data[at:at + 4] == b"data", "no data chunk after the format")
    size, = struct.unpack_from("<I", data, at + 4)
    samples = data[at + 8:at + 8 + size]
    check(len(samples) == size and size % 4 == 0, f"data chunk says {size}, holds {len(samples)}")
    seconds = size / (4 * 44100)
    check(seconds >= 1.0, f"rendered {seconds:.2f} s, the demo is longer")
    frames = struct.iter_unpack("<hh", samples[:len(samples) // 4 * 4])
    peak_left = peak_right = 0
    for left, right in frames:
        peak_left = max(peak_left, abs(left))
        peak_right = max(peak_right, abs(right))
    check(peak_left > 1000 and peak_right > 1000,
          f"peaks {peak_left} (left) and {peak_right} (right): a channel is silent")


def run_demo(command, folder, env, wav):
    try:
        r = subprocess.run(command, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, errors="replace", timeout=240)
    except subprocess.TimeoutExpired:
        check(False, f"{' '.join(command)} did not end within 240 s")
        return
    check(r.returncode == 0,
          f"{' '.join(command)} exited with {r.returncode}\n{r.stdout[-2000:]}{r.stderr[-2000:]}")
    check_wav(wav)


# ---- Linux ----

SYSTEM_LIBRARY_DIRS = ("/lib/", "/lib64/", "/usr/lib/", "/usr/lib64/")


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def check_elf_libraries(folder, env):
    """Every library an ELF file needs resolves inside the folder or to the
    system's, and no run path names anything but the folder itself."""
    root = folder.resolve()
    for path in sorted(folder.iterdir()):
        if path.is_symlink() or not path.is_file() or not is_elf(path):
            continue
        dyn = subprocess.run(["readelf", "-d", str(path)], capture_output=True, text=True,
                             env=env).stdout
        for kind, value in re.findall(r"\((RPATH|RUNPATH)\)\s+Library \w+: \[(.*)\]", dyn):
            check(value == "$ORIGIN", f"{path.name}: {kind} is {value!r}, want $ORIGIN")
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", dyn)
        if ".so" in path.name:
            soname = re.findall(r"\(SONAME\)\s+Library soname: \[(.*)\]", dyn)
            check(soname and re.fullmatch(r"lib\w+\.so\.\d+", soname[0]) and
                  (folder / soname[0]).exists(),
                  f"{path.name}: soname {soname}, want a versioned name present in the folder")
        out = subprocess.run(["ldd", str(path)], capture_output=True, text=True, env=env).stdout
        resolved = dict(re.findall(r"^\s*(\S+) => (.*?) \(0x", out, re.M))
        for line in out.splitlines():
            check("not found" not in line, f"{path.name}: {line.strip()}")
        for name in needed:
            where = resolved.get(name)
            if not check(where, f"{path.name}: ldd does not resolve {name}"):
                continue
            real = pathlib.Path(where).resolve()
            inside = real.is_relative_to(root)
            check(inside or where.startswith(SYSTEM_LIBRARY_DIRS),
                  f"{path.name}: {name} resolves to {where}, outside the folder and the system")
            if (folder / name).exists():
                check(inside, f"{path.name}: {name} lies in the folder but resolves to {where}")


# The console's line editor: a Debian package of its own that a player may
# not have, so the game must start without it.
OPTIONAL_LIBRARY = "libedit.so.2"


def system_copies(library, env):
    """The folders of the system's library search that hold library."""
    out = subprocess.run(["/sbin/ldconfig", "-p"], capture_output=True, text=True,
                         env=env).stdout
    paths = re.findall(rf"^\s*{re.escape(library)} \(.*\) => (\S+)$", out, re.M)
    return sorted({os.path.realpath(os.path.dirname(p)) for p in paths})


def run_without_library(folder, env, scratch, library):
    """Renders the demo with every copy of library in the system's folders
    hidden. The run goes into a private mount namespace in which each such
    folder is replaced by one of links to everything it holds but that
    library, so the loader finds it neither through its cache nor by search;
    the rest of the machine sees nothing of it."""
    dyn = subprocess.run(["readelf", "-d", str(folder / "liborlath.so")], capture_output=True,
                         text=True, env=env).stdout
    if not check(f"[{library}]" not in dyn or (folder / library).exists(),
                 f"liborlath.so needs the system's {library}, which a player may not have"):
        return
    if subprocess.run(["unshare", "--map-root-user", "--mount", "true"], env=env,
                      capture_output=True).returncode != 0:
        print(f"skipped: the run with the system's {library} hidden: this machine gives no "
              "private mount namespace (unshare --map-root-user --mount)")
        return
    script = ["set -e"]
    stem = library.split(".so")[0] + ".so"
    for i, lib_dir in enumerate(system_copies(library, env)):
        real = scratch / f"hidden-{i}-real"
        shadow = scratch / f"hidden-{i}"
        real.mkdir()
        shadow.mkdir()
        for entry in os.listdir(lib_dir):
            if not entry.startswith(stem):
                os.symlink(real / entry, shadow / entry)
        script += [f'mount --bind "{lib_dir}" "{real}"', f'mount --bind "{shadow}" "{lib_dir}"',
                   f'test ! -e "{lib_dir}/{library}"']
    script.append('exec "$@"')
    wav = scratch / f"without-{stem}.wav"
    run_demo(["unshare", "--map-root-user", "--mount", "sh", "-c", "\n".join(script), "sh",
              "./Drevhold", "+set", "snd_render", str(wav), "+exec", "demo.cfg"], folder, env,
             wav)


def check_linux(archive):
    with tempfile.TemporaryDirectory(prefix="tonewell-dist-") as tmp:
        scratch = pathlib.Path(tmp)
        env = private_env(scratch)
        with tarfile.open(archive) as tar:
            names = tar.getnames()
            check_listed([(m.name, m.isdir()) for m in tar.getmembers()], "linux")
            # Symbolic links stay links: the library names point at the files.
            if hasattr(tarfile, "tar_filter"):
                tar.extractall(scratch / "game", filter="tar")
            else:
                tar.extractall(scratch / "game")
        folder = unpacked_folder(scratch, names)
        check_elf_libraries(folder, env)
        nm = subprocess.run(["nm", "-D", "--defined-only", str(folder / "libtonewell.so")],
                            capture_output=True, text=True, env=env).stdout
        exported = sorted(line.split()[-1] for line in nm.splitlines() if line.strip())
        check(exported == ["GetSoundAPI"], f"libtonewell.so exports {exported}")
        wav = scratch / "demo.wav"
        run_demo(["./Drevhold", "+set", "snd_render", str(wav), "+exec", "demo.cfg"], folder,
                 env, wav)
        run_without_library(folder, env, scratch, OPTIONAL_LIBRARY)


# ---- Windows ----

def pe_file(path):
    """(machine, imported DLL names, exported names) of a PE file."""
    import pefile  # Debian's python3-pefile, for the system interpreter
    pe = pefile.PE(str(path), fast_load=True)
    pe.parse_data_directories(directories=[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]])
    imports = [e.dll.decode() for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    exports = []
    if hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
        exports = [s.name.decode() if s.name else None for s in pe.DIRECTORY_ENTRY_EXPORT.symbols]
    return pe.FILE_HEADER.Machine, imports, exports


def check_pe_imports(folder, prefix):
    """Every DLL a binary imports is in the folder or is a system DLL, that is
    one the Windows installation (here wine's prefix) provides; the backend
    exports GetSoundAPI alone."""
    windows = prefix / "drive_c" / "windows"
    system = {p.name.lower() for d in ("system32", "syswow64") if (windows / d).is_dir()
              for p in (windows / d).iterdir()}
    check(len(system) > 100, f"the wine prefix's system folders list only {len(system)} files")
    local = {p.name.lower() for p in folder.iterdir()}
    for path in sorted(folder.iterdir()):
        if path.suffix.lower() not in (".exe", ".dll"):
            continue
        machine, dlls, exports = pe_file(path)
        if path.name == "tonewell.dll":
            check(exports == ["GetSoundAPI"], f"tonewell.dll exports {exports}")
        want = 0x014C if path.name == "hdrpeek.exe" else 0x8664
        check(machine == want, f"{path.name}: machine 0x{machine:04X}, want 0x{want:04X}")
        for dll in dlls:
            check(dll.lower() in local or dll.lower() in system,
                  f"{path.name} imports {dll}, neither in the folder nor a system DLL")


def check_windows(archive, wine64):
    with tempfile.TemporaryDirectory(prefix="tonewell-dist-") as tmp:
        scratch = pathlib.Path(tmp)
        env = private_env(scratch)
        prefix = scratch / "wineprefix"
        env.update({"WINEPREFIX": str(prefix), "WINEDEBUG": "-all",
                    "WINEDLLOVERRIDES": "mscoree,mshtml="})
        with zipfile.ZipFile(archive) as z:
            names = z.namelist()
            check_listed([(n, n.endswith("/")) for n in names], "windows")
            z.extractall(scratch / "game")
        folder = unpacked_folder(scratch, names)
        boot = subprocess.run([wine64, "wineboot", "--init"], env=env, capture_output=True,
                              timeout=300)
        if check(boot.returncode == 0, f"wineboot failed: {boot.stderr[-1000:]!r}"):
            check_pe_imports(folder, prefix)
            # The game writes the WAV beside itself: a relative path means the
            # same file to wine's Windows side and to us.
            run_demo([wine64, "Drevhold.exe", "+set", "snd_render", "demo.wav", "+exec",
                      "demo.cfg"], folder, env, folder / "demo.wav")
        # The prefix's server leaves by itself once its last program ended;
        # wait for that before the prefix is removed.
        server = shutil.which("wineserver", path=os.path.dirname(wine64) + ":/usr/bin")
        if server:
            subprocess.run([server, "-w"], env=env, timeout=60)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "linux":
        check_linux(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "windows":
        check_windows(sys.argv[2], sys.argv[3])
    else:
        print(__doc__)
        return 2
    for f in failures:
        print("FAIL:", f)
    print(f"{sys.argv[2]}: " + ("all checks passed" if not failures else
                                f"{len(failures)} checks failed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
