#!/usr/bin/env python3
"""The replay a user would write in numpy: read the recording (Pelkor's raw
stream recording with numpy, a WAV or FLAC with soundfile), then for every
block of 8192 samples every 2048 (75 % overlap) a Blackman-Harris window, the
power spectrum in dB, the fundamental and the five strongest further peaks.
Prints "seconds peak_bytes blocks". bench/recording/report runs it too."""
import resource
import sys
import time

import numpy as np
import scipy.signal
import soundfile

N, HOP = 8192, 2048
HEADER = 256  # a raw recording's header line, its sample bytes after it

start = time.perf_counter()
path = sys.argv[1]
if path.endswith(".raw"):
    counts = np.fromfile(path, dtype=">u2", offset=HEADER)
    x = (counts.astype(np.float64) - 512.0) * (10.0 / 1024.0)
else:
    x, rate = soundfile.read(path)
window = scipy.signal.windows.blackmanharris(N, sym=False)
blocks = 0
for first in range(0, len(x) - N + 1, HOP):
    spectrum = np.abs(np.fft.rfft(x[first:first + N] * window)) ** 2
    levels = 10 * np.log10(np.maximum(spectrum, 1e-30))
    fundamental = int(np.argmax(levels[1:])) + 1
    peaks = np.argpartition(levels[fundamental + 3:], -5)[-5:] + fundamental + 3
    blocks += 1
seconds = time.perf_counter() - start
print(f"{seconds:.4f} {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024} {blocks}")
