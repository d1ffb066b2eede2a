"""Finding and loading the shared library, and the prototypes of its functions.

The library is searched for, in this order:

1. the ``HALVIK_LIBRARY`` environment variable: the library's file, or a
   directory holding it (when set, nothing else is tried);
2. the package's own directory (a library copied next to ``__init__.py``);
3. the system's library path (``libhalvik.so.1``, ``ctypes.util.find_library``).
"""
from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from pathlib import Path
from typing import Any, Dict, List, Optional, Tuple

from .errors import LibraryNotFoundError

ENVIRONMENT_VARIABLE = "HALVIK_LIBRARY"
# The version halvik_Get_Version reports: that of the 32 exports' interface.
REQUIRED_MAJOR = 1
# The first library release with every function the package uses.
RELEASE = (1, 5)

# Guards loading the library; the calls themselves run under each client's
# own lock, on its own session.
_LOAD_LOCK = threading.Lock()

if sys.platform == "win32":
    _FILE_NAMES = ["halvik.dll"]
elif sys.platform == "darwin":
    _FILE_NAMES = ["libhalvik.1.dylib", "libhalvik.dylib"]
else:
    _FILE_NAMES = ["libhalvik.so.1", "libhalvik.so"]

_i32 = ctypes.c_int32
_p32 = ctypes.POINTER(ctypes.c_int32)
_pd = ctypes.POINTER(ctypes.c_double)
_p16 = ctypes.POINTER(ctypes.c_int16)
_text = ctypes.c_char_p           # NUL-terminated argument text
_buffer = ctypes.POINTER(ctypes.c_char)  # host buffer the library writes
_session = ctypes.c_void_p        # halvik_session*, opaque
_psession = ctypes.POINTER(ctypes.c_void_p)
# halvik_progress_fn: blocks done, blocks in all, samples stored.
PROGRESS_FUNCTION = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32)
# halvik_trace_fn: the frame's bytes may hold NULs, so they come as a pointer.
TRACE_FUNCTION = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int32, ctypes.c_int64,
                                  ctypes.POINTER(ctypes.c_char), ctypes.c_int32)

# The functions the package calls. name: (result type, argument types)
PROTOTYPES: Dict[str, Tuple[Any, List[Any]]] = {
    "halvik_Get_FuncErrorMsg": (_i32, [_i32, _buffer, _i32, _p32]),
    "halvik_Get_Version": (None, [_p32, _p32]),
    "halvik_Session_Create": (_i32, [_psession]),
    "halvik_Session_Destroy": (None, [_session]),
    "halvik_Session_SetTimeoutMs": (_i32, [_session, _i32]),
    "halvik_Session_LastError": (_i32, [_session, _p32, _buffer, _i32, _p32]),
    "halvik_Session_Connect": (_i32, [_session, _text, _i32]),
    "halvik_Session_Disconnect": (None, [_session]),
    "halvik_Session_SendCmd": (_i32, [_session, _text, _i32]),
    "halvik_Session_WaitCmdResp": (_i32, [_session, _p32]),
    "halvik_Session_Get_RespLen": (_i32, [_session]),
    "halvik_Session_Get_Response": (_i32, [_session, _buffer, _i32, _p32]),
    "halvik_Session_Get_ERROR_Msg": (_i32, [_session, _buffer, _i32, _p32]),
    "halvik_Session_Get_WARNING_Msg": (_i32, [_session, _buffer, _i32, _p32]),
    "halvik_Session_GET_DEVICES": (_i32, [_session, _p32]),
    "halvik_Session_Get_DeviceInfo": (_i32, [_session, _i32, _p32, _buffer, _i32, _p32]),
    "halvik_Session_GET_LOG": (_i32, [_session, _text, _p32]),
    "halvik_Session_Get_LogInfo": (_i32, [_session, _i32, _buffer, _i32, _p32, _p32]),
    "halvik_Session_Get_LogContents": (_i32, [_session, _i32, _buffer, _i32, _p32]),
    "halvik_Session_GET_STATUS": (_i32, [_session, _p32, _p32]),
    "halvik_Session_RESET": (_i32, [_session]),
    "halvik_Session_EXIT": (_i32, [_session]),
    "halvik_Session_DO": (_i32, [_session, _text]),
    "halvik_Session_FILE_OPEN": (_i32, [_session, _text]),
    "halvik_Session_SCRIPT_Ctrl": (_i32, [_session, _i32]),
    "halvik_Session_SCRIPT_SOURCE": (_i32, [_session, _text]),
    "halvik_Session_DEV_GET_EVENT": (_i32, [_session, _i32, _i32, _p32, _p32, _buffer, _i32, _p32]),
    "halvik_Session_Get_EventTime": (_i32, [_session, _p32, _p32, _p32, _p32, _p32, _p32, _pd]),
    "halvik_Session_Get_EventWaveInfo": (_i32, [_session, _p32, _p32]),
    "halvik_Session_Get_EventNumFields": (_i32, [_session, _p32]),
    "halvik_Session_Get_EventFieldName": (_i32, [_session, _i32, _buffer, _i32, _p32]),
    "halvik_Session_Get_EventFieldValue": (_i32, [_session, _text, _buffer, _i32, _p32]),
    "halvik_Session_DEV_GET_WAVEINFO": (_i32, [_session, _i32, _i32, _pd, _p32, _pd, _pd, _p32, _p32, _p32]),
    "halvik_Session_DEV_GET_WAVEBLOCK": (_i32, [_session, _i32, _i32, _i32, _p16, _i32, _p32]),
    "halvik_Session_DEV_GET_WAVEBLOCK32": (_i32, [_session, _i32, _i32, _i32, _p32, _i32, _p32]),
    "halvik_Session_Get_WaveformData": (_i32, [_session, _i32, _i32, _p16, _i32, _p32]),
    "halvik_Session_Get_WaveformData32": (_i32, [_session, _i32, _i32, _p32, _i32, _p32]),
    "halvik_Session_SetNonBlocking": (_i32, [_session, _i32]),
    "halvik_Session_Socket": (ctypes.c_ssize_t, [_session]),
    "halvik_Session_Wants": (_i32, [_session, _p32, _p32]),
    "halvik_Session_SetCallLimitMs": (_i32, [_session, _i32]),
    "halvik_Session_SetTrace": (_i32, [_session, TRACE_FUNCTION, ctypes.c_void_p]),
    "halvik_Session_SetProgress": (_i32, [_session, PROGRESS_FUNCTION, ctypes.c_void_p]),
    "halvik_Session_SetTraceStates": (_i32, [_session, _i32]),
}

