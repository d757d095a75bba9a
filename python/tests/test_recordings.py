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


@pytest.fixture(scope="module")
def stream_file(tool, tmp_path_factory):
    folder = tmp_path_factory.mktemp("lazy")
    record(tool, folder, ("--save-raw", "s.raw"), ("--record", "s.flac"))
    return folder


@pytest.mark.parametrize("name", ["s.raw", "s.flac"])
def test_slices_and_single_samples_read_what_the_whole_holds(stream_file, name):
    r = pelkor.read_recording(stream_file / name)
    whole = r.read()
    assert len(r) == r.frames == len(whole) >= 256
    n = len(whole)
    keys = [slice(None), slice(10, 50), slice(-30, None), slice(5, n - 3, 7), slice(None, None, -1),
            slice(n - 2, 3, -5), slice(40, 10), slice(0, 10 * n), slice(-10 * n, 4)]
    for key in keys:
        np.testing.assert_array_equal(r[key], whole[key], err_msg=str(key))
    assert r[0] == whole[0] and r[-1] == whole[-1] and r[n // 2] == whole[n // 2]
    with pytest.raises(IndexError):
        r[n]
    with pytest.raises(TypeError):
        r["a"]
    # The whole read once is kept; read() reads again and gives the same.
    assert r.samples is r.samples
    np.testing.assert_array_equal(r.samples, whole)


def test_blocks_step_through_the_recording_by_hop(stream_file):
    r = pelkor.read_recording(stream_file / "s.raw")
    whole = r.read()
    assert r.settings["samples"] == 256
    blocks = list(r.blocks())
    assert [len(b) for b in blocks] == [256] * (len(whole) // 256)
    np.testing.assert_array_equal(np.concatenate(blocks), whole[:len(blocks) * 256])
    overlapped = list(r.blocks(100, hop=30, partial=True))
    starts = range(0, len(whole), 30)
    assert len(overlapped) == len(starts)
    for start, block in zip(starts, overlapped):
        np.testing.assert_array_equal(block, whole[start:start + 100])
    for bad in (0, -3, 2.5, True):
        with pytest.raises(ValueError, match="whole number"):
            r.blocks(bad)


def test_a_closed_recording_keeps_what_was_read_and_refuses_more(stream_file):
    with pelkor.read_recording(stream_file / "s.flac") as r:
        kept = r.samples
    with pytest.raises(ValueError, match="closed"):
        r[0:4]
    assert r.samples is kept
    # A recording read whole pickles with its samples, and the copy slices as the original.
    import pickle
    copy = pickle.loads(pickle.dumps(r))
    np.testing.assert_array_equal(copy[3:9], kept[3:9])
    assert (copy.rate, copy.format, copy.frames) == (r.rate, r.format, r.frames)


def test_saved_blocks_slice_across_their_rows(tool, tmp_path):
    path = tmp_path / "b.raw"
    subprocess.run([str(tool), "--demo", "--signal", "1:count", "--count", "2", "--rate", "6000",
                    "--samples", "128", "--bits", "10", "--save-raw", str(path)],
                   check=True, capture_output=True, timeout=60)
    r = pelkor.read_recording(path)
    assert r.frames == 256 and "shape=(2, 128)" in repr(r)
    np.testing.assert_array_equal(pelkor.volts_to_counts(r[120:136], 10),
                                  list(range(120, 128)) + list(range(8)))


# Past what is read whole: 64 Mi samples and then some, from an encoder writing to a
# pipe (so its header gives no length either). Sample k is (k mod 2000 - 1000) x 16.
LONG = (64 << 20) + 12345
PERIOD = 2000


def long_values(first, count):
    k = np.arange(first, first + count, dtype=np.int64)
    return ((k % PERIOD - 1000) * 16).astype(np.int16)


@pytest.fixture(scope="module")
def long_flac(tmp_path_factory):
    import shutil
    if not shutil.which("flac"):
        pytest.skip("flac is not installed (scripts/setup)")
    path = tmp_path_factory.mktemp("long") / "long.flac"
    with open(path, "wb") as out:
        encoder = subprocess.Popen(["flac", "-s", "-0", "-c", "--force-raw-format", "--endian=little",
                                    "--sign=signed", "--channels=1", "--bps=16",
                                    "--sample-rate=8000", "-"], stdin=subprocess.PIPE, stdout=out)
        piece = 1 << 20
        for first in range(0, LONG, piece):
            encoder.stdin.write(long_values(first, min(piece, LONG - first)).tobytes())
        encoder.stdin.close()
        assert encoder.wait(timeout=600) == 0
    return path


def test_a_recording_longer_than_a_whole_read_is_read_in_blocks_in_bounded_memory(long_flac):
    # In a process of its own, so its peak memory is this reading's.
    script = f"""
import numpy as np, pelkor
r = pelkor.read_recording({str(long_flac)!r})
assert (r.format, r.rate, r.frames, len(r)) == ("FLAC", 8000, {LONG}, {LONG}), r
try:
    r.samples
    raise SystemExit("the whole was read")
except ValueError as e:
    assert "67108864" in str(e) and "slice" in str(e), e
seen = 0
for block in r.blocks(1 << 16, partial=True):
    assert block[0] == ((seen % {PERIOD}) - 1000) * 16 * 5 / 32768, (seen, block[0])
    seen += len(block)
tail = r[-{PERIOD} - 7:]
# This process's own peak (ru_maxrss would carry the parent's over the exec).
peak = next(int(line.split()[1]) for line in open("/proc/self/status") if line.startswith("VmHWM:"))
print(seen, len(tail), peak, *tail[:3])
"""
    done = subprocess.run(["/usr/bin/python3", "-c", script], capture_output=True, text=True,
                          timeout=900)
    assert done.returncode == 0, done.stderr
    seen, tail, peak_kib, *first = done.stdout.split()
    assert int(seen) == LONG and int(tail) == PERIOD + 7
    expected = long_values(LONG - PERIOD - 7, 3) * 5.0 / 32768
    np.testing.assert_array_equal([float(v) for v in first], expected)
    # The samples as doubles would take 512 MiB; a block at a time takes next to nothing.
    assert int(peak_kib) < 256 * 1024, f"peak {int(peak_kib) >> 10} MiB"


@pytest.mark.parametrize("name", ["c.raw", "c.flac", "c.wav"])
def test_every_format_gives_the_levels_its_run_used(tool, tmp_path, name):
    subprocess.run([str(tool), "--demo", "--stream", "1", "--rate", "1800", "--samples", "256",
                    "--unit", "dBV", "--window", "flattop", "--gain", "10", "--offset", "0.5",
                    "--record", str(tmp_path / name)], check=True, capture_output=True, timeout=60)
    s = pelkor.read_recording(tmp_path / name).settings
    assert (s["gain"], s["unit"], s["offset"], s["window"], s["name"]) == (10, "dBV", 0.5,
                                                                           "flattop", None)


def test_a_byte_after_a_finished_raw_recording_is_left_out(stream_file, tmp_path):
    whole = pelkor.read_recording(stream_file / "s.raw")
    path = tmp_path / "extra.raw"
    path.write_bytes((stream_file / "s.raw").read_bytes() + b"\x7f")
    r = pelkor.read_recording(path)
    assert r.frames == whole.frames and r.complete and "left out" in r.note
    np.testing.assert_array_equal(r.read(), whole.read())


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


def write_segment(path, values, segment, first, gap):
    # A segment as Pelkor's WAV recorder writes it: 32-bit float, volts / 5, its
    # place in the run in the comment line.
    import soundfile as sf
    comment = ("pelkor-recording 1 channel=1 bits=10 rate=1800 samples=256 window=on "
               "average=off overlap=0 start=2026-12-13T11:00:00.000Z gain=1 unit=V scale=5 "
               f"offset=0 segment={segment} first={first} gap={gap} complete=1 end=stopped")
    with sf.SoundFile(str(path), "w", samplerate=1800, channels=1, subtype="FLOAT") as f:
        f.comment = comment
        f.write(np.asarray(values, dtype=np.float32) / np.float32(5.0))


@pytest.fixture
def gapped_set(tmp_path):
    # Three segments, the third after a gap; their volts in the run's order.
    rng = np.random.default_rng(7)
    lengths, firsts, gaps = (400_000, 300_001, 250_000), (0, 400_000, 900_000), (0, 0, 1)
    parts = [pelkor.counts_to_volts(rng.integers(0, 1024, n), 10) for n in lengths]
    paths = []
    for k, (values, first, gap) in enumerate(zip(parts, firsts, gaps), start=1):
        path = tmp_path / f"run-{k:04d}.wav"
        write_segment(path, values, k, first, gap)
        paths.append(path)
    return paths, np.concatenate(parts)


def test_a_set_of_segments_is_read_in_pieces_like_one_file(gapped_set):
    import tracemalloc
    paths, expected = gapped_set
    tracemalloc.start()
    try:
        r = pelkor.read_recording(list(reversed(paths)))
        _, opened = tracemalloc.get_traced_memory()
        tracemalloc.reset_peak()
        block_sum = 0.0
        for block in r.blocks(4096, hop=4096):
            block_sum += float(block.sum())
        _, iterated = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    # The set's samples as doubles are 7.6 MB: opening holds none of them, and
    # iterating holds one block at a time.
    assert opened < 1_000_000, opened
    assert iterated < 1_000_000, iterated
    assert r.frames == len(expected) and len(r) == len(expected)
    assert r.settings["segments"] == 3
    assert r.settings["paths"] == [str(p) for p in paths]
    assert r.settings["gaps"] == [700_001]
    whole = len(expected) // 4096 * 4096
    assert block_sum == pytest.approx(expected[:whole].sum(), abs=1e-6)
    volts = expected
    # Slices within a part, across each boundary, stepped, from the end.
    for key in (slice(0, 10), slice(399_990, 400_010), slice(700_000, 700_002),
                slice(699_000, 701_000, 7), slice(-5, None), slice(None, None, 1000),
                slice(800_000, 300_000, -3)):
        np.testing.assert_allclose(r[key], volts[key], atol=1e-6, err_msg=str(key))
    for index in (0, 399_999, 400_000, 700_000, 700_001, -1):
        assert r[index] == pytest.approx(volts[index], abs=1e-6)
    blocks = list(r.blocks(1000, hop=300_000, partial=True))
    assert [len(b) for b in blocks] == [1000, 1000, 1000, 1000]
    for k, b in enumerate(blocks):
        np.testing.assert_allclose(b, volts[k * 300_000:k * 300_000 + 1000], atol=1e-6)
    np.testing.assert_allclose(r.read(), volts, atol=1e-6)
    np.testing.assert_allclose(r.samples, volts, atol=1e-6)
    with r:
        pass
    with pytest.raises(ValueError, match="closed"):
        r[10:20]
