"""A small build backend for the halvik package, standard library only.

pip builds with it offline: it needs no download, no setuptools and no
wheel package. It packs ``halvik/`` into a wheel with the shared library
beside it, describes it from ``pyproject.toml``, and also offers editable
installs and a source archive.

The wheel's library is, in this order: one placed in ``halvik/`` before
the build; else, inside the repository, one built from the tree with CMake
(Release, library only); else none, and the installed package looks for
the library at run time (``HALVIK_LIBRARY``, the system's library path).

The console scripts are those of ``[project.scripts]``. Files the package
ships from elsewhere in the repository (the exporter's systemd unit and
scrape configuration, in ``tools/exporter``) are copied into it, in the
wheel and in the source archive.
"""
from __future__ import annotations

import base64
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile
from pathlib import Path
from typing import Dict, List, Optional, Tuple

ROOT = Path(__file__).resolve().parent.parent
PACKAGE = "halvik"
# Shared libraries, which make a wheel specific to this platform.
NATIVE_PATTERN = re.compile(r"\.so(\.\d+)*$|\.dll$|\.dylib$")
# The library's file as the package looks for it, per platform.
if sys.platform == "win32":
    LIBRARY_NAME = "halvik.dll"
elif sys.platform == "darwin":
    LIBRARY_NAME = "libhalvik.1.dylib"
else:
    LIBRARY_NAME = "libhalvik.so.1"
# Folders of the repository packed into the package: (in the repository,
# in the package).
PACKAGE_DATA = [("tools/exporter", f"{PACKAGE}/exporter/data")]


# ---- project description ---------------------------------------------------

def _read_project() -> Dict[str, object]:
    text = (ROOT / "pyproject.toml").read_text(encoding="utf-8")
    try:
        import tomllib  # Python 3.11 and later
    except ImportError:
        return _read_project_plainly(text)
    data = tomllib.loads(text)["project"]
    return {
        "name": data["name"],
        "version": data["version"],
        "description": data.get("description", ""),
        "requires-python": data.get("requires-python", ""),
        "license": data.get("license", {}).get("text", ""),
        "keywords": data.get("keywords", []),
        "classifiers": data.get("classifiers", []),
        "extras": data.get("optional-dependencies", {}),
        "scripts": data.get("scripts", {}),
    }


def _read_project_plainly(text: str) -> Dict[str, object]:
    """Reads the keys above from this project's own, simple file: strings,
    arrays of strings (over several lines too) and ``{ text = "..." }``."""
    project: Dict[str, object] = {"description": "", "requires-python": "", "license": "",
                                  "keywords": [], "classifiers": [], "extras": {}, "scripts": {}}
    table, key, value = "", "", ""
    for line in text.splitlines() + [""]:
        line = line.strip()
        if key and value.count("[") > value.count("]"):
            value += " " + line  # an array goes on
            continue
        if key:
            _store(project, table, key, value)
            key = ""
        if line.startswith("["):
            table = line.strip("[]")
            continue
        match = re.match(r'([\w-]+)\s*=\s*(.*)$', line)
        if match:
            key, value = match.groups()
    return project


def _store(project: Dict[str, object], table: str, key: str, value: str) -> None:
    strings = re.findall(r'"([^"]*)"', value)
    if table == "project.optional-dependencies":
        project["extras"][key] = strings  # type: ignore[index]
    elif table == "project.scripts" and strings:
        project["scripts"][key.strip('"')] = strings[0]  # type: ignore[index]
    elif table == "project" and value.startswith("["):
        project[key] = strings
    elif table == "project" and strings:
        project[key] = strings[0]


