"""The distortion figures against closed-form truth, and the same figures from pelkor-measure."""

import json
import subprocess

import numpy as np
import pytest

import pelkor

N, RATE = 8192, 48000
WINDOWS = ["blackman-harris", "hann", "hamming", "flattop", "rect"]


def tone(cycles, amplitude=2.0, sigma=1e-3, harmonics=(), seed=7):
    i = np.arange(N)
    x = amplitude * np.sin(2 * np.pi * cycles * i / N + 0.3)
    for order, dbc in harmonics:
        x += amplitude * 10 ** (dbc / 20) * np.sin(2 * np.pi * order * cycles * i / N + 0.1 * order)
    noise = np.random.default_rng(seed).normal(0.0, sigma, N) if sigma else np.zeros(N)
    return x + noise, noise


# id, cycles, harmonics, what is known: realised SNR (None: from the noise), THD %, SFDR dB
CASES = [
    ("on-a-bin", 1001.0, (), None, None),
    ("half-a-bin", 1001.5, (), None, None),
    ("third-of-a-bin", 1001 + 1 / 3, (), None, None),
    ("harmonics", 611.25, ((2, -60.0), (3, -70.0)), 0.1049, 60.0),
]


def measure(build_python, tmp_path, x, window):
    tool = build_python.parent / "cli" / "pelkor-measure"
    if not tool.exists():
        pytest.fail(f"{tool} is not built; build the target pelkor-measure")
    volts = tmp_path / "block.txt"
    volts.write_text("".join(f"{v!r}\n" for v in x))
    out = subprocess.run([str(tool), "--input", str(volts), "--rate", str(RATE), "--metrics",
                          "--window", window, "--json", "-"],
                         capture_output=True, check=True, timeout=120, text=True).stdout
    return json.loads(out)["cycles"][0]


@pytest.mark.parametrize("name,cycles,harmonics,thd,sfdr", CASES, ids=[c[0] for c in CASES])
def test_figures_are_true_and_the_same_in_every_window_and_front_end(
        build_python, tmp_path, name, cycles, harmonics, thd, sfdr):
    x, noise = tone(cycles, harmonics=harmonics, sigma=1e-3 if thd is None else 1e-5)
    snr = 10 * np.log10(2.0 ** 2 / 2 / np.mean(noise ** 2))
    first = None
    for window in WINDOWS:
        m = pelkor.analyse(x, RATE, window=window).metrics
        assert m.valid
        figures = (m.thd_percent, m.thdn_percent, m.sinad_db, m.snr_db, m.enob, m.sfdr_db,
                   m.fundamental_hz)
        # The display window changes the plot, not the figures.
        if first is None:
            first = figures
        assert figures == first, window
        assert m.fundamental_hz == pytest.approx(cycles * RATE / N, abs=0.01 * RATE / N)
        if thd is None:
            assert m.snr_db == pytest.approx(snr, abs=0.5)
            assert m.below_floor["thd"]
        else:
            assert m.thd_percent == pytest.approx(thd, rel=0.03)
            assert m.sfdr_db == pytest.approx(sfdr, abs=0.5)
            assert [h["order"] for h in m.harmonics if h["measured"]][:2] == [2, 3]
        assert m.method and m.blocks == 1
    # pelkor-measure reads the same figures from the same volts, whatever --window.
    for window in ("blackman-harris", "hann"):
        c = measure(build_python, tmp_path, x, window)["metrics"]
        got = (c["thd_percent"], c["thdn_percent"], c["sinad_db"], c["snr_db"], c["enob_bits"],
               c["sfdr_db"], c["fundamental_frequency_hz"])
        assert got == pytest.approx(first, rel=1e-12, abs=1e-12), window
        assert c["below_floor"]["thd"] == (thd is None)


def test_averaged_blocks_read_their_mean_noise():
    # Nine noisy blocks and a clean one: the average's noise is the mean of the ten.
    rows, powers = [], []
    for b in range(10):
        x, noise = tone(700.5, sigma=1e-4 if b == 9 else 0.2, seed=b)
        rows.append(x)
        powers.append(np.mean(noise ** 2))
    m = pelkor.analyse(np.stack(rows), RATE, average="on").metrics
    assert m.blocks == 10
    assert m.snr_db == pytest.approx(10 * np.log10(2.0 / np.mean(powers)), abs=0.5)


def test_aliased_harmonic_in_the_fundamentals_lobe_is_named():
    # 4 x 3275.5 cycles folds to 3282, 6.5 bins from the fundamental.
    x, _ = tone(3275.5, sigma=1e-5, harmonics=((2, -60.0), (4, -50.0)))
    m = pelkor.analyse(x, RATE).metrics
    assert m.mixed
    fourth = m.harmonics[2]
    assert fourth["mixed"] and not fourth["measured"] and fourth["relative_db"] is None
    assert m.thd_percent == pytest.approx(0.1, rel=0.03)


def test_peak_level_and_the_record_names():
    x, _ = tone(1001.5)
    a = pelkor.analyse(x, RATE, unit="dBV")
    # The highest entry reads the tone less its scalloping; the tone reads its own level.
    assert a.peak_level == a.fundamental_level < a.metrics.fundamental_level
    assert a.metrics.fundamental_level == pytest.approx(20 * np.log10(2.0 / np.sqrt(2)), abs=0.01)
    d = a.metrics.to_dict()
    assert d["bin_frequency_hz"] == a.bin_frequency_hz
    assert d["below_floor"]["thd"] and d["method"] == a.metrics.method


def test_to_dict_gives_the_records_names_and_values(build_python, tmp_path):
    x, _ = tone(1001.5, harmonics=((2, -60.0),))
    d = pelkor.analyse(x, RATE).metrics.to_dict()
    c = measure(build_python, tmp_path, x, "blackman-harris")["metrics"]
    # Every key is one of the record's; the former THD+N names stay for one release.
    assert set(d) <= set(c), set(d) - set(c)
    for key in ("fundamental_frequency_hz", "thd_percent", "thdn_percent", "thdn_db",
                "thd_n_percent", "thd_n_db", "sinad_db", "snr_db", "enob_bits", "sfdr_db"):
        assert d[key] == pytest.approx(c[key], rel=1e-12, abs=1e-12), key
    assert d["sinad_db"] == pytest.approx(-d["thdn_db"], abs=1e-9)
