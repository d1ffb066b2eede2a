"""mypy over the package, the Python examples of the READMEs and the
waveform's overloads (waveform_types.py), with the package's own settings
(python/pyproject.toml). Skipped where mypy is not installed (Debian:
mypy)."""
import ast
import builtins
import os
import re
import subprocess
import sys
import tempfile
import unittest

from deadlines import scaled

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
READMES = [os.path.join(ROOT, "README.md"), os.path.join(ROOT, "python", "README.md")]
# What the examples' fragments take as given: a connected client and a port.
GIVEN = {"server": "halvik.Client", "port": "int"}
# The modules every block may use without importing them.
PREAMBLE = ["typing", "halvik"]

try:
    import mypy  # noqa: F401  (only whether it is there)
except ImportError:
    mypy = None


def examples(path):
    """The fenced Python blocks of a Markdown file."""
    with open(path, encoding="utf-8") as file:
        return re.findall(r"^```python\n(.*?)^```", file.read(), re.S | re.M)


def free_names(code):
    """The names a block uses without making them itself."""
    tree = ast.parse(code)
    used, bound = set(), set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Name):
            (used if isinstance(node.ctx, ast.Load) else bound).add(node.id)
        elif isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            bound.add(node.name)
        elif isinstance(node, ast.arg):
            bound.add(node.arg)
        elif isinstance(node, (ast.Import, ast.ImportFrom)):
            bound.update((alias.asname or alias.name).split(".")[0] for alias in node.names)
    return sorted(used - bound - set(dir(builtins)) - set(PREAMBLE))


def module_of(code):
    """A block as a module: the names it takes as given declared first."""
    given = [f"{name}: {GIVEN.get(name, 'typing.Any')}" for name in free_names(code)]
    return "\n".join([*(f"import {name}" for name in PREAMBLE), "import halvik.aio", *given, code])


@unittest.skipIf(mypy is None, "mypy is not installed")
class TypesTest(unittest.TestCase):
    def test_the_package_its_examples_and_the_waveform_overloads_check(self):
        with tempfile.TemporaryDirectory() as folder:
            files = []
            for readme in READMES:
                for n, code in enumerate(examples(readme), 1):
                    name = os.path.join(folder, f"{os.path.basename(os.path.dirname(readme)) or 'root'}_{n}.py")
                    with open(name, "w", encoding="utf-8") as file:
                        file.write(module_of(code))
                    files.append(name)
            self.assertGreater(len(files), 5)
            cache = os.environ.get("MYPY_CACHE_DIR", os.path.join(folder, "cache"))
            run = subprocess.run(
                [sys.executable, "-m", "mypy", "--config-file", os.path.join(ROOT, "python", "pyproject.toml"),
                 "--cache-dir", cache, "--no-error-summary", os.path.join(ROOT, "python", "halvik"),
                 os.path.join(os.path.dirname(os.path.abspath(__file__)), "waveform_types.py"), *files],
                capture_output=True, text=True, timeout=scaled(300),
                env=dict(os.environ, MYPYPATH=os.path.join(ROOT, "python")))
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)


if __name__ == "__main__":
    unittest.main()
