"""Builds the Python module with the project's CMake; see pyproject.toml.

CMAKE_ARGS adds arguments to the configure step (for instance a compiler
launcher), CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs.
"""

import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

TOP = pathlib.Path(__file__).resolve().parent
(TOP / "build-pip").mkdir(exist_ok=True)


def project_version():
    """The one version of the project: CMakeLists.txt's project(... VERSION x.y)."""
    text = (TOP / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"project\(\s*pelkor\s+VERSION\s+([0-9][0-9.]*)", text)
    if not match:
        raise RuntimeError("CMakeLists.txt names no project VERSION")
    return match.group(1)


class CMakeBuild(build_ext):
    """Configures a build folder of its own for the module alone and copies the result."""

    def build_extension(self, ext):
        cmake = shutil.which("cmake")
        if cmake is None:
            raise RuntimeError("cmake was not found: install the Debian package cmake")
        folder = pathlib.Path(self.build_temp).resolve() / "cmake"
        folder.mkdir(parents=True, exist_ok=True)
        configure = [
            cmake, "-S", str(TOP), "-B", str(folder),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DPELKOR_BUILD_UI=OFF",
            "-DPELKOR_BUILD_TESTS=OFF",
            "-DPELKOR_BUILD_PYTHON=ON",
            # The interpreter that runs pip is the one the module is for (a venv's too).
            f"-DPython3_EXECUTABLE={sys.executable}",
        ]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        configure += shlex.split(os.environ.get("CMAKE_ARGS", ""))
        subprocess.run(configure, check=True)
        build = [cmake, "--build", str(folder), "--target", "pelkor_python"]
        if "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            build += ["-j", str(os.cpu_count() or 1)]
        subprocess.run(build, check=True)

        built = sorted((folder / "python").glob("pelkor*.so"))
        if len(built) != 1:
            raise RuntimeError(f"expected one module in {folder / 'python'}, found {built}")
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)
        # The stubs as a stub-only package (PEP 561), where type checkers look for them.
        stubs = target.parent / "pelkor-stubs"
        stubs.mkdir(exist_ok=True)
        shutil.copyfile(TOP / "python" / "pelkor.pyi", stubs / "__init__.pyi")


setup(
    version=project_version(),
    ext_modules=[Extension("pelkor", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # Out of the way of the CMake build folders the README names.
    options={"build": {"build_base": "build-pip"}, "egg_info": {"egg_base": "build-pip"}},
    # The module is the extension alone; nothing in the tree is a Python package.
    packages=[],
    py_modules=[],
    zip_safe=False,
)
