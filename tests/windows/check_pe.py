#!/usr/bin/env python3
"""Checks the Windows binaries as files: machine, subsystem, imports and
exports, and every resource of the launcher byte by byte where it matters.

    check_pe.py game <bin-dir>      the 64-bit game build
    check_pe.py tool <hdrpeek.exe>  the 32-bit archive tool

Prints one line per failed check and exits 1 when any failed.
"""
import os
import struct
import sys
import xml.etree.ElementTree as ET
import zlib

import pefile

MACHINE_I386 = 0x014C
MACHINE_AMD64 = 0x8664
MAGIC_PE32 = 0x10B
MAGIC_PE32_PLUS = 0x20B
SUBSYSTEM_GUI = 2
SUBSYSTEM_CONSOLE = 3
CHAR_DLL = 0x2000

RT_BITMAP, RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 2, 3, 14, 16, 24
LANG_EN_US = 1033

# What the C runtime of these builds needs from the system; nothing of the
# compiler's own runtime may be imported, it is linked in.
CRT_DLLS = {"kernel32.dll", "msvcrt.dll"}
COMPILER_RUNTIME_DLLS = {"libgcc_s_seh-1.dll", "libgcc_s_dw2-1.dll", "libstdc++-6.dll",
                         "libwinpthread-1.dll"}

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def load(path):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"],
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"],
    ])
    return pe


def imports(pe):
    """{dll name (lower case): [(name or None, ordinal)]}"""
    out = {}
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        out[entry.dll.decode().lower()] = [
            (imp.name.decode() if imp.name else None, imp.ordinal) for imp in entry.imports]
    return out


def exports(pe):
    if not hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
        return None
    return [s.name.decode() if s.name else None for s in pe.DIRECTORY_ENTRY_EXPORT.symbols]


def check_header(pe, name, machine, magic, subsystem, dll):
    check(pe.FILE_HEADER.Machine == machine,
          f"{name}: machine 0x{pe.FILE_HEADER.Machine:04X}, want 0x{machine:04X}")
    check(pe.OPTIONAL_HEADER.Magic == magic,
          f"{name}: optional header magic 0x{pe.OPTIONAL_HEADER.Magic:X}, want 0x{magic:X}")
    check(pe.OPTIONAL_HEADER.Subsystem == subsystem,
          f"{name}: subsystem {pe.OPTIONAL_HEADER.Subsystem}, want {subsystem}")
    check(bool(pe.FILE_HEADER.Characteristics & CHAR_DLL) == dll,
          f"{name}: DLL flag {'missing' if dll else 'set'}")
    runtime = set(imports(pe)) & {d.lower() for d in COMPILER_RUNTIME_DLLS}
    check(not runtime, f"{name}: imports the compiler runtime {sorted(runtime)}")


# ---- resources ----

def resources(pe):
    """[(type id, resource id, language id, bytes)] for every leaf."""
    out = []
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    if root is None:
        return out
    for rtype in root.entries:
        for rid in rtype.directory.entries:
            for lang in rid.directory.entries:
                data = pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
                out.append((rtype.id if rtype.name is None else str(rtype.name),
                            rid.id if rid.name is None else str(rid.name), lang.id, data))
    return out


def check_dib_icon(data, size):
    what = f"icon {size}x{size}"
    if not check(len(data) >= 40, f"{what}: shorter than an info header"):
        return
    (bi_size, width, height, planes, bits, compression, _image_size, _xppm, _yppm,
     _used, _important) = struct.unpack_from("<IiiHHIIiiII", data)
    check(bi_size == 40, f"{what}: info header size {bi_size}")
    check(width == size and height == 2 * size,
          f"{what}: {width}x{height}, want {size}x{2 * size} (colour and mask)")
    check(planes == 1 and bits == 32, f"{what}: {planes} planes, {bits} bits per pixel")
    check(compression == 0, f"{what}: compression {compression}")
    mask_stride = (size + 31) // 32 * 4
    want = 40 + size * size * 4 + mask_stride * size
    check(len(data) == want, f"{what}: {len(data)} bytes, want {want} (pixels and AND mask)")


