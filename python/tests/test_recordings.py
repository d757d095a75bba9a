"""pelkor.read_recording over every format pelkor-measure records and reads."""

import subprocess

import numpy as np
import pytest

import pelkor


@pytest.fixture(scope="module")
def tool(build_python):
    path = build_python.parent / "cli" / "pelkor-measure"
    if not path.exists():
        pytest.fail(f"{path} is not built; build the target pelkor-measure")
    return path


def record(tool, tmp_path, *outputs):
    # One stream of the counting signal (sample j is j counts modulo 1024), into every output at once.
    args = [str(tool), "--demo", "--signal", "1:count", "--stream", "1", "--rate", "1800",
            "--samples", "256", "--bits", "10"]
    for option, name in outputs:
        args += [option, str(tmp_path / name)]
    subprocess.run(args, check=True, capture_output=True, timeout=60)


def counts_of(volts):
    return np.rint((volts / 2.0 + 2.5) * 1023.0 / 5.0).astype(int)


def test_raw_wav_and_flac_recordings_read_back_every_sample_in_order(tool, tmp_path):
    record(tool, tmp_path, ("--save-raw", "s.raw"), ("--record", "s.flac"))
    record(tool, tmp_path, ("--record", "s.wav"))
    raw = pelkor.read_recording(str(tmp_path / "s.raw"))
    flac = pelkor.read_recording(str(tmp_path / "s.flac"))
    wav = pelkor.read_recording(str(tmp_path / "s.wav"))
    assert (raw.format, flac.format, wav.format) == ("stream", "FLAC", "WAV")
    for r in (raw, flac, wav):
        assert r.rate == 1800 and r.complete
        assert r.settings["channel"] == 1 and r.settings["bits"] == 10
    counts = counts_of(raw.samples)
    assert len(counts) >= 256
    # Every sample once and in order: the counting signal steps by one.
    assert np.all(np.diff(counts) % 1024 == 1)
    np.testing.assert_array_equal(counts_of(flac.samples), counts)
    # Another acquisition of the same signal: it counts from the same start.
    wav_counts = counts_of(wav.samples)
    assert wav_counts[0] == counts[0] and np.all(np.diff(wav_counts) % 1024 == 1)


def test_text_of_volts_has_no_rate(tmp_path):
    values = np.sin(np.arange(128) / 5.0)
    path = tmp_path / "v.txt"
    path.write_text("".join(f"{v:.6f}\n" for v in values))
    r = pelkor.read_recording(str(path))
    assert r.format == "text" and r.rate is None and r.settings["channel"] is None
    np.testing.assert_allclose(r.samples, values, atol=1e-6)


@pytest.mark.parametrize("content", [b"", b"\x00\x01\x02binary", b"1.0\n2.0\nthree\n"])
def test_unreadable_files_raise_value_error_naming_the_path(tmp_path, content):
    path = tmp_path / "bad.txt"
    path.write_bytes(content)
    with pytest.raises(ValueError) as caught:
        pelkor.read_recording(str(path))
    assert str(path) in str(caught.value)


def test_a_missing_file_raises_value_error(tmp_path):
    with pytest.raises(ValueError, match="missing"):
        pelkor.read_recording(str(tmp_path / "missing.wav"))


def test_a_flac_of_unknown_length_reads_to_its_end(tmp_path):
    import shutil
    if not (shutil.which("sox") and shutil.which("flac")):
        pytest.skip("sox or flac is not installed (scripts/setup)")
    path = tmp_path / "piped.flac"
    # An encoder writing to a pipe cannot go back to put the length in its header.
    subprocess.run(f"sox -D -n -r 8000 -c 1 -b 16 -e signed -t raw - synth 2 sine 1000 vol 0.5 | "
                   f"flac -s -c --force-raw-format --endian=little --sign=signed --channels=1 "
                   f"--bps=16 --sample-rate=8000 - > {path}", shell=True, check=True, timeout=60)
    whole = tmp_path / "whole.flac"
    subprocess.run(f"sox -D -n -r 8000 -c 1 -b 16 {whole} synth 2 sine 1000 vol 0.5", shell=True,
                   check=True, timeout=60)
    r = pelkor.read_recording(str(path))
    assert r.format == "FLAC" and r.rate == 8000 and len(r.samples) == 16000
    # Every sample, to the last, as the same signal in a file that says its length.
    np.testing.assert_array_equal(r.samples, pelkor.read_recording(str(whole)).samples)


def test_a_start_that_is_no_time_is_unknown(tool, tmp_path):
    record(tool, tmp_path, ("--save-raw", "s.raw"))
    path = tmp_path / "s.raw"
    data = bytearray(path.read_bytes())
    at = data.index(b"start=") + 6
    data[at:at + 4] = b"\xff\xfe\xc3\x28"  # bytes that are no UTF-8
    path.write_bytes(bytes(data))
    r = pelkor.read_recording(str(path))
    assert r.settings["start"] is None and r.rate == 1800


def test_saved_blocks_come_back_as_rows_one_a_block(tool, tmp_path):
    path = tmp_path / "b.raw"
    subprocess.run([str(tool), "--demo", "--signal", "1:count", "--count", "3", "--rate", "6000",
                    "--samples", "128", "--bits", "10", "--save-raw", str(path)],
                   check=True, capture_output=True, timeout=60)
    r = pelkor.read_recording(path)
    assert (r.format, r.rate, r.samples.shape) == ("blocks", 6000, (3, 128))
    # Each cycle is a block of its own, counting from 0.
    for row in r.samples:
        np.testing.assert_array_equal(pelkor.volts_to_counts(row, 10), np.arange(128))
    assert pelkor.analyse(r.samples, r.rate, average="on").blocks == 3


@pytest.mark.parametrize("ext", ["raw", "wav", "flac"])
def test_the_segments_of_a_split_run_read_as_one_recording(tool, tmp_path, ext):
    # Split every second: three or four files that hold the run between them, each sample once.
    args = [str(tool), "--demo", "--signal", "1:count", "--stream", "3", "--rate", "1800",
            "--samples", "256", "--bits", "10", "--split", "1",
            "--record", str(tmp_path / f"s.{ext}")]
    subprocess.run(args, check=True, capture_output=True, timeout=60)
    files = sorted(tmp_path.glob(f"s-*.{ext}"))
    assert len(files) >= 3
    whole = pelkor.read_recording(list(reversed(files)))
    assert whole.settings["segments"] == len(files)
    assert whole.settings["paths"] == [str(f) for f in files]
    assert whole.settings["gaps"] == []
    assert whole.rate == 1800 and whole.complete
    counts = counts_of(whole.samples)
    assert np.all(np.diff(counts) % 1024 == 1)
    each = [pelkor.read_recording(f).samples for f in files]
    assert len(whole.samples) == sum(len(s) for s in each)
    np.testing.assert_array_equal(whole.samples, np.concatenate(each))


def test_a_set_with_a_foreign_file_or_none_raises_value_error(tool, tmp_path):
    record(tool, tmp_path, ("--save-raw", "s.raw"))
    text = tmp_path / "v.txt"
    text.write_text("0.5\n")
    with pytest.raises(ValueError, match="v.txt"):
        pelkor.read_recording([tmp_path / "s.raw", text])
    with pytest.raises(ValueError, match="empty"):
        pelkor.read_recording([])
