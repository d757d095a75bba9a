#!/usr/bin/env python3
"""Reads Pelkor's WAV and FLAC recordings of the counting signal with Python's
own readers (soundfile, scipy) and checks every sample and the settings.

usage: read_recordings.py FILE.wav FILE.flac BITS COUNT   (exit 0 when all hold)
"""
import sys

import numpy as np
import scipy.io.wavfile
import soundfile


def fail(message):
    print("read_recordings.py: " + message, file=sys.stderr)
    sys.exit(1)


def settings(path):
    with soundfile.SoundFile(path) as f:
        comment = f.comment
    fields = dict(word.split("=", 1) for word in comment.split()[2:])
    if not comment.startswith("pelkor-recording 1 "):
        fail(f"{path}: comment {comment!r}")
    return fields


def main():
    wav, flac, bits, count = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    full = (1 << bits) - 1
    expected = np.arange(count) % (1 << bits)

    # FLAC: 16-bit, the count left-aligned about mid-scale.
    samples, rate = soundfile.read(flac, dtype="int16")
    if rate != 6000 or samples.shape != (count,):
        fail(f"{flac}: rate {rate}, shape {samples.shape}")
    counts = (samples.astype(np.int32) >> (16 - bits)) + (1 << (bits - 1))
    if not np.array_equal(counts, expected):
        fail(f"{flac}: first wrong sample {np.argmax(counts != expected)}")
    f = settings(flac)
    volts = float(f["scale"]) * (samples / 32768.0) + float(f["offset"])
    if f["bits"] != str(bits) or f["complete"] != "1":
        fail(f"{flac}: settings {f}")

    # WAV: 32-bit float, volts / 5; read by both soundfile and scipy.
    for reader in ("soundfile", "scipy"):
        if reader == "soundfile":
            x, rate = soundfile.read(wav, dtype="float32")
        else:
            rate, x = scipy.io.wavfile.read(wav)
        if rate != 6000 or x.dtype != np.float32 or x.shape != (count,):
            fail(f"{wav} ({reader}): rate {rate}, {x.dtype}, shape {x.shape}")
        back = np.rint((x * 5.0 / 2.0 + 2.5) * full / 5.0).astype(np.int32)
        if not np.array_equal(back, expected):
            fail(f"{wav} ({reader}): first wrong sample {np.argmax(back != expected)}")
        # The two files scale back to the same volts.
        if np.max(np.abs(x * float(settings(wav)["scale"]) - volts)) > 1e-5:
            fail(f"{wav} ({reader}): volts differ from the FLAC's")
    w = settings(wav)
    if w["channel"] != "1" or w["rate"] != "6000" or w["complete"] != "1":
        fail(f"{wav}: settings {w}")


main()
