"""pelkor.Instrument on the stand-in: blocks, gapless streams, the faults as exceptions, threads, Ctrl-C."""

import datetime
import json
import os
import pty
import select
import signal
import subprocess
import sys
import threading
import time
import tty

import numpy as np
import pytest

import pelkor


def volts_of(counts, bits):
    full = 255.0 if bits == 8 else 1023.0
    return (counts * (5.0 / full) - 2.5) * 2.0


def same_bits(a, b):
    a = np.ascontiguousarray(a, dtype=np.float64)
    b = np.ascontiguousarray(b, dtype=np.float64)
    return a.shape == b.shape and np.array_equal(a.view(np.int64), b.view(np.int64))


@pytest.mark.parametrize("bits", [8, 10])
def test_measure_gives_the_block_and_the_dialogs_analysis_of_it(bits):
    with pelkor.Instrument(demo=True, signals=["2:sine:250:3", "2:noise:0.01"]) as inst:
        assert inst.connected and inst.path.startswith("/dev/")
        block = inst.measure(rate=2000, samples=512, channel=2, bits=bits)
    assert (block.rate, block.n, block.channel, block.bits) == (2000, 512, 2, bits)
    assert block.samples.shape == block.counts.shape == (512,)
    # The volts are the counts as the chain decodes them, and the result is theirs.
    assert np.array_equal(block.samples, volts_of(block.counts.astype(float), bits))
    again = pelkor.analyse(block.samples, 2000)
    assert same_bits(block.result.spectrum, again.spectrum)
    assert block.result.thd_peaks_percent == again.thd_peaks_percent
    assert abs(block.result.metrics.fundamental_hz - 250.0) < 1.0
    assert not inst.connected
    with pytest.raises(pelkor.NoInstrument, match="not connected"):
        inst.measure()
    with pytest.raises(pelkor.NoInstrument, match="not connected"):
        inst.stream()


@pytest.mark.parametrize("bits", [8, 10])
def test_blocks_know_their_converters_floor_as_the_command_line_does(build_python, bits):
    # A clean tone: the noise is the converter's own, a step squared over 12.
    signal_, args = "1:sine:243.7:3", ["--rate", "2000", "--samples", "1024", "--channel", "1"]
    with pelkor.Instrument(demo=True, signals=[signal_], paced=False) as inst:
        m = inst.measure(rate=2000, samples=1024, channel=1, bits=bits).result.metrics
        streamed = next(iter(inst.stream(seconds=5, rate=2000, samples=1024, channel=1,
                                         bits=bits))).result.metrics
    tool = build_python.parent / "cli" / "pelkor-measure"
    out = subprocess.run([str(tool), "--demo", "--signal", signal_, *args, "--bits", str(bits),
                          "--metrics", "--json", "-"],
                         capture_output=True, check=True, timeout=120, text=True).stdout
    c = json.loads(out)["cycles"][0]["metrics"]
    step = 10.0 / (255 if bits == 8 else 1023)
    for got in (m, streamed):
        assert got.floor["noise_v2"] == pytest.approx(step ** 2 / 12, rel=1e-12)
        assert got.floor["noise_v2"] == pytest.approx(c["floor"]["noise_v2"], rel=1e-12)
        assert got.floor["snr"] == pytest.approx(c["floor"]["snr"], abs=0.05)
        # The harmonics' floor follows the noise each block holds; the noise's is the bits'.
        for key in ("snr", "sinad", "thdn", "enob"):
            assert got.below_floor[key] == c["below_floor"][key] is False, key
        # The quantisation noise is the converter's: SNR near its floor, not a bound past it.
        assert got.snr_db == pytest.approx(got.floor["snr"], abs=3.0)