_loaded: Optional[ctypes.CDLL] = None
_loaded_path: Optional[str] = None


def _candidates() -> List[str]:
    """Paths or names to try, best first; only the setting when it is set."""
    setting = os.environ.get(ENVIRONMENT_VARIABLE)
    if setting:
        if os.path.isdir(setting):
            return [os.path.join(setting, name) for name in _FILE_NAMES]
        return [setting]
    here = Path(__file__).resolve().parent
    names = [str(here / name) for name in _FILE_NAMES if (here / name).exists()]
    names += _FILE_NAMES
    found = ctypes.util.find_library("halvik")
    if found:
        names.append(found)
    return names


def _declare(library: ctypes.CDLL, path: str) -> None:
    """Gives each function its prototype; refuses a library that lacks one."""
    if not hasattr(library, "halvik_Get_Version"):
        raise LibraryNotFoundError(f"{path} is no halvik library: it lacks halvik_Get_Version")
    version = _version(library)
    for name, (restype, argtypes) in PROTOTYPES.items():
        try:
            function = getattr(library, name)
        except AttributeError:
            raise LibraryNotFoundError(
                f"{path} is halvik {version} without {name}; this package needs release "
                f"{RELEASE[0]}.{RELEASE[1]} or later, which has the session interface") from None
        function.restype = restype
        function.argtypes = argtypes
    if not version.startswith(f"{REQUIRED_MAJOR}."):
        raise LibraryNotFoundError(f"{path} is halvik {version}; this package needs {REQUIRED_MAJOR}.x")


def _version(library: ctypes.CDLL) -> str:
    major, minor = ctypes.c_int32(), ctypes.c_int32()
    function = library.halvik_Get_Version
    function.restype, function.argtypes = PROTOTYPES["halvik_Get_Version"]
    function(ctypes.byref(major), ctypes.byref(minor))
    return f"{major.value}.{minor.value}"


def _open(candidates: List[str]) -> ctypes.CDLL:
    failures = []
    for candidate in candidates:
        try:
            library = ctypes.CDLL(candidate)
        except OSError as error:
            failures.append(f"  {candidate}: {error}")
            continue
        _declare(library, candidate)
        global _loaded_path
        _loaded_path = getattr(library, "_name", candidate)
        return library
    setting = os.environ.get(ENVIRONMENT_VARIABLE)
    advice = (f"{ENVIRONMENT_VARIABLE} is set to {setting!r}; point it at libhalvik's file"
              if setting else
              f"set {ENVIRONMENT_VARIABLE} to the library's path, copy the library into "
              f"{Path(__file__).resolve().parent}, or install it on the system's library path")
    raise LibraryNotFoundError("the halvik shared library was not found (" + advice + "). Tried:\n"
                               + "\n".join(failures))


def library() -> ctypes.CDLL:
    """The loaded library, loading it on first use."""
    global _loaded
    with _LOAD_LOCK:
        if _loaded is None:
            _loaded = _open(_candidates())
        return _loaded


def library_path() -> str:
    """The path or name the library was loaded from (loading it if needed)."""
    library()
    assert _loaded_path is not None
    return _loaded_path
