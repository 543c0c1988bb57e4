"""Builds the extension quorvex._native through the project's CMake.

The metadata is in pyproject.toml; this file only adds the CMake step, so
that pip and python3 -m build make the same extension as the project's
own build. Environment:
  QUORVEX_CMAKE_ARGS    further arguments of the CMake configure step
  QUORVEX_CMAKE_BUILD   a folder for the CMake tree, kept between builds
                        (default: setuptools' temporary folder)
  CMAKE_BUILD_PARALLEL_LEVEL  the jobs of the build (default: the cores)
"""

import os
import re
import shlex
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def version():
    """The project's version, from the top CMakeLists.txt."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        match = re.search(r"project\(\s*Quorvex\s+VERSION\s+([0-9.]+)", f.read())
    if not match:
        sys.exit("setup.py: no project version in CMakeLists.txt")
    return match.group(1)


class CMakeExtension(Extension):
    """An extension whose sources CMake knows: none for setuptools."""

    def __init__(self, name, target):
        super().__init__(name, sources=[])
        self.target = target


class CMakeBuild(build_ext):
    """Configures the project for this interpreter and builds one target."""

    def build_extension(self, ext):
        cmake = shutil.which("cmake")
        if cmake is None:
            sys.exit("setup.py: cmake is needed to build the extension (apt-get install cmake)")
        tree = os.environ.get("QUORVEX_CMAKE_BUILD") or os.path.join(self.build_temp, "cmake")
        tree = os.path.abspath(tree)
        os.makedirs(tree, exist_ok=True)
        arguments = [cmake, "-S", ROOT, "-B", tree,
                     "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
                     "-DQUORVEX_PYTHON_MODULE=ON",
                     "-DPython3_EXECUTABLE=" + sys.executable]
        if shutil.which("ninja") and not os.path.exists(os.path.join(tree, "CMakeCache.txt")):
            arguments += ["-G", "Ninja"]
        try:
            import pybind11

            arguments.append("-Dpybind11_DIR=" + pybind11.get_cmake_dir())
        except (ImportError, AttributeError):
            pass  # CMake finds the system's pybind11
        arguments += shlex.split(os.environ.get("QUORVEX_CMAKE_ARGS", ""))
        subprocess.run(arguments, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run([cmake, "--build", tree, "--target", ext.target, "-j", jobs], check=True)

        built = os.path.join(tree, "python", "quorvex")
        names = [n for n in os.listdir(built) if n.startswith("_native") and n.endswith(".so")]
        if len(names) != 1:
            sys.exit("setup.py: the build made no single extension in %s: %s" % (built, names))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(built, names[0]), target)


setup(
    version=version(),
    ext_modules=[CMakeExtension("quorvex._native", "quorvex_python")],
    cmdclass={"build_ext": CMakeBuild},
)
