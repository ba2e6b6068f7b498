#!/usr/bin/env python3
"""Writes sample files of data/: for the simulated classic target SIMCLS.KSI
(CPU information), K2SIMCLS.BIN (its writing program) and SAMPLE.MOT (a user
program in S-records); for the standard boot ROM SIMSTD.KSI (type 1) and
SIMSTD5.KSI (type 5), and for the external-flash target SIMEXT.KSI with
SAMPLEEXT.MOT (nothing in its first two 8 KiB units). Run from the repository
root."""
import os

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data")


def ksi(cpu_type=0, name="SIM-CLASSIC", program="K2SIMCLS.BIN", unit=128, rom_last="7FFF"):
    rates = [9600, 19200, 38400, 57600, 115200]
    lines = ["KS2", str(cpu_type), '"%s"' % name, '"%s"' % program, str(len(rates))]
    lines += ['%d "%dbps"' % (r, r) for r in rates]
    lines += ["0", str(unit), rom_last]
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


def writer():
    head = b"K2SIM-CLASSIC-WRITER"
    body = bytes((i * 7 + 3) & 0xFF for i in range(1000 - len(head)))
    return head + body


def srec(addr, data, address_bytes=2):
    count = len(data) + address_bytes + 1
    rec = bytes([count]) + addr.to_bytes(address_bytes, "big") + data
    csum = (~sum(rec)) & 0xFF
    return "S%d" % (address_bytes - 1) + rec.hex().upper() + "%02X" % csum


def sample():
    # Data spread over several 128-byte blocks, with gaps, a block that is only
    # partly filled and the last block of a 32 KiB ROM.
    regions = [(0x0000, 0x600), (0x1000, 0x400), (0x2050, 0x80), (0x7F80, 0x80)]
    return program(regions, 0x2545F491, 2, "S9030000FC")


def sample_ext():
    # For a 256 KiB ROM in 8 KiB units and 64 KiB erase blocks: units 2 and 3
    # (block 0, never erased), unit 18 (block 2) and the last unit (block 3).
    regions = [(0x4000, 0x2100), (0x24000, 0x800), (0x3E000, 0x2000)]
    return program(regions, 0x1D872B41, 3, "S804000000FB")


def program(regions, seed, address_bytes, end):
    out = []
    for start, length in regions:
        data = bytearray()
        for _ in range(length):
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
            data.append((seed >> 16) & 0xFF)
        if start == regions[0][0]:
            tag = b"KESTRO2 SAMPLE PROGRAM"
            data[0:len(tag)] = tag
        for off in range(0, length, 32):
            out.append(srec(start + off, bytes(data[off:off + 32]), address_bytes))
    out.append(end)
    return ("\r\n".join(out) + "\r\n").encode("ascii")


FILES = (
    ("SIMCLS.KSI", ksi()),
    ("K2SIMCLS.BIN", writer()),
    ("SAMPLE.MOT", sample()),
    ("SIMSTD.KSI", ksi(1, "SIMSTD simulated standard boot ROM (type 1)", "2201", 128, "7FFF")),
    ("SIMSTD5.KSI", ksi(5, "SIMSTD5 simulated standard boot ROM with user boot mat (type 5)", "2201", 256,
                        "7FFF")),
    ("SIMEXT.KSI", ksi(1, "SIMEXT simulated external-flash target", "1000", 8192, "3FFFF")),
    ("SAMPLEEXT.MOT", sample_ext()),
)

for name, content in FILES:
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(content)
