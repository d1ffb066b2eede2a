"""The package against the C headers: result codes, enumerations, limits,
versions and the prototype of every function it binds."""
import ctypes
import re
import unittest
from pathlib import Path

import halvik
from halvik import _library, _texts

ROOT = Path(__file__).resolve().parents[2]
HEADERS = (ROOT / "include" / "halvik.h").read_text() + (ROOT / "include" / "halvik_session.h").read_text()
# No comment holds a declaration the parsing below should see.
CODE = re.sub(r"/\*.*?\*/", " ", HEADERS, flags=re.S)

C_TYPES = {
    "void": None,
    "int32_t": ctypes.c_int32,
    "int32_t*": ctypes.POINTER(ctypes.c_int32),
    "int16_t*": ctypes.POINTER(ctypes.c_int16),
    "double*": ctypes.POINTER(ctypes.c_double),
    "const char*": ctypes.c_char_p,
    "char*": ctypes.POINTER(ctypes.c_char),
    "halvik_session*": ctypes.c_void_p,
    "const halvik_session*": ctypes.c_void_p,
    "halvik_session**": ctypes.POINTER(ctypes.c_void_p),
    "intptr_t": ctypes.c_ssize_t,
    "halvik_trace_fn": _library.TRACE_FUNCTION,
    "halvik_progress_fn": _library.PROGRESS_FUNCTION,
    "void*": ctypes.c_void_p,
}


def define(name):
    return int(re.search(rf"#define {name} (\d+)", CODE).group(1))


def enum(tag, prefix):
    body = re.search(rf"enum {tag} \{{(.*?)\}};", CODE, re.S).group(1)
    return {name: int(value) for name, value in re.findall(rf"\b{prefix}(\w+) = (\d+)", body)}


def c_type(declaration, named=True):
    """The ctypes type of a result type, or of a parameter (its name dropped)."""
    text = re.sub(r"\s*\*", "*", " ".join(declaration.split()))
    return C_TYPES[text.rsplit(" ", 1)[0] if named else text]


def table_prototypes():
    """name: (result type, argument types) of every row of the export table."""
    table = (ROOT / "src" / "api" / "exports.inc").read_text()
    found = {}
    for name, result, parameters in re.findall(r"^HALVIK_(?:SESSION_)?EXPORT\(\d+, (\w+), (\w+), \(([^)]*)\)", table, re.M):
        arguments = [] if parameters.strip() == "void" else [c_type(p) for p in parameters.split(",")]
        found["halvik_" + name] = (c_type(result, named=False), arguments)
    return found


def prototypes():
    """name: (result type, argument types) of every function declared."""
    found = {}
    for result, name, parameters in re.findall(r"^HALVIK_API (\w+) HALVIK_CALL (\w+)\(([^)]*)\);", CODE, re.M):
        arguments = [] if parameters.strip() == "void" else [c_type(p) for p in parameters.split(",")]
        found[name] = (c_type(result, named=False), arguments)
    return found


class HeaderTest(unittest.TestCase):
    def test_result_codes_and_enumerations_match(self):
        cases = [
            (halvik.ResultCode, "halvik_result_code", "RC_"),
            (halvik.RunState, "halvik_run_state", "RS_"),
            (halvik.ScriptAction, "halvik_script_action", "SA_"),
            (halvik.EventSelector, "halvik_event_selector", "ES_"),
        ]
        for members, tag, prefix in cases:
            with self.subTest(tag):
                known = {m.name: int(m) for m in members if not (members is halvik.RunState and m < 0)}
                self.assertEqual(known, enum(tag, prefix))
        self.assertEqual(halvik.RunState.UNKNOWN, -1)  # "-1 when absent or unknown"

    def test_limits_and_versions_match(self):
        pyproject = (ROOT / "python" / "pyproject.toml").read_text()
        project = (ROOT / "CMakeLists.txt").read_text()
        release = (define("HALVIK_SESSION_VERSION_MAJOR"), define("HALVIK_SESSION_VERSION_MINOR"))
        self.assertEqual(_texts.RESPONSE_LIMIT, define("HALVIK_RESPONSE_LIMIT"))
        self.assertEqual(halvik.DEFAULT_TIMEOUT * 1000, define("HALVIK_SESSION_DEFAULT_TIMEOUT_MS"))
        self.assertEqual(_library.REQUIRED_MAJOR, define("HALVIK_VERSION_MAJOR"))
        self.assertEqual(halvik.library_version(), (define("HALVIK_VERSION_MAJOR"), define("HALVIK_VERSION_MINOR")))
        # The package needs the session interface of 1.4, which later
        # releases keep; it is released with the headers' release.
        self.assertLessEqual(_library.RELEASE, release)
        self.assertEqual(_library.RELEASE, (1, 5))  # non-blocking sessions and the trace hook
        self.assertEqual(halvik.__version__, re.search(r'^version = "(.*)"', pyproject, re.M).group(1))
        self.assertEqual(halvik.__version__, re.search(r"project\(halvik VERSION (\S+)", project).group(1))
        self.assertTrue(halvik.__version__.startswith("%d.%d." % release))

    def test_the_export_table_is_the_headers(self):
        self.assertEqual(table_prototypes(), prototypes())

    def test_every_bound_function_has_the_headers_prototype(self):
        declared = table_prototypes()
        for name, (result, arguments) in _library.PROTOTYPES.items():
            with self.subTest(name):
                self.assertIn(name, declared)
                self.assertEqual((result, arguments), declared[name])
        # Only two of the 32 exports are used: the rest share the process's one connection.
        self.assertEqual([n for n in _library.PROTOTYPES if not n.startswith("halvik_Session_")],
                         ["halvik_Get_FuncErrorMsg", "halvik_Get_Version"])


if __name__ == "__main__":
    unittest.main()