def test_measure_takes_the_unit_window_and_averaged_cycles():
    with pelkor.Instrument(demo=True, signals=["1:sine:200:1.4142135623730951"], paced=False) as inst:
        block = inst.measure(rate=2000, samples=1024, window="flattop", unit="dBV", gain=10.0,
                             average="on", blocks=3)
    assert block.samples.shape == block.counts.shape == (3, 1024)
    assert block.result.blocks == 3 and block.result.unit == "dBV"
    # 1 V RMS through a x10 probe: 20 dBV, within the 8-bit converter's error.
    assert block.result.fundamental_level == pytest.approx(20.0, abs=0.1)
    assert same_bits(block.result.spectrum,
                     pelkor.analyse(block.samples, 2000, window="flattop", unit="dBV", gain=10.0,
                                    average="on").spectrum)


@pytest.mark.parametrize("bits,overlap", [(8, 0), (10, 0), (8, 50)])
def test_a_stream_of_the_counting_signal_is_gapless(bits, overlap):
    n = 256
    hop = n - n * overlap // 100
    full = 256 if bits == 8 else 1024
    with pelkor.Instrument(demo=True, signals=["1:count"], paced=False) as inst:
        blocks = list(inst.stream(seconds=1.5, rate=6000, samples=n, bits=bits, overlap=overlap))
    assert len(blocks) >= 10
    for k, block in enumerate(blocks):
        assert (block.index, block.first_sample) == (k, k * hop)
        # Sample j of the stream is j counts: every sample once and in order.
        expected = (block.first_sample + np.arange(n)) % full
        assert np.array_equal(block.counts, expected), k


def test_breaking_out_of_a_stream_stops_the_instrument():
    with pelkor.Instrument(demo=True, signals=["1:count"], paced=False) as inst:
        stream = inst.stream(rate=6000, samples=128)
        for block in stream:
            if block.index == 3:
                break
        stream.close()
        # The line is quiet again: a cycle gets its own block from sample 0.
        block = inst.measure(rate=6000, samples=128)
        assert np.array_equal(block.counts, np.arange(128))


STREAM_ENDS = [
    # what ends the first stream, the words of its StreamClosed
    ("close", lambda inst, stream: stream.close(), "the stream was closed"),
    ("measure", lambda inst, stream: inst.measure(rate=6000, samples=128),
     "replaced by measure"),
    ("stream", lambda inst, stream: inst.stream(seconds=0.3, rate=6000, samples=128),
     "replaced by a new stream"),
    ("instrument-closed", lambda inst, stream: inst.close(), "the instrument was closed"),
]


@pytest.mark.parametrize("end,words", [(e, w) for e, _, w in STREAM_ENDS],
                         ids=[e for e, _, _ in STREAM_ENDS])
def test_a_stream_that_was_ended_says_why_when_iterated(end, words):
    ender = next(f for e, f, _ in STREAM_ENDS if e == end)
    with pelkor.Instrument(demo=True, signals=["1:count"], paced=False) as inst:
        stream = inst.stream(seconds=5, rate=6000, samples=128)
        first = next(stream)
        assert first.index == 0
        assert "running" in repr(stream)
        after = ender(inst, stream)
        for _ in range(2):  # and again: it stays ended
            with pytest.raises(pelkor.StreamClosed, match=words) as caught:
                next(stream)
            assert isinstance(caught.value, pelkor.Error)
        assert "ended" in repr(stream)
        if end == "stream":
            assert next(after).index == 0


def test_a_stream_that_ran_its_time_ends_the_loop_and_blocks_carry_their_time():
    rate, n = 6000, 256
    with pelkor.Instrument(demo=True, signals=["1:count"]) as inst:
        before = datetime.datetime.now(datetime.timezone.utc)
        stream = inst.stream(seconds=0.5, rate=rate, samples=n)
        blocks = list(stream)
        after = datetime.datetime.now(datetime.timezone.utc)
        assert list(stream) == []  # the end of its time is no error
    assert len(blocks) >= 5
    for k, b in enumerate(blocks):
        # Gapless blocks of n: block k starts k x n samples, k x n / rate seconds, in.
        assert b.time_s == pytest.approx(k * n / rate, abs=1e-12)
        assert before <= b.started <= after


