#!/usr/bin/env python3
"""The replay a user would write in numpy: read the FLAC with soundfile, then for
every block of 8192 samples every 2048 (75 % overlap) a Blackman-Harris window,
the power spectrum in dB, the fundamental and the five strongest further
peaks. Prints "seconds peak_bytes blocks"."""
import resource
import sys
import time

import numpy as np
import scipy.signal
import soundfile

N, HOP = 8192, 2048
start = time.perf_counter()
x, rate = soundfile.read(sys.argv[1])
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
