"""Builds hemiview's Python extension.

The extension hemiview._hemiview is a pybind11 module linked against the
library's static archive, so the installed package carries the library inside
it and needs no LD_LIBRARY_PATH. The archive is built here with CMake
(position-independent, without tests and tools) in the build folder, from the
same sources as every other build of the library.

Build dependencies are Debian packages only: cmake, g++, python3-dev,
pybind11-dev, python3-setuptools (nothing is fetched at build time).
"""

import os
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def pybind11_include():
    try:
        import pybind11  # Debian's python3-pybind11, when it is there

        return [pybind11.get_include()]
    except ImportError:
        return []  # pybind11-dev puts the headers in /usr/include


class CMakeBuildExt(build_ext):
    """Builds the static library with CMake, then the extension against it."""

    def run(self):
        build = os.path.abspath(os.path.join(self.build_temp, "hemiview-lib"))
        os.makedirs(build, exist_ok=True)
        subprocess.check_call(
            [
                "cmake", "-S", ROOT, "-B", build,
                "-DCMAKE_BUILD_TYPE=Release",
                "-DCMAKE_POSITION_INDEPENDENT_CODE=ON",
                "-DHEMIVIEW_BUILD_TESTS=OFF",
                "-DHEMIVIEW_BUILD_TOOLS=OFF",
                "-DHEMIVIEW_BUILD_BENCH=OFF",
            ],
            stdout=subprocess.DEVNULL,
        )
        jobs = str(os.cpu_count() or 2)
        subprocess.check_call(["cmake", "--build", build, "--target", "hemiview_static", "-j", jobs])
        archive = os.path.join(build, "libhemiview_static.a")
        if not os.path.exists(archive):
            sys.exit("setup.py: the library build made no " + archive)
        # The libraries the static one needs: yaml-cpp where the build found
        # it (calibration files), as CMake records it.
        cache = open(os.path.join(build, "CMakeCache.txt")).read()
        needs = ["yaml-cpp"] if "yaml-cpp_DIR:PATH=" in cache and "yaml-cpp_DIR:PATH=yaml-cpp_DIR-NOTFOUND" not in cache else []
        for ext in self.extensions:
            ext.extra_objects = [archive]
            ext.libraries = ext.libraries + needs
            ext.depends = ext.depends + [archive]  # a rebuilt library relinks the extension
        if not self.parallel:
            self.parallel = int(jobs)  # the extension's sources compile side by side
        super().run()


extension = Extension(
    "hemiview._hemiview",
    sources=[
        "python/src/module.cpp",
        "python/src/dewarper.cpp",
        "python/src/processor.cpp",
        "python/src/frames.cpp",
        "python/src/convert.cpp",
        "python/src/coordinates.cpp",
    ],
    depends=["python/src/convert.h", "python/src/dewarper.h", "python/src/frames.h", "python/src/processor.h",
             "include/hemiview.h", "include/hemiview_camera.h"],
    include_dirs=[os.path.join(ROOT, "include")] + pybind11_include(),
    language="c++",
    extra_compile_args=["-std=c++17", "-fvisibility=hidden", "-ffp-contract=off", "-fno-fast-math", "-O2"],
    extra_link_args=["-pthread"],
)

setup(ext_modules=[extension], cmdclass={"build_ext": CMakeBuildExt})
