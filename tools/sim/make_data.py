#!/usr/bin/env python3
"""Writes the sample files of data/ for the simulated classic target:
SIMCLS.KSI (CPU information), K2SIMCLS.BIN (its writing program) and
SAMPLE.MOT (a user program in S-records). Run from the repository root."""
import os

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data")


def ksi():
    rates = [9600, 19200, 38400, 57600, 115200]
    lines = ["KS2", "0", '"SIM-CLASSIC"', '"K2SIMCLS.BIN"', str(len(rates))]
    lines += ['%d "%dbps"' % (r, r) for r in rates]
    lines += ["0", "128", "7FFF"]
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


def writer():
    head = b"K2SIM-CLASSIC-WRITER"
    body = bytes((i * 7 + 3) & 0xFF for i in range(1000 - len(head)))
    return head + body


def srec(addr, data):
    count = len(data) + 3
    rec = bytes([count, addr >> 8, addr & 0xFF]) + data
    csum = (~sum(rec)) & 0xFF
    return "S1" + rec.hex().upper() + "%02X" % csum


def sample():
    # Data spread over several 128-byte blocks, with gaps, a block that is only
    # partly filled and the last block of a 32 KiB ROM.
    regions = [(0x0000, 0x600), (0x1000, 0x400), (0x2050, 0x80), (0x7F80, 0x80)]
    seed = 0x2545F491
    out = []
    for start, length in regions:
        data = bytearray()
        for _ in range(length):
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
            data.append((seed >> 16) & 0xFF)
        if start == 0:
            tag = b"KESTRO2 SAMPLE PROGRAM"
            data[0:len(tag)] = tag
        for off in range(0, length, 32):
            out.append(srec(start + off, bytes(data[off:off + 32])))
    out.append("S9030000FC")
    return ("\r\n".join(out) + "\r\n").encode("ascii")


for name, content in (("SIMCLS.KSI", ksi()), ("K2SIMCLS.BIN", writer()), ("SAMPLE.MOT", sample())):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(content)
