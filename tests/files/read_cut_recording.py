#!/usr/bin/env python3
"""Reads a recording of the counting signal whose writer was killed, with
Python's soundfile, and checks that it holds at least MIN samples, each the
count it should be.

usage: read_cut_recording.py FILE BITS MIN   (exit 0 when all hold)
"""
import sys

import numpy as np
import soundfile


def main():
    path, bits, least = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    with soundfile.SoundFile(path) as f:
        if f.format == "FLAC":
            x = f.read(dtype="int16").astype(np.int32)
            counts = (x >> (16 - bits)) + (1 << (bits - 1))
        else:
            x = f.read(dtype="float64")
            counts = np.rint((x * 5.0 / 2.0 + 2.5) * ((1 << bits) - 1) / 5.0).astype(np.int32)
    expected = np.arange(len(counts)) % (1 << bits)
    if len(counts) < least:
        sys.exit(f"{path}: {len(counts)} samples, fewer than {least}")
    if not np.array_equal(counts, expected):
        sys.exit(f"{path}: first wrong sample {np.argmax(counts != expected)}")


main()
