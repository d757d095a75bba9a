"""Results as plain data (pickle, copies, to_dict, DataFrame), paths, counts and volts."""

import copy
import json
import pathlib
import pickle

import numpy as np
import pytest

import pelkor


def sine(n, rate, freq, rms=1.0, phase=0.3):
    return rms * np.sqrt(2) * np.sin(2 * np.pi * freq * np.arange(n) / rate + phase)


def analysis():
    x = sine(2048, 4000, 123.4) + 0.01 * sine(2048, 4000, 246.8)
    return pelkor.analyse(x, 4000, window="hann", band=(100, 150))


def same(a, b):
    """Two results hold the same figures, arrays and nested results alike."""
    return json.dumps(a.to_dict(), sort_keys=True) == json.dumps(b.to_dict(), sort_keys=True)


def test_results_pickle_and_copy_to_equal_objects():
    a = analysis()
    with pelkor.Instrument(demo=True, signals=["1:sine:100:2"], paced=False) as inst:
        block = inst.measure(rate=2000, samples=256)
    results = [a, a.metrics, a.peaks[0], a.over_range, block]
    for r in results:
        for twin in (pickle.loads(pickle.dumps(r)), copy.deepcopy(r), copy.copy(r)):
            assert type(twin) is type(r) and twin is not r
            assert same(twin, r), type(r).__name__
    twin = pickle.loads(pickle.dumps(a))
    assert np.array_equal(twin.spectrum, a.spectrum) and twin.spectrum is not a.spectrum
    assert twin.fundamental_hz == a.fundamental_hz and twin.peaks[0].bin == a.peaks[0].bin
    # A deep copy owns its arrays: changing it leaves the original as it was.
    deep = copy.deepcopy(block)
    deep.samples[:] = 0.0
    assert np.any(block.samples != 0.0)
    assert block.started == pickle.loads(pickle.dumps(block)).started


def test_to_dict_is_json_with_the_command_lines_names():
    a = analysis()
    d = json.loads(json.dumps(a.to_dict(), allow_nan=False))
    assert d == a.to_dict()
    assert d["unit"] == "dBV" and d["window"] == "hann"
    assert (d["sample_rate"], d["samples"]) == (4000.0, 2048)
    assert d["fundamental_frequency_hz"] == a.fundamental_hz
    assert d["thd_peaks_percent"] == a.thd_peaks_percent
    m = d["metrics"]
    assert (m["thd_n_percent"], m["enob_bits"], m["fundamental_frequency_hz"]) == (
        a.metrics.thdn_percent, a.metrics.enob, a.metrics.fundamental_hz)
    assert d["peaks"][0] == {"bin": a.peaks[0].bin, "frequency_hz": a.peaks[0].frequency_hz,
                             "level": a.peaks[0].level, "level_dbm": a.peaks[0].level_dbm}
    assert d["spectrum"] == a.spectrum.tolist()
    assert d["over_range"] == {"samples": 0, "low": 0, "high": 0, "total": 2048}
    # A band without an entry has no power: None in the JSON, not NaN.
    empty = pelkor.analyse(sine(2048, 4000, 100.0), 4000, band=(100.5, 100.6)).to_dict()
    assert empty["band"]["power"] is None and "no" in empty["band"]["error"]


def test_to_dataframe_has_a_row_of_figures_per_result():
    pandas = pytest.importorskip("pandas")
    levels = [0.5, 1.0, 2.0]
    results = [pelkor.analyse(sine(1024, 1024, 64, rms), 1024) for rms in levels]
    frame = pelkor.to_dataframe(results)
    assert isinstance(frame, pandas.DataFrame) and len(frame) == 3
    # Bin-centre sines: their RMS in dBV.
    np.testing.assert_allclose(frame["fundamental_level"], 20 * np.log10(levels), atol=1e-9)
    assert "metrics.snr_db" in frame and "spectrum" not in frame and "peaks" not in frame
    with pelkor.Instrument(demo=True, signals=["1:count"], paced=False) as inst:
        blocks = list(inst.stream(seconds=0.5, rate=6000, samples=128))
    frame = pelkor.to_dataframe(blocks)
    assert list(frame["index"]) == list(range(len(blocks)))
    assert list(frame["time_s"]) == [b.time_s for b in blocks]
    with pytest.raises(TypeError, match="to_dataframe"):
        pelkor.to_dataframe([1.0])


def test_reprs_name_the_object():
    a = analysis()
    assert repr(a).startswith("Analysis(n=2048, rate=4000.0, unit='dBV', window='hann'")
    assert repr(a.metrics).startswith("Metrics(valid=True, fundamental_hz=")
    with pelkor.Instrument(demo=True) as inst:
        assert repr(inst).startswith("<pelkor.Instrument demo '/dev/") and "connected" in repr(inst)
        with inst.stream(seconds=1) as stream:
            assert repr(stream).startswith("<pelkor.Stream rate=1800 samples=128 channel=1 bits=8")
    assert repr(inst).endswith("closed>")


def test_path_like_arguments(tmp_path):
    path = tmp_path / "v.txt"
    values = np.sin(np.arange(128) / 5.0)
    path.write_text("".join(f"{v:.6f}\n" for v in values))
    for given in (path, str(path), bytes(path)):
        np.testing.assert_allclose(pelkor.read_recording(given).samples, values, atol=1e-6)
    with pytest.warns(RuntimeWarning):
        (tmp_path / "bad.INI").write_bytes(b"\xff\xfe[COM\n")
        pelkor.list_ports(tmp_path / "bad.INI")
    assert isinstance(pelkor.list_ports(pathlib.Path(tmp_path / "fresh.INI")), list)


