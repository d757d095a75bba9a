"""The examples run against the build tree and print what they say."""

import os
import pathlib
import subprocess
import sys

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent / "examples"


def test_sweep_prints_thd_against_the_tones_frequency(build_python):
    env = dict(os.environ, PYTHONPATH=str(build_python))
    out = subprocess.run([sys.executable, str(EXAMPLES / "sweep_tone.py"), "--points", "3",
                          "--from-hz", "100", "--to-hz", "300", "--samples", "512"],
                         env=env, capture_output=True, text=True, timeout=120)
    assert out.returncode == 0 and out.stderr == "", out.stderr
    lines = out.stdout.splitlines()
    assert lines[0].split() == ["tone", "Hz", "found", "Hz", "THD", "%", "THD+N", "%", "SINAD", "dB"]
    rows = [[float(v) for v in line.split()] for line in lines[1:]]
    assert [r[0] for r in rows] == [100.0, 200.0, 300.0]
    for tone, found, thd, thdn, sinad in rows:
        assert abs(found - tone) < 1.0
        # A 1 % second harmonic, read by the dialog's peak search.
        assert 0.7 < thd < 1.3