FAULTS = [
    # stand-in fault, the exception of a cycle and of a stream alike
    ("no-reply", pelkor.HandshakeFailed),
    ("wrong-reply", pelkor.HandshakeFailed),
    ("double-reply", pelkor.HandshakeFailed),
    ("late-reply", pelkor.HandshakeFailed),
    ("silent-after-start", pelkor.AcquisitionTimeout),
    ("short-block", pelkor.AcquisitionTimeout),
    ("stall", pelkor.AcquisitionTimeout),
    ("hang-up-mid-block", pelkor.DeviceLost),
    ("chatter", pelkor.KeepsSending),
    ("never-stops", pelkor.KeepsSending),
]


@pytest.mark.parametrize("mode", ["measure", "stream"])
@pytest.mark.parametrize("fault,exception", FAULTS, ids=[f for f, _ in FAULTS])
def test_each_fault_raises_its_exception(fault, exception, mode):
    with pytest.raises(exception) as caught:
        with pelkor.Instrument(demo=True, fault=fault) as inst:
            if mode == "measure":
                inst.measure()
            else:
                for _ in inst.stream(seconds=0.5):
                    pass
    assert isinstance(caught.value, pelkor.Error)
    assert "/dev/" in str(caught.value)


@pytest.mark.parametrize("fault", ["none", "extra-bytes", "garbage"])
def test_faults_the_cycle_rides_out(fault):
    with pelkor.Instrument(demo=True, fault=fault) as inst:
        assert inst.measure().n == 128
        assert len(list(inst.stream(seconds=0.5))) >= 1


def test_a_port_that_does_not_open_is_no_instrument(tmp_path):
    with pytest.raises(pelkor.NoInstrument, match="no-such-port"):
        pelkor.Instrument(str(tmp_path / "no-such-port"), profile=str(tmp_path / "p.INI"))


BAD_ARGUMENTS = [
    ({"demo": True, "signals": ["9:sine:100:1"]}, {}, "signal '9:sine:100:1'"),
    ({"demo": True, "fault": "flood"}, {}, "fault 'flood'"),
    ({"port": "COM17"}, {}, "COM17"),
    ({"port": "ttyUSB0"}, {}, "ttyUSB0"),
    ({}, {}, "no instrument"),
    ({"port": "COM3", "demo": True}, {}, "not both"),
    ({"port": "/dev/null", "fault": "stall"}, {}, "demo=True only"),
    ({"demo": True}, {"rate": 1234}, "rate 1234"),
    ({"demo": True}, {"samples": 100}, "samples 100"),
    ({"demo": True}, {"channel": 7}, "channel 7"),
    ({"demo": True}, {"bits": 12}, "bits 12"),
    ({"demo": True}, {"unit": "dBW"}, "dBW"),
    ({"demo": True}, {"blocks": 2}, "2 blocks without averaging"),
]


@pytest.mark.parametrize("open_args,measure_args,message", BAD_ARGUMENTS,
                         ids=[m for _, _, m in BAD_ARGUMENTS])
def test_bad_arguments_raise_value_error(open_args, measure_args, message, tmp_path):
    if "port" in open_args and not open_args.get("demo"):
        open_args = dict(open_args, profile=str(tmp_path / "p.INI"))
    with pytest.raises(ValueError, match=message):
        with pelkor.Instrument(**open_args) as inst:
            inst.measure(**measure_args)


@pytest.mark.parametrize("overlap", [10, 25, 60, -50, 100])
def test_an_overlap_the_stream_does_not_take_is_refused_up_front(overlap):
    with pelkor.Instrument(demo=True) as inst:
        with pytest.raises(ValueError, match=f"^overlap {overlap}: allowed: 0, 50, 75$"):
            inst.stream(overlap=overlap)
        # Refused before the instrument was asked for anything: it measures on.
        assert inst.measure().n == 128


def test_a_fault_name_the_stand_in_does_not_take_names_every_one_it_does():
    names = [f for f, _ in FAULTS] + ["none", "extra-bytes", "garbage", "unplug", "pause"]
    with pytest.raises(ValueError) as caught:
        pelkor.Instrument(demo=True, fault="flood")
    for name in names:
        assert name in str(caught.value)


