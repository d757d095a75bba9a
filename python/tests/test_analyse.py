"""pelkor.analyse against the original chain, its arguments and its behaviour as a library."""

import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import pelkor


def tone(n, rate, freq, amplitude=1.0, harmonics=(), noise=0.0, seed=1):
    t = np.arange(n) / rate
    x = amplitude * np.sin(2 * np.pi * freq * t + 0.3)
    for order, a in harmonics:
        x += a * np.sin(2 * np.pi * order * freq * t + 0.1 * order)
    if noise:
        x += np.random.default_rng(seed).normal(0.0, noise, n)
    return x


def reference(build_python, blocks, rate, averaging, window_mode):
    """The dialog's chain on the same blocks, through cli_core's replay."""
    blocks = np.atleast_2d(np.asarray(blocks, dtype=np.float64))
    n = blocks.shape[1]
    out = subprocess.run(
        [str(build_python / "pelkor-chain-reference"), str(n), str(rate), str(averaging),
         str(window_mode)],
        input=blocks.tobytes(), capture_output=True, check=True, timeout=120).stdout.decode()
    lines = out.splitlines()
    spectrum = np.array([float.fromhex(v) for v in lines[:n // 2 + 1]])
    ref = {"spectrum": spectrum, "peaks": []}
    for line in lines[n // 2 + 1:]:
        key, *values = line.split()
        if key == "bin":
            ref["bin"] = int(values[0])
        elif key == "level":
            ref["level"] = float.fromhex(values[0])
        elif key == "hz":
            ref["hz"] = int(values[0])
        elif key == "peak":
            ref["peaks"].append((int(values[0]), float.fromhex(values[1])))
        elif key == "thd":
            ref["thd"] = float.fromhex(values[0])
    return ref


def same_bits(a, b):
    a = np.ascontiguousarray(a, dtype=np.float64)
    b = np.ascontiguousarray(b, dtype=np.float64)
    return a.shape == b.shape and np.array_equal(a.view(np.int64), b.view(np.int64))


CHAIN_CASES = [
    # id, blocks (rows of volts), rate, average, window, the chain's averaging mode and window mode
    ("n128-rate100", tone(128, 100, 12.5)[None, :], 100, None, "blackman-harris", 0, 0),
    ("n1024-harmonics-noise",
     tone(1024, 1800, 97.0, 2.0, ((2, 0.02), (3, 0.01)), noise=0.001)[None, :], 1800, None,
     "blackman-harris", 0, 0),
    ("n8192-noise", np.random.default_rng(7).normal(0, 0.5, (1, 8192)), 6000, None,
     "blackman-harris", 0, 0),
    ("window-off", tone(2048, 5000, 333.3, 1.5, ((2, 0.1),))[None, :], 5000, None, "off", 0, 1),
    ("average-on-3",
     np.stack([tone(512, 2000, 150.0, noise=0.05, seed=s) for s in range(3)]), 2000, "on",
     "blackman-harris", 1, 0),
    # 25 rows: the ring of "10" wraps after 20 slots.
    ("average-10-wraps",
     np.stack([tone(256, 1000, 60.0 + s, noise=0.02, seed=s) for s in range(25)]), 1000, "10",
     "blackman-harris", 2, 0),
    ("clipped", np.clip(tone(4096, 3000, 50.0, 7.0), -5.0, 5.0)[None, :], 3000, None,
     "blackman-harris", 0, 0),
]


@pytest.mark.parametrize("name,blocks,rate,average,window,averaging,window_mode", CHAIN_CASES,
                         ids=[c[0] for c in CHAIN_CASES])
def test_nominal_spectrum_is_the_chain_bit_for_bit(build_python, name, blocks, rate, average,
                                                   window, averaging, window_mode):
    ref = reference(build_python, blocks, rate, averaging, window_mode)
    samples = blocks[0] if blocks.shape[0] == 1 else blocks
    a = pelkor.analyse(samples, rate, window=window, unit="dBm", average=average)
    assert same_bits(a.spectrum, ref["spectrum"])
    assert a.fundamental_bin == ref["bin"]
    assert int(a.bin_frequency_hz) == ref["hz"]
    assert same_bits([a.fundamental_level, a.fundamental_level_dbm], [ref["level"]] * 2)
    assert same_bits([a.thd_peaks_percent], [ref["thd"]])
    found = [(b, level) for b, level in ref["peaks"] if b >= ref["bin"] + 10]
    assert [(p.bin, p.level_dbm) for p in a.peaks] == found
    n = blocks.shape[1]
    assert same_bits(a.frequencies, np.arange(n // 2 + 1) * rate / n)
    assert (a.n, a.blocks, a.unit) == (n, blocks.shape[0], "dBm")


def test_defaults_take_float32_and_lists_as_the_same_volts(build_python):
    x = tone(256, 1000, 125.0, 1.0)
    a = pelkor.analyse(x.tolist(), 1000, unit="dBm")
    b = pelkor.analyse(x, 1000.0, unit="dBm")
    assert same_bits(a.spectrum, b.spectrum)
    c = pelkor.analyse(x.astype(np.float32), 1000, unit="dBm")
    ref = reference(build_python, x.astype(np.float32).astype(np.float64), 1000, 0, 0)
    assert same_bits(c.spectrum, ref["spectrum"])


def test_each_call_starts_its_own_averages():
    rows = np.stack([tone(512, 2000, 150.0, noise=0.05, seed=s) for s in range(4)])
    first = pelkor.analyse(rows[:2], 2000, average="on")
    pelkor.analyse(rows[2:], 2000, average="10")
    pelkor.analyse(rows[3], 2000)
    again = pelkor.analyse(rows[:2], 2000, average="on")
    assert same_bits(first.spectrum, again.spectrum)


def test_spectrum_is_handed_over_without_a_copy():
    a = pelkor.analyse(tone(1024, 1800, 100.0), 1800)
    # A view on the memory the chain wrote, kept alive by its owner.
    assert not a.spectrum.flags.owndata
    assert a.spectrum.base is not None
    spectrum = a.spectrum
    del a
    assert spectrum.shape == (513,) and np.isfinite(spectrum).all()


def test_peaks_and_figures():
    n, rate = 4096, 6000
    # A tone between bins, 1 % second harmonic: the interpolated frequency finds it.
    f0 = 123.4
    x = tone(n, rate, f0, 1.0, ((2, 0.01),), noise=1e-5)
    a = pelkor.analyse(x, rate)
    assert abs(a.metrics.fundamental_hz - f0) < 0.05
    assert abs(a.fundamental_hz - f0) < 0.05
    assert a.bin_frequency_hz == a.fundamental_bin * rate / n
    assert a.metrics.valid
    assert a.metrics.thd_percent == pytest.approx(1.0, rel=0.02)
    assert a.thd_peaks_percent == pytest.approx(1.0, rel=0.1)
    assert a.metrics.sinad_db == pytest.approx(-20 * np.log10(a.metrics.thdn_percent / 100), abs=1e-9)
    assert a.metrics.enob == pytest.approx((a.metrics.sinad_db - 1.76) / 6.02)
    harmonic = round(2 * f0 * n / rate)
    assert abs(a.peaks[0].bin - harmonic) <= 1
    assert a.peaks[0].frequency_hz == a.peaks[0].bin * rate / n


LEVEL_CASES = [
    # unit, gain, what a 1 V RMS sine on a bin centre reads
    ("dBV", 1.0, 0.0),
    ("dBV", 10.0, 20.0),
    ("dBu", 1.0, -20 * np.log10(0.7746)),
    ("Vrms", 1.0, 1.0),
    ("Vrms", 0.5, 0.5),
    ("dBFS", 10.0, 20 * np.log10(1.0 / (5.0 / np.sqrt(2)))),
]


@pytest.mark.parametrize("window", ["blackman-harris", "hann", "hamming", "flattop", "rect"])
@pytest.mark.parametrize("unit,gain,expected", LEVEL_CASES)
def test_calibrated_units_read_a_bin_centre_sine(window, unit, gain, expected):
    n, rate = 1024, 1024
    a = pelkor.analyse(np.sqrt(2) * np.sin(2 * np.pi * 64 * np.arange(n) / n), rate,
                       window=window, unit=unit, gain=gain)
    assert a.unit == unit
    assert a.fundamental_bin == 64
    assert a.fundamental_level == pytest.approx(expected, abs=1e-6)
    assert a.spectrum[64] == a.fundamental_level
    assert a.rbw_hz == pytest.approx(a.enbw_bins * rate / n)


def test_power_averaging_of_noise_in_calibrated_units():
    # Unit-density white noise: V/rtHz averaged in power reads its density.
    rate, n = 2048, 1024
    rows = np.random.default_rng(3).normal(0.0, np.sqrt(rate / 2), (200, n)) * 1e-3
    a = pelkor.analyse(rows, rate, unit="V/rtHz", window="hann", average="on")
    density = np.sqrt(np.mean(a.spectrum[10:-10] ** 2))
    assert density == pytest.approx(1e-3, rel=0.03)


def test_over_range_counts_both_rails():
    x = tone(1024, 1800, 100.0, 6.0)
    x[:3] = [5.0, -5.0, 7.5]
    a = pelkor.analyse(x, 1800)
    assert a.over_range.low == int(np.sum(x <= -5.0))
    assert a.over_range.high == int(np.sum(x >= 5.0))
    assert a.over_range.samples == a.over_range.low + a.over_range.high > 0
    assert a.over_range.total == 1024 and bool(a.over_range)
    assert not pelkor.analyse(tone(1024, 1800, 100.0, 4.9), 1800).over_range


BAD_ARGUMENTS = [
    # keyword arguments over a good call, a piece of the message
    ({"samples": np.zeros(100)}, "100 samples"),
    ({"samples": np.zeros(127)}, "power of two from 128 to 8192"),
    ({"samples": np.zeros(64)}, "64 samples"),
    ({"samples": np.zeros(16384)}, "16384 samples"),
    ({"samples": np.zeros(0)}, "0 samples"),
    ({"samples": np.zeros((0, 256))}, "no block"),
    ({"samples": np.zeros((2, 2, 256))}, "3 dimensions"),
    ({"samples": np.r_[np.zeros(255), np.nan]}, "sample 255 is nan"),
    ({"samples": np.r_[np.inf, np.zeros(255)]}, "sample 0 is infinite"),
    ({"rate": 0}, "rate 0"),
    ({"rate": -1000}, "rate -1000"),
    ({"rate": 1000.5}, "rate 1000.5"),
    ({"rate": float("nan")}, "rate nan"),
    ({"window": "kaiser"}, "kaiser"),
    ({"unit": "dBW"}, "dBW"),
    ({"gain": 0.0}, "gain 0"),
    ({"gain": float("inf")}, "gain inf"),
    ({"average": "twice"}, "twice"),
    ({"average": True}, "average True"),
    ({"average": 0}, "average 0"),
    ({"average": 2.5}, "average 2.5"),
]


@pytest.mark.parametrize("change,message", BAD_ARGUMENTS, ids=[m for _, m in BAD_ARGUMENTS])
def test_bad_arguments_raise_value_error_naming_the_value(change, message):
    call = {"samples": np.zeros(256), "rate": 1000}
    call.update(change)
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        pelkor.analyse(**call)


def test_names_of_windows_units_and_averages_ignore_case():
    x = tone(256, 1000, 125.0)
    a = pelkor.analyse(np.stack([x, x]), 1000, window="Hann", unit="dbv", average="ON")
    assert (a.window, a.unit, a.blocks) == ("hann", "dBV", 2)
    assert pelkor.analyse(x, 1000, window="on").window == "blackman-harris"
    assert pelkor.analyse(np.stack([x, x]), 1000, average=10).blocks == 2
    assert pelkor.analyse(x, 1000, window="Hanning").window == "hann"


def long_rows(blocks=500, n=8192):
    return np.random.default_rng(5).normal(0.0, 1.0, (blocks, n))


CONCURRENT_CALLS = [
    # Averaged blocks in two units, a result a row, and rows in a window and unit of their own.
    dict(average="on"), dict(average="10", unit="dBm"), dict(), dict(window="flattop",
                                                                     unit="V/rtHz"),
]


def test_concurrent_analyses_give_the_serial_results():
    # Each call keeps its chain, tables and averages to itself: threads calling at
    # once each get exactly what the call gives alone, every figure of it.
    inputs = [np.stack([tone(2048, 4000, 100.0 * (k + 1), 1.0, ((2, 0.01),), noise=0.01, seed=s)
                        for s in range(40)]) for k in range(len(CONCURRENT_CALLS))]

    def call(k):
        result = pelkor.analyse(inputs[k], 4000, **CONCURRENT_CALLS[k])
        return [a.to_dict() for a in result] if isinstance(result, list) else result.to_dict()

    serial = [call(k) for k in range(len(inputs))]
    wrong = [0] * len(inputs)
    barrier = threading.Barrier(len(inputs))

    def run(k):
        barrier.wait(timeout=120)
        for _ in range(5):
            wrong[k] += 0 if exactly(call(k), serial[k]) else 1

    threads = [threading.Thread(target=run, args=(k,)) for k in range(len(inputs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert wrong == [0] * len(inputs)


@pytest.mark.parametrize("average", ["on", None], ids=["averaged", "a-result-a-row"])
def test_the_gil_is_released_during_a_long_analysis(average):
    rows = long_rows()
    span = {}
    stamps = []
    stop = threading.Event()

    def analyse():
        span["start"] = time.perf_counter()
        pelkor.analyse(rows, 6000, unit="dBV", average=average)
        span["end"] = time.perf_counter()
        stop.set()

    worker = threading.Thread(target=analyse)
    worker.start()
    while not stop.is_set():
        stamps.append(time.perf_counter())
    worker.join()
    # With the GIL held, this thread could not run in the middle of the call.
    start, end = span["start"], span["end"]
    middle = [s for s in stamps if start + (end - start) / 4 < s < end - (end - start) / 4]
    assert middle, f"no step of the other thread during the {end - start:.3f} s call"


CTRL_C_CHILD = r"""
import sys, time
import numpy as np
import pelkor
rows = np.random.default_rng(5).normal(0.0, 1.0, (int(sys.argv[1]), 8192))
average = None if sys.argv[2] == "none" else sys.argv[2]
t = time.perf_counter()
pelkor.analyse(rows, 6000, unit="dBV", average=average)
print("full", time.perf_counter() - t, flush=True)
print("ready", flush=True)
t = time.perf_counter()
try:
    pelkor.analyse(rows, 6000, unit="dBV", average=average)
    print("finished", time.perf_counter() - t, flush=True)
except KeyboardInterrupt:
    print("interrupted", time.perf_counter() - t, flush=True)
# The chain is free again after the interruption.
a = pelkor.analyse(rows[0], 6000)
print("after", a.n, flush=True)
"""


@pytest.mark.parametrize("average", ["on", "none"], ids=["averaged", "a-result-a-row"])
def test_ctrl_c_stops_a_long_analysis(build_python, average):
    import os
    import signal
    env = dict(os.environ, PYTHONPATH=str(build_python))
    child = subprocess.Popen([sys.executable, "-c", CTRL_C_CHILD, "1500", average], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        full = float(child.stdout.readline().split()[1])
        assert child.stdout.readline().strip() == "ready"
        time.sleep(min(0.2, full / 10))
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=120)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    lines = out.split("\n")
    assert lines[0].split()[0] == "interrupted", out + err
    # Stopped between blocks, long before the analysis would have ended.
    assert float(lines[0].split()[1]) < full / 2, out
    assert lines[1] == "after 8192"
    assert err == ""


def test_rows_without_averaging_give_a_result_each():
    # Row k: a bin-centre sine of k+1 volts RMS at its own bin; each result reads its own row.
    n, rate = 1024, 1024
    rows = np.stack([(k + 1) * np.sqrt(2) * np.sin(2 * np.pi * (50 + 10 * k) * np.arange(n) / n)
                     for k in range(9)])
    results = pelkor.analyse(rows, rate, unit="Vrms")
    assert isinstance(results, list) and len(results) == 9
    # One frequency axis for all, which no result can change under the others.
    assert all(a.frequencies is results[0].frequencies for a in results)
    assert not results[0].frequencies.flags.writeable
    assert same_bits(results[0].frequencies, np.arange(n // 2 + 1) * rate / n)
    for k, a in enumerate(results):
        assert a.blocks == 1 and a.fundamental_bin == 50 + 10 * k
        assert a.fundamental_level == pytest.approx(k + 1, rel=1e-9)
        # The same as the row alone, bit for bit: no row's chain sees another's.
        assert same_bits(a.spectrum, pelkor.analyse(rows[k], rate, unit="Vrms").spectrum)
    # The first row that is not finite is the one named, wherever the threads were.
    bad = rows.copy()
    bad[6, 1] = np.inf
    bad[4, 7] = np.nan
    with pytest.raises(ValueError, match=r"^row 4: sample 7 is nan"):
        pelkor.analyse(bad, rate)
    many = np.tile(rows, (40, 1))
    many[-1, 0] = np.nan
    many[300, 5] = -np.inf
    with pytest.raises(ValueError, match=r"^row 300: sample 5 is infinite"):
        pelkor.analyse(many, rate)


def exactly(a, b):
    """The two to_dict() records hold the same values, floats bit for bit (nan included)."""
    if isinstance(a, dict):
        return isinstance(b, dict) and a.keys() == b.keys() and all(
            exactly(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return isinstance(b, list) and len(a) == len(b) and all(
            exactly(x, y) for x, y in zip(a, b))
    if isinstance(a, float):
        return isinstance(b, float) and same_bits([a], [b])
    return type(a) is type(b) and a == b


ROW_SETTINGS = [
    {},
    dict(unit="dBm"),
    dict(window="flattop", unit="V/rtHz"),
    dict(window="hann", unit="Vrms", gain=10.0, offset=0.5),
    dict(unit="dBu", band=(100.0, 400.0)),
]


@pytest.mark.parametrize("settings", ROW_SETTINGS, ids=lambda s: ",".join(map(str, s.values()))
                         or "defaults")
def test_each_row_is_exactly_its_single_analysis(settings):
    # Rows unlike each other (tones, harmonics, noise alone, a clipped one, silence),
    # more of them than cores, so each chain takes rows of every kind in turn.
    n, rate = 4096, 6000
    kinds = [tone(n, rate, 440.0, 1.0, ((2, 0.01), (3, 0.003)), noise=0.001, seed=1),
             np.random.default_rng(2).normal(0.0, 0.3, n),
             np.clip(tone(n, rate, 97.0, 7.0), -5.0, 5.0),
             np.zeros(n),
             tone(n, rate, 2222.2, 0.01, noise=0.0001, seed=3)]
    rows = np.stack([kinds[k % len(kinds)] * (1 + 0.1 * k) for k in range(13)])
    results = pelkor.analyse(rows, rate, **settings)
    assert len(results) == len(rows)
    # Singles in reverse order: no call may depend on what ran before it.
    for k in reversed(range(len(rows))):
        alone = pelkor.analyse(rows[k], rate, **settings)
        assert exactly(results[k].to_dict(), alone.to_dict()), (k, settings)


def test_settings_changing_from_call_to_call_leave_no_trace():
    # Each thread keeps the last settings' tables; another call's settings must not leak in.
    x = tone(2048, 4000, 210.0, 1.5, ((3, 0.02),), noise=0.01)
    cases = [dict(window="flattop", unit="Vrms", gain=2.0), dict(window="hann", unit="dBV"),
             dict(window="hann", unit="dBV", offset=1.0), dict(window="hamming", unit="V/rtHz"),
             dict(window="flattop", unit="Vrms", gain=2.0, average="on")]
    first = [pelkor.analyse(x, 4000, **kw) for kw in cases]
    for kw, a in zip(reversed(cases), reversed(first)):
        again = pelkor.analyse(x, 4000, **kw)
        assert same_bits(again.spectrum, a.spectrum), kw
        assert again.metrics.fundamental_level == a.metrics.fundamental_level, kw
    # And the figures are the settings' own: 1.5 V peak through a x2 probe reads 2.12 Vrms.
    assert first[0].metrics.fundamental_level == pytest.approx(3.0 / np.sqrt(2), rel=1e-3)


def test_analyses_of_different_lengths_in_two_threads_give_their_serial_results():
    # One thread with long blocks in a calibrated unit, the other with short ones
    # in the nominal one: each call has its own transform tables and averages.
    long_block = tone(8192, 6000, 717.0, 2.0, ((2, 0.02),), noise=0.001)
    short_rows = np.stack([tone(128, 1000, 56.0, 1.0, noise=0.01, seed=s) for s in range(4)])
    long_serial = pelkor.analyse(long_block, 6000, unit="dBV").spectrum
    short_serial = pelkor.analyse(short_rows, 1000, average="on").spectrum
    wrong = {"long": 0, "short": 0}
    barrier = threading.Barrier(2)

    def run(name, call, serial):
        barrier.wait(timeout=120)
        for _ in range(200):
            if not same_bits(call(), serial):
                wrong[name] += 1

    threads = [
        threading.Thread(target=run, args=("long", lambda: pelkor.analyse(
            long_block, 6000, unit="dBV").spectrum, long_serial)),
        threading.Thread(target=run, args=("short", lambda: pelkor.analyse(
            short_rows, 1000, average="on").spectrum, short_serial)),
    ]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert wrong == {"long": 0, "short": 0}
