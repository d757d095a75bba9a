#!/usr/bin/env python3
"""The baseline a user would write: read the FLAC with soundfile, then
scipy.signal.spectrogram(x, nperseg=8192). Prints "seconds peak_bytes segments
cpu_seconds"."""
import resource
import sys
import time

import scipy.signal
import soundfile


def cpu():
    use = resource.getrusage(resource.RUSAGE_SELF)
    return use.ru_utime + use.ru_stime


start, cpu_start = time.perf_counter(), cpu()
x, rate = soundfile.read(sys.argv[1])
f, t, sxx = scipy.signal.spectrogram(x, fs=rate, nperseg=8192)
seconds, cpu_seconds = time.perf_counter() - start, cpu() - cpu_start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print(f"{seconds:.4f} {peak} {len(t)} {cpu_seconds:.4f}")
