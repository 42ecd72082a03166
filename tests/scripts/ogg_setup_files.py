#!/usr/bin/env python3
"""Writes the Ogg files whose setup header asks the decoder for far more than
its bytes pay for, kept in tests/fixtures/ogg (see its README).

Each is one mono stream of three header packets and no audio. Its setup holds
one lookup-less codebook of E entries and D dimensions, one floor, and a
residue count; the packet ends there. The decoder reads what follows as zero
bits, which make every residue a valid one whose class book is that codebook,
and for each residue it builds E class entries of D bytes. One file states
its residues in full instead, each with two classifications and four books.

    tests/scripts/ogg_setup_files.py tests/fixtures/ogg
"""
import struct
import sys


class Bits:
    """Fields packed least significant bit first, as the format packs them."""

    def __init__(self):
        self.value = 0
        self.count = 0

    def put(self, value, bits):
        self.value |= (value & ((1 << bits) - 1)) << self.count
        self.count += bits

    def bytes(self):
        return self.value.to_bytes((self.count + 7) // 8, "little")


def crc(data):
    r = 0
    for byte in data:
        r ^= byte << 24
        for _ in range(8):
            r = ((r << 1) ^ 0x04C11DB7) if r & 0x80000000 else r << 1
            r &= 0xFFFFFFFF
    return r


def page(packets, sequence, flags):
    lacing = b""
    body = b""
    for p in packets:
        lacing += b"\xff" * (len(p) // 255) + bytes([len(p) % 255])
        body += p
    head = b"OggS" + bytes([0, flags]) + struct.pack("<QIII", 0, 1, sequence, 0)
    head += bytes([len(lacing)]) + lacing
    c = crc(head + body)
    return head[:22] + struct.pack("<I", c) + head[26:] + body


def setup(entries, dimensions, residues, stated):
    b = Bits()
    b.put(0, 8)  # one codebook
    b.put(0x564342, 24)
    b.put(dimensions, 16)
    b.put(entries, 24)
    b.put(1, 1)  # ordered: every entry one length, stated as one run
    length = entries.bit_length() - 1
    b.put(length - 1, 5)
    b.put(entries, entries.bit_length())
    b.put(0, 4)  # no lookup table
    b.put(0, 6)  # one time-domain transform, 0
    b.put(0, 16)
    b.put(0, 6)  # one floor of type 1, no partitions
    b.put(1, 16)
    b.put(0, 5)
    b.put(0, 2)
    b.put(0, 4)
    b.put(residues - 1, 6)
    for _ in range(residues if stated else 0):
        b.put(2, 16)  # type 2
        b.put(0, 24)
        b.put(64, 24)
        b.put(15, 24)  # partitions of 16
        b.put(1, 6)  # two classifications
        b.put(0, 8)  # class book 0
        for _ in range(2):  # cascade bits 0 and 3: two books each
            b.put(1, 3)
            b.put(1, 1)
            b.put(1, 5)
        b.put(0, 8 * 4)
    return b"\x05vorbis" + b.bytes()


def track(entries, dimensions, residues, stated=False):
    ident = b"\x01vorbis" + struct.pack("<IBI", 0, 1, 44100) + struct.pack("<iii", 0, 0, 0)
    ident += bytes([0xB8, 1])
    comment = b"\x03vorbis" + struct.pack("<II", 0, 0) + b"\x01"
    return page([ident], 0, 2) + page([comment, setup(entries, dimensions, residues, stated)], 1, 4)


FILES = {
    "residue_classdata_1024x65535": (1024, 65535, 1),
    "residue_classdata_16_residues": (1024, 65535, 16),
    "residue_classdata_4_stated": (1024, 65535, 4, True),
}

if __name__ == "__main__":
    for name, args in FILES.items():
        with open(f"{sys.argv[1]}/{name}.ogg", "wb") as f:
            f.write(track(*args))