def test_stream_arguments_raise_value_error():
    with pelkor.Instrument(demo=True) as inst:
        for kwargs in ({"seconds": 0}, {"seconds": -1.0}, {"overlap": 95}, {"rate": 7}):
            with pytest.raises(ValueError):
                inst.stream(**kwargs)
        assert inst.measure().n == 128


def test_the_gil_is_released_while_measure_waits():
    with pelkor.Instrument(demo=True) as inst:
        span = {}
        stamps = []
        done = threading.Event()

        def measure():
            span["start"] = time.perf_counter()
            inst.measure(rate=200, samples=128)  # 0.64 s of acquisition
            span["end"] = time.perf_counter()
            done.set()

        worker = threading.Thread(target=measure)
        worker.start()
        while not done.is_set():
            stamps.append(time.perf_counter())
            time.sleep(0.001)
        worker.join()
    start, end = span["start"], span["end"]
    middle = [s for s in stamps if start + (end - start) / 4 < s < end - (end - start) / 4]
    assert middle, f"no step of the other thread during the {end - start:.3f} s measure"


CTRL_C_CHILD = r"""
import sys, time
import pelkor
inst = pelkor.Instrument(demo=True, signals=["1:count"])
mode = sys.argv[1]
print("ready", flush=True)
t = time.perf_counter()
try:
    if mode == "measure":
        inst.measure(rate=100, samples=2048)  # 20 s of acquisition
    else:
        for block in inst.stream(rate=100, samples=128):
            pass
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted %.3f" % (time.perf_counter() - t), flush=True)
# Stopped and drained: the next cycle starts on a quiet line, from sample 0.
block = inst.measure(rate=6000, samples=128)
print("after", list(block.counts[:4]), flush=True)
inst.close()
"""


