"""The module under test is the build tree's: scripts/test sets PYTHONPATH to build/python."""

import os
import pathlib

import pytest

import pelkor

BUILD_PYTHON = pathlib.Path(pelkor.__file__).resolve().parent


@pytest.fixture(scope="session")
def build_python():
    """The build folder's python/, where the module and its test helper are."""
    return BUILD_PYTHON


def pytest_report_header(config):
    return f"pelkor module: {pelkor.__file__}"


def pytest_configure(config):
    expected = os.environ.get("PELKOR_PYTHON_DIR")
    if expected and pathlib.Path(expected).resolve() != BUILD_PYTHON:
        raise pytest.UsageError(
            f"pelkor was imported from {BUILD_PYTHON}, not from PELKOR_PYTHON_DIR={expected}")
