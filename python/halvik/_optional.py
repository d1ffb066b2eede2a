"""The packages the waveform's conversions use when they are installed:
numpy, pandas, xarray and h5py. None of them is needed otherwise."""
from __future__ import annotations

import importlib
from typing import Any

# Where each comes from: the Debian package, and pip's name.
_SOURCES = {"numpy": ("python3-numpy", "numpy"), "pandas": ("python3-pandas", "pandas"),
            "xarray": ("python3-xarray", "xarray"), "h5py": ("python3-h5py", "h5py")}


def module(name: str, what: str) -> Any:
    """The module, imported; else an ImportError that says what needs it
    and how to install it."""
    try:
        return importlib.import_module(name)
    except ImportError as error:
        debian, pip = _SOURCES.get(name, (f"python3-{name}", name))
        raise ImportError(f"{what} needs {name}, which is not installed (Debian: apt install {debian}; "
                          f"pip: pip install {pip})", name=name) from error


def version() -> str:
    """The package's version, as the files it writes name it."""
    from . import __version__
    return __version__