@pytest.mark.parametrize("mode", ["measure", "stream"])
def test_ctrl_c_raises_keyboard_interrupt_with_the_instrument_stopped(build_python, mode):
    env = dict(os.environ, PYTHONPATH=str(build_python))
    child = subprocess.Popen([sys.executable, "-c", CTRL_C_CHILD, mode], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(1.0)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    lines = out.split("\n")
    word, seconds = lines[0].split()
    assert word == "interrupted", out + err
    # Long before the acquisition's own 20 s, or the stream's end, which never comes.
    assert float(seconds) < 10.0
    assert lines[1] == "after [0, 1, 2, 3]"
    assert child.returncode == 0 and err == ""


QUIET_CHILD = r"""
import numpy as np
import pelkor
pelkor.analyse(np.zeros(128), 1000)
with pelkor.Instrument(demo=True) as inst:
    inst.measure()
    for block in inst.stream(seconds=0.3):
        pass
for fault in ("hang-up-mid-block", "no-reply"):
    try:
        with pelkor.Instrument(demo=True, fault=fault) as inst:
            inst.measure()
    except pelkor.Error:
        pass
try:
    pelkor.Instrument("/nonexistent/pelkor-port", profile=__import__("sys").argv[1])
except pelkor.NoInstrument:
    pass
"""


def test_the_module_writes_nothing_to_stdout_or_stderr(build_python, tmp_path):
    env = dict(os.environ, PYTHONPATH=str(build_python))
    out = subprocess.run([sys.executable, "-c", QUIET_CHILD, str(tmp_path / "p.INI")], env=env,
                         capture_output=True, text=True, timeout=120)
    assert (out.returncode, out.stdout, out.stderr) == (0, "", "")


def test_instruments_in_several_threads_each_measure_their_own_signal():
    tones = [100.0, 200.0, 300.0]
    found = {}
    failures = []

    def run(tone):
        try:
            with pelkor.Instrument(demo=True, signals=[f"1:sine:{tone}:2"]) as inst:
                found[tone] = [inst.measure(rate=2000, samples=512).result.metrics.fundamental_hz
                               for _ in range(3)]
        except Exception as e:  # reported below with the tone it belongs to
            failures.append((tone, repr(e)))

    threads = [threading.Thread(target=run, args=(t,)) for t in tones]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
    for tone in tones:
        assert all(abs(f - tone) < 1.0 for f in found[tone]), (tone, found[tone])


def test_analyse_completes_while_another_threads_measure_is_running():
    # 512 samples at 100 s/s take the stand-in 5.12 s to send: the analyses in
    # this thread, a few hundred milliseconds of work, end well inside it unless
    # they wait for the cycle.
    x = np.sin(2 * np.pi * 50.0 * np.arange(1024) / 1000.0)
    started = threading.Event()
    measured = threading.Event()
    failures = []

    def measure():
        try:
            with pelkor.Instrument(demo=True) as inst:
                started.set()
                inst.measure(rate=100, samples=512)
        except Exception as e:  # reported below
            failures.append(repr(e))
        finally:
            started.set()
            measured.set()

    worker = threading.Thread(target=measure)
    worker.start()
    started.wait()
    done_during_cycle = 0
    for _ in range(40):
        pelkor.analyse(x, 1000)
        if not measured.is_set():
            done_during_cycle += 1
        time.sleep(0.005)
    cycle_still_running = not measured.is_set()
    worker.join()
    assert failures == []
    assert cycle_still_running and done_during_cycle == 40


def test_two_instruments_measure_side_by_side():
    # 256 samples at 100 s/s: each cycle takes its instrument 2.56 s. Side by side
    # the two cycles overlap; one after the other, one ends before the other starts.
    spans = {}
    failures = []
    barrier = threading.Barrier(2)

    def run(tone):
        try:
            with pelkor.Instrument(demo=True, signals=[f"1:sine:{tone}:2"]) as inst:
                barrier.wait(timeout=120)
                start = time.perf_counter()
                block = inst.measure(rate=100, samples=256)
                spans[tone] = (start, time.perf_counter(),
                               block.result.metrics.fundamental_hz)
        except Exception as e:  # reported below with the tone it belongs to
            failures.append((tone, repr(e)))

    threads = [threading.Thread(target=run, args=(t,)) for t in (10.0, 20.0)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
    (s1, e1, f1), (s2, e2, f2) = spans[10.0], spans[20.0]
    assert abs(f1 - 10.0) < 1.0 and abs(f2 - 20.0) < 1.0
    assert max(s1, s2) < min(e1, e2), "the cycles ran one after the other"


SEVENTEEN_CHILD = r"""
import pelkor
held = [pelkor.Instrument(demo=True, paced=False) for _ in range(16)]
try:
    pelkor.Instrument(demo=True)
    print("opened a 17th")
except pelkor.NoInstrument as e:
    print("refused:", e)
# The others still measure and close, and a number closed is free again.
print("counts", held[3].measure(rate=6000, samples=128).counts.shape)
held.pop().close()
with pelkor.Instrument(demo=True, paced=False) as again:
    print("again", again.connected)
for inst in held:
    inst.close()
print("closed")
"""


def test_a_17th_stand_in_is_refused_and_the_others_keep_working(build_python):
    env = dict(os.environ, PYTHONPATH=str(build_python))
    # In a child with a bound: the fault this guards against hangs for ever.
    out = subprocess.run([sys.executable, "-c", SEVENTEEN_CHILD], env=env, capture_output=True,
                         text=True, timeout=120)
    lines = out.stdout.splitlines()
    assert out.returncode == 0, out.stdout + out.stderr
    assert lines[0].startswith("refused:") and "every COM number from 1 to 16 is in use" in lines[0]
    assert lines[1:] == ["counts (128,)", "again True", "closed"]


@pytest.mark.parametrize("seconds,says", [("abc", "'abc'"), (True, "True"), (1e-9, "shorter than one block"),
                                          (-1, "above 0")])
def test_a_stream_length_that_is_no_length_is_a_value_error(seconds, says):
    with pelkor.Instrument(demo=True, paced=False) as inst:
        with pytest.raises(ValueError, match="seconds") as caught:
            inst.stream(seconds)
        assert says in str(caught.value)
        assert inst.measure(rate=6000, samples=128).n == 128  # and the instrument still measures


def trickling_device(master, stop, sent, burst):
    """A device on the far end of a pseudo-terminal that answers the handshake and,
    once started, sends `burst` samples at once and then one every 0.1 s: never
    silent long enough to time out, ever further behind the rate it was given."""
    streaming = False
    due = 0.0
    while not stop.is_set():
        ready, _, _ = select.select([master], [], [], 0.01)
        if ready:
            try:
                data = os.read(master, 256)
            except OSError:
                return
            for byte in data:
                if byte == ord("P"):
                    os.write(master, b"Q")
                elif byte == ord("8"):
                    streaming = not streaming
                    if streaming:
                        os.write(master, bytes([128]) * burst)
                        sent[0] += burst
                        due = time.monotonic() + 0.1
        if streaming and time.monotonic() >= due:
            os.write(master, bytes([128]))
            sent[0] += 1
            due += 0.1


def test_a_live_stream_that_loses_samples_raises_samples_lost_with_the_first_lost_index():
    # The stand-in never loses a sample (a long enough pause times out first), so
    # the device here is one that sends far fewer than its rate: 256 samples, then
    # 10 a second at 6000 s/s. Some 3 s on, the shortfall is the stream's loss.
    master, slave = pty.openpty()
    tty.setraw(slave)
    stop = threading.Event()
    sent = [0]
    device = threading.Thread(target=trickling_device, args=(master, stop, sent, 256),
                              daemon=True)
    device.start()
    received = 0
    try:
        with pelkor.Instrument(os.ttyname(slave)) as inst:
            stream = inst.stream(seconds=60, rate=6000, samples=128)
            with pytest.raises(pelkor.SamplesLost) as lost:
                for block in stream:
                    assert block.index * 128 == received  # gapless up to the loss
                    received += block.counts.size
            # Ended with its reason: iterating again does not start anything.
            with pytest.raises(StopIteration):
                next(stream)
    finally:
        stop.set()
        device.join(timeout=10)
        os.close(master)
        os.close(slave)
    assert isinstance(lost.value, pelkor.Error)
    assert "lost" in str(lost.value)
    # Every sample sent before the end arrived; the first lost one comes after
    # the two whole blocks and the trickle that did not fill a third.
    assert received == 256
    assert received <= lost.value.first_lost_sample <= sent[0]


CLI_WORDS = [
    # measure()'s keyword and value, pelkor-measure's option and its text
    ("rate", 1234, "--rate", "1234"),
    ("samples", 100, "--samples", "100"),
    ("channel", 7, "--channel", "7"),
    ("bits", 12, "--bits", "12"),
    ("window", "kaiser", "--window", "kaiser"),
    ("unit", "dBW", "--unit", "dBW"),
    ("gain", 0.0, "--gain", "0"),
    ("offset", float("inf"), "--offset", "inf"),
    ("band", (0, 50000), "--band", "0:50000"),
]


@pytest.mark.parametrize("name,value,option,text", CLI_WORDS, ids=[c[0] for c in CLI_WORDS])
def test_bad_settings_are_told_in_the_command_lines_words(build_python, name, value, option,
                                                          text):
    tool = build_python.parent / "cli" / "pelkor-measure"
    if not tool.exists():
        pytest.fail(f"{tool} is not built; build the target pelkor-measure")
    cli = subprocess.run([str(tool), "--demo", option, text], capture_output=True, text=True,
                         timeout=60)
    said = cli.stderr.splitlines()[0]
    prefix = f"pelkor-measure: {option} '{text}': "
    assert cli.returncode != 0 and said.startswith(prefix), cli.stderr
    with pelkor.Instrument(demo=True, paced=False) as inst:
        with pytest.raises(ValueError) as error:
            inst.measure(**{name: value})
    # The keyword and the value as Python shows them, then the command line's words
    # (one may say more: the command line's rate names its text input too).
    message = str(error.value)
    assert message.startswith(f"{name} {value!r}: "), message
    words, cli_words = message[len(f"{name} {value!r}: "):], said[len(prefix):]
    assert words.startswith(cli_words) or cli_words.startswith(words), (message, said)