def _metadata(project: Dict[str, object]) -> str:
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {project['version']}",
        f"Summary: {project['description']}",
    ]
    if project["license"]:
        lines.append(f"License: {project['license']}")
    if project["keywords"]:
        lines.append("Keywords: " + ",".join(project["keywords"]))  # type: ignore[arg-type]
    lines += [f"Classifier: {c}" for c in project["classifiers"]]  # type: ignore[union-attr]
    if project["requires-python"]:
        lines.append(f"Requires-Python: {project['requires-python']}")
    for extra, requirements in project["extras"].items():  # type: ignore[union-attr]
        lines.append(f"Provides-Extra: {extra}")
        lines += [f'Requires-Dist: {r}; extra == "{extra}"' for r in requirements]
    readme = ROOT / "README.md"
    lines.append("Description-Content-Type: text/markdown")
    return "\n".join(lines) + "\n\n" + readme.read_text(encoding="utf-8")


def _dist_name(project: Dict[str, object]) -> str:
    return f"{project['name']}-{project['version']}"


# ---- the shared library -----------------------------------------------------

def _source_tree() -> Optional[Path]:
    """The repository around this package, when it is there (not in an sdist)."""
    tree = ROOT.parent
    if (tree / "CMakeLists.txt").is_file() and (tree / "include" / "halvik_session.h").is_file():
        return tree
    return None


def _run(command: List[str]) -> None:
    # pip shows this output with -v, and always when the build fails.
    print("+", " ".join(command), flush=True)
    try:
        subprocess.run(command, check=True, stdout=sys.stderr)
    except FileNotFoundError:
        raise RuntimeError(
            "building the halvik library needs CMake and a C++20 compiler (see scripts/install-deps.sh); "
            f"or place a built {LIBRARY_NAME} in {ROOT / PACKAGE} before installing") from None


def build_jobs() -> str:
    """How many compile jobs to run: CMAKE_BUILD_PARALLEL_LEVEL when it
    is a whole number above 0, as CMake itself reads it, else every core
    this process may run on."""
    setting = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "").strip()
    if setting.isdigit() and int(setting) > 0:
        return str(int(setting))
    try:
        cores = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):  # not on every platform
        cores = os.cpu_count() or 1
    return str(max(1, cores))


def _build_library(tree: Path) -> bytes:
    """The shared library built from the tree in a scratch directory."""
    cmake = shutil.which("cmake") or "cmake"
    jobs = build_jobs()
    with tempfile.TemporaryDirectory(prefix="halvik-build-") as build:
        _run([cmake, "-S", str(tree), "-B", build, "-DCMAKE_BUILD_TYPE=Release",
              "-DHALVIK_BUILD_TESTS=OFF", "-DHALVIK_BUILD_TOOLS=OFF"])
        _run([cmake, "--build", build, "--target", "halvik", "--config", "Release", "--parallel", jobs])
        found = sorted(Path(build).rglob(LIBRARY_NAME))
        if not found:
            raise RuntimeError(f"the CMake build made no {LIBRARY_NAME}")
        return found[0].resolve().read_bytes()


# ---- wheels -----------------------------------------------------------------

def _package_files() -> List[Path]:
    files = []
    for path in sorted((ROOT / PACKAGE).rglob("*")):
        if path.is_file() and "__pycache__" not in path.parts and path.suffix != ".pyc":
            files.append(path)
    return files


def _shipped_data() -> List[Tuple[str, bytes]]:
    """The files of PACKAGE_DATA as the package holds them; none outside
    the repository, where the source archive has them in the package."""
    tree = _source_tree()
    if tree is None:
        return []
    contents = []
    for source, target in PACKAGE_DATA:
        for path in sorted((tree / source).iterdir()):
            if path.is_file():
                contents.append((f"{target}/{path.name}", path.read_bytes()))
    return contents


def _entry_points(project: Dict[str, object]) -> List[Tuple[str, bytes]]:
    scripts: Dict[str, str] = project["scripts"]  # type: ignore[assignment]
    if not scripts:
        return []
    lines = ["[console_scripts]"] + [f"{name} = {target}" for name, target in scripts.items()]
    return [("entry_points.txt", ("\n".join(lines) + "\n").encode())]


