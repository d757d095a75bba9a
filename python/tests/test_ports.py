"""pelkor.list_ports against pelkor-measure --list-ports on the same profile."""

import json
import subprocess
import warnings

import pytest

import pelkor

JSON_KEYS = {"byId": "by_id", "usbId": "usb_id"}


def measure_listing(build_python, profile):
    tool = build_python.parent / "cli" / "pelkor-measure"
    if not tool.exists():
        pytest.fail(f"{tool} is not built; build the target pelkor-measure")
    out = subprocess.run([str(tool), "--list-ports", "--json", "-", "--profile", str(profile)],
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    return [{JSON_KEYS.get(k, k): v for k, v in port.items()}
            for port in json.loads(out.stdout)["ports"]], out.stderr


def test_ports_as_list_ports_gives_them(build_python, tmp_path):
    profile = tmp_path / "pelkor.INI"
    profile.write_text("; the bench\n[Ports]\nCOM5=/dev/serial/by-id/usb-none\nCOM9=/dev/ttyUSB9\n")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        ports = pelkor.list_ports(str(profile))
    expected, _ = measure_listing(build_python, profile)
    assert ports == expected
    saved = {p["com"]: p for p in ports if p["saved"]}
    assert saved[5]["path"] == "/dev/serial/by-id/usb-none" and not saved[5]["present"]
    assert saved[9]["path"] == "/dev/ttyUSB9"
    # Only the profile's entries are saved: numbers the system gives its own
    # UARTs (COMn at /dev/ttyS<n-1>) and devices without a number are not.
    assert sorted(saved) == [5, 9]
    for port in ports:
        if port["com"] not in (5, 9):
            assert port["com"] is None or port["path"] == f"/dev/ttyS{port['com'] - 1}", port


def test_a_broken_profile_is_a_warning_and_stays_as_it_was(build_python, tmp_path):
    profile = tmp_path / "broken.INI"
    content = b"[Ports]\nCOM5=/dev/ttyUSB9\x00\n"
    profile.write_bytes(content)
    with pytest.warns(RuntimeWarning, match="broken.INI"):
        ports = pelkor.list_ports(profile)
    expected, err = measure_listing(build_python, profile)
    assert "broken.INI" in err
    assert ports == expected
    assert profile.read_bytes() == content
