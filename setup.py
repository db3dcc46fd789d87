"""pip's build of the Python package hidport (fronts/python): CMake builds
the native module, setuptools packs it with the package's Python files.

    pip install --no-build-isolation .

Needs CMake, a C++17 compiler, Python's development files and pybind11
(Debian: cmake g++ python3-dev pybind11-dev python3-setuptools
python3-wheel); nothing is fetched. The library is linked into the module.
"""

import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).parent.resolve()
VERSION = re.search(r"project\(hidport VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text()).group(1)


class CMakeBuild(build_ext):
    """Builds the _hidport target with CMake and copies it where setuptools
    packs extensions."""

    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                     "-DHIDPORT_BUILD_TESTS=OFF", "-DHIDPORT_BUILD_TOOLS=OFF", "-DHIDPORT_BUILD_BENCH=OFF",
                     "-DHIDPORT_BUILD_PYTHON=ON", f"-DPython_EXECUTABLE={sys.executable}"]
        if shutil.which("ninja") and not (build / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        subprocess.check_call(configure)
        subprocess.check_call(["cmake", "--build", str(build), "--target", "_hidport"])
        built = sorted((build / "python" / "hidport").glob("_hidport*"))
        if not built:
            raise RuntimeError(f"CMake built no _hidport module in {build / 'python' / 'hidport'}")
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    name="hidport",
    version=VERSION,
    description="HID devices for Python: fields by name, virtual devices for tests, at C speed",
    packages=["hidport"],
    package_dir={"hidport": "fronts/python/hidport"},
    package_data={"hidport": ["*.pyi", "py.typed"]},
    ext_modules=[Extension("hidport._hidport", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.7",
    # setuptools' own build folder inside build/, beside the CMake builds.
    options={"build": {"build_base": "build/pip"}, "egg_info": {"egg_base": "build/pip"}},
)