def _tag(names: List[str]) -> str:
    if any(NATIVE_PATTERN.search(name) for name in names):
        platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
        return f"py3-none-{platform}"
    return "py3-none-any"


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _write_wheel(directory: str, contents: List[Tuple[str, bytes]], tag: str) -> str:
    project = _read_project()
    dist_info = f"{_dist_name(project)}.dist-info"
    contents = contents + [
        (f"{dist_info}/METADATA", _metadata(project).encode("utf-8")),
        (f"{dist_info}/WHEEL", (
            "Wheel-Version: 1.0\nGenerator: halvik_backend\n"
            f"Root-Is-Purelib: {'true' if tag.endswith('any') else 'false'}\nTag: {tag}\n").encode()),
        (f"{dist_info}/top_level.txt", f"{PACKAGE}\n".encode()),
    ] + [(f"{dist_info}/{name}", data) for name, data in _entry_points(project)]
    record = [_record_line(name, data) for name, data in contents]
    record.append(f"{dist_info}/RECORD,,")
    contents.append((f"{dist_info}/RECORD", ("\n".join(record) + "\n").encode()))
    filename = f"{_dist_name(project)}-{tag}.whl"
    with zipfile.ZipFile(os.path.join(directory, filename), "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in contents:
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.external_attr = (0o755 if NATIVE_PATTERN.search(name) else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
    return filename


def get_requires_for_build_wheel(config_settings: Optional[dict] = None) -> List[str]:
    return []


def get_requires_for_build_sdist(config_settings: Optional[dict] = None) -> List[str]:
    return []


def get_requires_for_build_editable(config_settings: Optional[dict] = None) -> List[str]:
    return []


def build_wheel(wheel_directory: str, config_settings: Optional[dict] = None,
                metadata_directory: Optional[str] = None) -> str:
    files = _package_files()
    contents = [(p.relative_to(ROOT).as_posix(), p.read_bytes()) for p in files] + _shipped_data()
    names = [p.name for p in files]
    if not any(NATIVE_PATTERN.search(name) for name in names) and _source_tree() is not None:
        contents.append((f"{PACKAGE}/{LIBRARY_NAME}", _build_library(_source_tree())))
        names.append(LIBRARY_NAME)
    return _write_wheel(wheel_directory, contents, _tag(names))


def build_editable(wheel_directory: str, config_settings: Optional[dict] = None,
                   metadata_directory: Optional[str] = None) -> str:
    # A path file puts this source tree on sys.path, so edits show at once.
    pth = (str(ROOT) + "\n").encode("utf-8")
    return _write_wheel(wheel_directory, [(f"_{PACKAGE}_editable.pth", pth)], "py3-none-any")


# ---- source archives --------------------------------------------------------

def build_sdist(sdist_directory: str, config_settings: Optional[dict] = None) -> str:
    project = _read_project()
    base = _dist_name(project)
    filename = f"{base}.tar.gz"
    sources = [ROOT / "pyproject.toml", ROOT / "README.md", *sorted((ROOT / "backend").glob("*.py"))]
    sources += [p for p in _package_files() if not NATIVE_PATTERN.search(p.name)]
    with tarfile.open(os.path.join(sdist_directory, filename), "w:gz", format=tarfile.PAX_FORMAT) as archive:
        for path in sources:
            archive.add(str(path), arcname=f"{base}/{path.relative_to(ROOT).as_posix()}")
        for name, data in _shipped_data():
            _add_bytes(archive, f"{base}/{name}", data)
        _add_bytes(archive, f"{base}/PKG-INFO", _metadata(project).encode("utf-8"))
    return filename


def _add_bytes(archive: tarfile.TarFile, name: str, data: bytes) -> None:
    info = tarfile.TarInfo(name)
    info.size = len(data)
    info.mode = 0o644
    archive.addfile(info, io.BytesIO(data))