def test_defaults_read_volts_in_dbv():
    # 1 V RMS on a bin centre: 0 dBV whatever the window; the nominal dBm moves with it.
    x = sine(1024, 1024, 64)
    for window in ("blackman-harris", "rect", "flattop"):
        a = pelkor.analyse(x, 1024, window=window)
        assert a.unit == "dBV" and a.fundamental_level == pytest.approx(0.0, abs=1e-9)
    assert pelkor.analyse(x, 1024, unit="dBm").fundamental_level == pytest.approx(2.1, abs=0.05)


def test_scipy_names_give_the_same_analysis():
    x = sine(1024, 1000, 97.3) + 0.001 * sine(1024, 1000, 301.0)
    for scipy_name, own in [("hanning", "hann"), ("boxcar", "rect"),
                            ("blackmanharris", "blackman-harris")]:
        a = pelkor.analyse(x, fs=1000, window=scipy_name)
        b = pelkor.analyse(x, 1000, window=own)
        assert a.window == own and np.array_equal(a.spectrum, b.spectrum)
    with pytest.raises(TypeError, match="not both"):
        pelkor.analyse(x, 1000, fs=1000)
    with pytest.raises(TypeError, match="rate= or fs="):
        pelkor.analyse(x)


def test_average_k_is_the_power_mean_of_the_last_k_rows():
    # 30 rows of loud white noise, then 10 of density 1 mV/rtHz: K = 10 reads the quiet ones.
    rate, n = 2048, 1024
    rng = np.random.default_rng(11)
    rows = rng.normal(0.0, np.sqrt(rate / 2), (40, n)) * 1e-3
    rows[:30] *= 100.0
    a = pelkor.analyse(rows, rate, unit="V/rtHz", window="hann", average=10)
    assert a.blocks == 10
    assert np.sqrt(np.mean(a.spectrum[10:-10] ** 2)) == pytest.approx(1e-3, rel=0.05)
    everything = pelkor.analyse(rows, rate, unit="V/rtHz", window="hann", average="on")
    assert everything.blocks == 40 and np.mean(everything.spectrum) > 10 * np.mean(a.spectrum)


@pytest.mark.parametrize("offset,expected", [(0.0, 1.0), (2.0, np.sqrt(5.0)), (-3.0, np.sqrt(10.0))])
def test_offset_and_band_give_the_rms_at_the_probe(offset, expected):
    # 1 V RMS plus a DC offset at the probe: the whole band holds sqrt(1 + offset^2) V RMS.
    a = pelkor.analyse(sine(4096, 4096, 256), 4096, unit="Vrms", window="hann", offset=offset,
                       band=(0, 2048))
    assert a.band["power"] == pytest.approx(expected, rel=1e-3)
    assert (a.band["from_hz"], a.band["to_hz"]) == (0, 2048)


def test_a_band_past_half_the_rate_is_refused():
    with pytest.raises(ValueError,
                       match=r"band \(100, 2500\): above half the sample rate \(2000 Hz\)"):
        pelkor.analyse(sine(2048, 4000, 100.0), 4000, band=(100, 2500))
    # Up to half the rate is the spectrum's last entry, and allowed.
    band = pelkor.analyse(sine(2048, 4000, 100.0), 4000, band=(100, 2000)).band
    assert "error" not in band and np.isfinite(band["power"])


@pytest.mark.parametrize("bits,full", [(8, 255), (10, 1023)])
def test_counts_and_volts_are_the_instruments_decode(bits, full):
    counts = np.arange(full + 1)
    volts = pelkor.counts_to_volts(counts, bits)
    # The rails and the middle: count 0 is -5 V, full scale +5 V.
    assert volts[0] == -5.0 and volts[-1] == 5.0
    assert volts[full // 2] < 0.0 < volts[full // 2 + 1]
    np.testing.assert_allclose(np.diff(volts), 10.0 / full, rtol=1e-9)
    assert np.array_equal(pelkor.volts_to_counts(volts, bits), counts)
    # Beyond the rails the converter holds its end count; between counts, the nearest.
    assert list(pelkor.volts_to_counts([-7.0, 7.0, volts[3] + 0.4 * 10 / full], bits)) == [0, full, 3]
    assert pelkor.counts_to_volts(full, bits) == 5.0 and pelkor.volts_to_counts(-5.0, bits) == 0
    with pelkor.Instrument(demo=True, signals=["1:sine:100:4"], paced=False) as inst:
        block = inst.measure(rate=2000, samples=256, bits=bits)
    assert np.array_equal(pelkor.counts_to_volts(block.counts, bits), block.samples)
    with pytest.raises(ValueError, match="bits 12"):
        pelkor.counts_to_volts(counts, 12)


@pytest.mark.parametrize("dtype", [np.uint8, np.int16, np.int64, bool])
def test_integer_samples_are_refused_naming_counts_to_volts(dtype):
    with pytest.raises(TypeError, match="counts_to_volts"):
        pelkor.analyse(np.zeros(256, dtype=dtype), 1000)
