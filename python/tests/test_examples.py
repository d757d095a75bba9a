"""The examples run against the build tree and print what they say."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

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


def test_the_notebook_runs_against_the_stand_in(build_python):
    nbformat = pytest.importorskip("nbformat")
    nbclient = pytest.importorskip("nbclient")
    notebook = nbformat.read(EXAMPLES / "tour.ipynb", as_version=4)
    env = dict(os.environ, PYTHONPATH=str(build_python), PYDEVD_DISABLE_FILE_VALIDATION="1")
    env.pop("PELKOR_PORT", None)
    env.pop("MPLBACKEND", None)
    client = nbclient.NotebookClient(notebook, timeout=300, kernel_name="python3",
                                     resources={"metadata": {"path": str(EXAMPLES)}})
    client.execute(env=env)
    outputs = "".join(o.get("text", "") for c in notebook.cells if c.cell_type == "code"
                      for o in c.get("outputs", []))
    # The measured tone: 440 Hz at 2 V peak, 3.01 dBV, with its 1 % harmonic.
    found = re.search(r"([\d.]+) Hz, ([-\d.]+) dBV, THD ([\d.]+) %", outputs)
    assert found, outputs
    hz, dbv, thd = (float(v) for v in found.groups())
    assert abs(hz - 440.0) < 0.05 and abs(dbv - 3.01) < 0.05 and abs(thd - 1.0) < 0.1, outputs
    assert "Recording(format='WAV'" in outputs
    figures = [o for c in notebook.cells if c.cell_type == "code" for o in c.get("outputs", [])
               if "image/png" in o.get("data", {})]
    assert len(figures) == 3


TYPED = '''
import numpy as np
import pelkor


def level(port: str) -> float:
    with pelkor.Instrument(port) as inst:
        return inst.measure(unit="dBV").result.metrics.fundamental_level


def rows(path: str) -> list[float]:
    r = pelkor.read_recording(path)
    volts = pelkor.counts_to_volts(np.arange(256), 8)
    return [pelkor.analyse(volts, fs=r.rate or 1000, window="hanning").fundamental_hz]
'''


def test_mypy_strict_passes_the_examples_against_the_stubs(build_python, tmp_path):
    mypy = shutil.which("mypy")
    if mypy is None:
        pytest.skip("mypy is not installed (scripts/setup test installs it)")
    (tmp_path / "typed.py").write_text(TYPED)
    out = subprocess.run([mypy, "--strict", "--no-incremental", "--cache-dir", str(tmp_path / "c"),
                          str(EXAMPLES / "sweep_tone.py"), str(tmp_path / "typed.py")],
                         env=dict(os.environ, MYPYPATH=str(build_python)),
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stdout + out.stderr