def check_png_icon(data):
    what = "icon 256x256"
    if not check(data[:8] == b"\x89PNG\r\n\x1a\n", f"{what}: no PNG signature"):
        return
    length, ctype = struct.unpack_from(">I4s", data, 8)
    check(ctype == b"IHDR" and length == 13, f"{what}: first chunk {ctype!r} of {length} bytes")
    width, height, depth, colour, comp, filt, interlace = struct.unpack_from(">IIBBBBB", data, 16)
    check((width, height) == (256, 256), f"{what}: IHDR says {width}x{height}")
    check(depth == 8 and colour == 6,
          f"{what}: bit depth {depth}, colour type {colour}; want 8 bits RGBA (6)")
    check((comp, filt, interlace) == (0, 0, 0), f"{what}: IHDR methods {comp}/{filt}/{interlace}")
    crc, = struct.unpack_from(">I", data, 29)
    check(crc == zlib.crc32(data[12:29]), f"{what}: IHDR CRC mismatch")
    # The image must decode, not only start well: every chunk whole and its
    # CRC right, IEND last, and the pixel stream one filter byte and 256
    # RGBA pixels a row for 256 rows.
    pos, types, idat = 8, [], b""
    while pos + 12 <= len(data):
        length, ctype = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + length]
        if not check(len(body) == length and pos + 12 + length <= len(data),
                     f"{what}: chunk {ctype!r} runs past the image"):
            return
        crc, = struct.unpack_from(">I", data, pos + 8 + length)
        check(crc == zlib.crc32(ctype + body), f"{what}: {ctype!r} CRC mismatch")
        types.append(ctype)
        if ctype == b"IDAT":
            idat += body
        pos += 12 + length
    check(pos == len(data) and types[-1:] == [b"IEND"],
          f"{what}: chunks {types} do not end with IEND at the image's end")
    try:
        rows = zlib.decompress(idat)
    except zlib.error as e:
        check(False, f"{what}: pixel stream does not inflate ({e})")
        return
    stride = 1 + 256 * 4
    check(len(rows) == 256 * stride, f"{what}: {len(rows)} pixel bytes, want {256 * stride}")
    check(all(rows[y * stride] <= 4 for y in range(len(rows) // stride)),
          f"{what}: a row has an unknown filter type")


def check_icons(res):
    groups = [r for r in res if r[0] == RT_GROUP_ICON]
    check([(g[1], g[2]) for g in groups] == [(101, LANG_EN_US)],
          f"icon groups {[(g[1], g[2]) for g in groups]}, want only 101 in {LANG_EN_US}")
    if not groups:
        return
    group = groups[0][3]
    reserved, kind, count = struct.unpack_from("<HHH", group)
    check((reserved, kind, count) == (0, 1, 9), f"icon group header {reserved}/{kind}/{count}")
    icons = {r[1]: r for r in res if r[0] == RT_ICON}
    check(len(icons) == 9 and len([r for r in res if r[0] == RT_ICON]) == 9,
          f"{len(icons)} icon images, want 9")
    sizes = []
    for i in range(count):
        w, h, colours, _, planes, bits, nbytes, icon_id = struct.unpack_from(
            "<BBBBHHIH", group, 6 + 14 * i)
        size = w or 256
        sizes.append(size)
        check(w == h, f"group entry {i}: {w}x{h} not square")
        check(colours == 0 and planes == 1 and bits == 32,
              f"group entry {size}: {colours} colours, {planes} planes, {bits} bits")
        icon = icons.get(icon_id)
        if not check(icon is not None, f"group entry {size}: no icon image {icon_id}"):
            continue
        check(icon[2] == LANG_EN_US, f"icon image {icon_id}: language {icon[2]}")
        check(len(icon[3]) == nbytes, f"icon {size}: group says {nbytes} bytes, image has {len(icon[3])}")
        if size == 256:
            check_png_icon(icon[3])
        else:
            check_dib_icon(icon[3], size)
    check(sorted(sizes) == [16, 24, 32, 48, 64, 72, 96, 128, 256], f"icon sizes {sorted(sizes)}")


def check_bitmap(res):
    bitmaps = [r for r in res if r[0] == RT_BITMAP]
    check([(b[1], b[2]) for b in bitmaps] == [(102, LANG_EN_US)],
          f"bitmaps {[(b[1], b[2]) for b in bitmaps]}, want only 102 in {LANG_EN_US}")
    if not bitmaps:
        return
    data = bitmaps[0][3]
    (bi_size, width, height, planes, bits, compression, image_size, xppm, yppm, used,
     _important) = struct.unpack_from("<IiiHHIIiiII", data)
    check(bi_size == 40, f"bitmap: info header size {bi_size}")
    check((width, height) == (800, 641), f"bitmap: {width}x{height}, want 800x641 bottom-up")
    check(planes == 1 and bits == 24 and compression == 0 and used == 0,
          f"bitmap: {planes} planes, {bits} bits, compression {compression}, {used} colours")
    check((xppm, yppm) == (2834, 2834), f"bitmap: resolution {xppm}x{yppm} px/m")
    stride = (800 * 3 + 3) // 4 * 4
    check(len(data) == 40 + stride * 641, f"bitmap: {len(data)} bytes of header and pixels")
    check(image_size in (0, stride * 641), f"bitmap: image size field {image_size}")


def version_nodes(data, offset=0):
    """Walks a version record: returns (key, value bytes, value type, children)."""
    length, value_length, vtype = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    pos = offset + 6
    key_end = pos
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[pos:key_end].decode("utf-16-le")
    pos = (key_end + 2 + 3) & ~3
    value_bytes = value_length * 2 if vtype == 1 else value_length
    value = data[pos:pos + value_bytes]
    pos = (pos + value_bytes + 3) & ~3
    children = []
    while pos < end:
        child = version_nodes(data, pos)
        children.append(child[0])
        pos = (pos + child[1] + 3) & ~3
    return (key, value, vtype, children), length


def check_version(res):
    versions = [r for r in res if r[0] == RT_VERSION]
    check([(v[1], v[2]) for v in versions] == [(1, LANG_EN_US)],
          f"version records {[(v[1], v[2]) for v in versions]}, want only 1 in {LANG_EN_US}")
    if not versions:
        return
    (key, fixed, _, children), _ = version_nodes(versions[0][3])
    check(key == "VS_VERSION_INFO", f"version record key {key!r}")
    if check(len(fixed) == 52, f"fixed file info is {len(fixed)} bytes"):
        (sig, _struc, fv_ms, fv_ls, pv_ms, pv_ls, mask, flags, os_, ftype, subtype, _d1,
         _d2) = struct.unpack("<13I", fixed)
        check(sig == 0xFEEF04BD, f"fixed file info signature 0x{sig:X}")
        check((fv_ms, fv_ls) == (0x00020000, 0x00000007), f"file version {fv_ms:08X}.{fv_ls:08X}")
        check((pv_ms, pv_ls) == (0x00020000, 0x00000007), f"product version {pv_ms:08X}.{pv_ls:08X}")
        check(mask == 0x3F and flags == 0, f"flag mask 0x{mask:X}, flags 0x{flags:X}")
        check(os_ == 0x00040004, f"file OS 0x{os_:X}, want NT with 32-bit Windows")
        check(ftype == 1 and subtype == 0, f"file type {ftype}, subtype {subtype}")

    blocks = {c[0]: c for c in children}
    check(sorted(blocks) == ["StringFileInfo", "VarFileInfo"], f"version blocks {sorted(blocks)}")
    sfi = blocks.get("StringFileInfo")
    if sfi is not None:
        tables = sfi[3]
        check([t[0] for t in tables] == ["000904b0"],
              f"string tables {[t[0] for t in tables]}, want only 000904b0")
        if tables:
            strings = {}
            for entry in tables[0][3]:
                check(entry[2] == 1, f"string {entry[0]} is not text")
                strings[entry[0]] = entry[1].decode("utf-16-le").rstrip("\0")
            want_keys = ["FileDescription", "FileVersion", "InternalName", "LegalCopyright",
                         "OriginalFilename", "ProductName", "ProductVersion"]
            check(sorted(strings) == sorted(want_keys), f"string entries {sorted(strings)}")
            check(len(tables[0][3]) == 7, f"{len(tables[0][3])} string entries, want 7")
            check(strings.get("FileVersion") == "2.0.0.7", f"FileVersion {strings.get('FileVersion')!r}")
            check(strings.get("InternalName") == "Drevhold.exe",
                  f"InternalName {strings.get('InternalName')!r}")
            check(strings.get("OriginalFilename") == "Drevhold.exe",
                  f"OriginalFilename {strings.get('OriginalFilename')!r}")
            check(strings.get("FileDescription") == "Drevhold",
                  f"FileDescription {strings.get('FileDescription')!r}")
            check(strings.get("ProductName") == "Drevhold", f"ProductName {strings.get('ProductName')!r}")
            check(bool(strings.get("LegalCopyright")), "LegalCopyright is empty")
            label = strings.get("ProductVersion", "")
            check(label != "" and not all(p.isdigit() for p in label.split(".")),
                  f"ProductVersion {label!r} should be a release label, not a dotted version")
    vfi = blocks.get("VarFileInfo")
    if vfi is not None:
        check([(c[0], c[1]) for c in vfi[3]] == [("Translation", struct.pack("<HH", 0x0009, 0x04B0))],
              f"VarFileInfo {[(c[0], c[1].hex()) for c in vfi[3]]}, want Translation 0009/04B0")


def check_manifest(res):
    manifests = [r for r in res if r[0] == RT_MANIFEST]
    check([(m[1], m[2]) for m in manifests] == [(1, LANG_EN_US)],
          f"manifests {[(m[1], m[2]) for m in manifests]}, want only 1 in {LANG_EN_US}")
    if not manifests:
        return
    root = ET.fromstring(manifests[0][3])
    v1 = "{urn:schemas-microsoft-com:asm.v1}"
    v3 = "{urn:schemas-microsoft-com:asm.v3}"
    tags = [e.tag for e in root.iter()]
    want = [v1 + "assembly", v3 + "trustInfo", v3 + "security", v3 + "requestedPrivileges",
            v3 + "requestedExecutionLevel"]
    check(tags == want, f"manifest elements {tags}, want only the execution level")
    level = root.find(f"{v3}trustInfo/{v3}security/{v3}requestedPrivileges/{v3}requestedExecutionLevel")
    if check(level is not None, "manifest has no requestedExecutionLevel"):
        check(dict(level.attrib) == {"level": "asInvoker", "uiAccess": "false"},
              f"execution level attributes {dict(level.attrib)}")


def check_game(bin_dir):
    path = lambda name: os.path.join(bin_dir, name)

    exe = load(path("Drevhold.exe"))
    check_header(exe, "Drevhold.exe", MACHINE_AMD64, MAGIC_PE32_PLUS, SUBSYSTEM_GUI, dll=False)
    imp = imports(exe)
    check(imp.get("orlath.dll") == [("OrlathMain", None)],
          f"Drevhold.exe imports {imp.get('orlath.dll')} from orlath.dll, want OrlathMain by name")
    extra = set(imp) - {"orlath.dll"} - CRT_DLLS
    check(not extra, f"Drevhold.exe imports more than the engine and the C runtime: {sorted(extra)}")
    export_dir = exe.OPTIONAL_HEADER.DATA_DIRECTORY[0]
    check(export_dir.VirtualAddress == 0 and export_dir.Size == 0 and exports(exe) is None,
          "Drevhold.exe has an export table")

    res = resources(exe)
    for rtype, rid, lang, _ in res:
        check(lang == LANG_EN_US, f"resource {rtype}/{rid} in language {lang}")
    types = sorted({r[0] for r in res}, key=lambda t: (isinstance(t, str), str(t).zfill(8)))
    check(types == [RT_BITMAP, RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST],
          f"resource types {types}")
    check_icons(res)
    check_bitmap(res)
    check_version(res)
    check_manifest(res)

    dll = load(path("tonewell.dll"))
    check_header(dll, "tonewell.dll", MACHINE_AMD64, MAGIC_PE32_PLUS, SUBSYSTEM_CONSOLE, dll=True)
    check(exports(dll) == ["GetSoundAPI"], f"tonewell.dll exports {exports(dll)}")
    imp = imports(dll)
    check("sdl3.dll" in imp and "zarvcommon.dll" in imp,
          f"tonewell.dll imports {sorted(imp)}; want SDL3.dll and ZarvCommon.dll among them")

    for name in ("orlath.dll", "ZarvCommon.dll"):
        check_header(load(path(name)), name, MACHINE_AMD64, MAGIC_PE32_PLUS, SUBSYSTEM_CONSOLE,
                     dll=True)
    check(os.path.isfile(path("SDL3.dll")), "SDL3.dll is not beside the game")


def check_tool(exe_path):
    pe = load(exe_path)
    check_header(pe, "hdrpeek.exe", MACHINE_I386, MAGIC_PE32, SUBSYSTEM_CONSOLE, dll=False)
    extra = set(imports(pe)) - CRT_DLLS
    check(not extra, f"hdrpeek.exe imports more than the C runtime: {sorted(extra)}")


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("game", "tool"):
        print(__doc__)
        return 2
    (check_game if sys.argv[1] == "game" else check_tool)(sys.argv[2])
    for f in failures:
        print("FAIL:", f)
    print("all checks passed" if not failures else f"{len(failures)} checks failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
