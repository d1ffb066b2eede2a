"""The bindings' declarations against the C headers and the export table
(src/api/exports.inc): every function of halvik.h and halvik_session.h
declared once in each binding, none more, with its arguments in order and
of the matching kind, the C calling convention, and the ordinal of the
export table in its comment; and each callback type of the headers as a
type of the binding with the C calling convention and matching arguments.

A wrong declaration links and loads all the same and fails only when the
call is made (or corrupts the stack), so the behaviour tests, which call
most functions but not all, do not catch every one.
"""
import os
import re
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def read(*path):
    with open(os.path.join(ROOT, *path), encoding="utf-8") as file:
        return file.read()


def c_kinds(arguments):
    """The argument types of a C parameter list, names dropped."""
    kinds = []
    for argument in arguments.split(","):
        argument = " ".join(argument.split())
        if argument in ("", "void"):
            continue
        const = argument.startswith("const ")
        kind = re.sub(r"^const ", "", argument)
        kind = re.sub(r"\s*\w+$", "", kind).replace(" ", "")
        kinds.append(("const " if const else "") + kind)
    return kinds


def c_headers():
    return [re.sub(r"/\*.*?\*/", "", read("include", header), flags=re.S)
            for header in ("halvik.h", "halvik_session.h")]


def c_functions():
    """name -> (result type, [argument types]) from the two headers."""
    functions = {}
    for text in c_headers():
        for result, name, arguments in re.findall(r"HALVIK_API\s+(\w+)\s+HALVIK_CALL\s+(\w+)\(([^)]*)\);", text):
            functions[name] = (result, c_kinds(arguments))
    return functions


def c_callbacks():
    """The function pointer types: name -> (result type, [argument types])."""
    callbacks = {}
    for text in c_headers():
        pattern = r"typedef\s+(\w+)\s*\(\s*HALVIK_CALL\s*\*\s*(\w+)\s*\)\s*\(([^)]*)\);"
        for result, name, arguments in re.findall(pattern, text):
            callbacks[name] = (result, c_kinds(arguments))
    return callbacks


def ordinals():
    table = read("src", "api", "exports.inc")
    return {"halvik_" + name: int(number)
            for number, name in re.findall(r"^HALVIK_(?:SESSION_)?EXPORT\((\d+), (\w+),", table, re.M)}


# What each C argument may be declared as, in each binding. int32_t* is an
# out-value, or an array where it holds samples.
CSHARP_KINDS = {
    "int32_t": {"int"},
    "int32_t*": {"out int", "[In, Out] int[]"},
    "int16_t*": {"[In, Out] short[]"},
    "double*": {"out double"},
    "const char*": {"byte[]"},
    "char*": {"[In, Out] byte[]"},
    "halvik_session*": {"SessionHandle", "IntPtr"},
    "const halvik_session*": {"SessionHandle"},
    "halvik_session**": {"out SessionHandle"},
    "halvik_trace_fn": {"TraceCallback"},
    "halvik_progress_fn": {"ProgressCallback"},
    "void*": {"IntPtr"},
}
CSHARP_RESULTS = {"int32_t": "int", "void": "void", "intptr_t": "IntPtr"}
# A callback's arguments: its bytes come as a pointer, since they may hold NULs.
CSHARP_CALLBACK_KINDS = {"void*": "IntPtr", "int32_t": "int", "int64_t": "long", "const char*": "IntPtr"}

PASCAL_KINDS = {
    "int32_t": {"Int32"},
    "int32_t*": {"out Int32", "PHalvikInt32"},
    "int16_t*": {"PHalvikInt16"},
    "double*": {"out Double"},
    "const char*": {"PAnsiChar"},
    "char*": {"PAnsiChar"},
    "halvik_session*": {"PHalvikSession"},
    "const halvik_session*": {"PHalvikSession"},
    "halvik_session**": {"out PHalvikSession"},
    "halvik_trace_fn": {"THalvikTraceProc"},
    "halvik_progress_fn": {"THalvikProgressProc"},
    "void*": {"Pointer"},
}
PASCAL_RESULTS = {"int32_t": "Int32", "void": None, "intptr_t": "PtrInt"}
PASCAL_CALLBACK_KINDS = {"void*": "Pointer", "int32_t": "Int32", "int64_t": "Int64", "const char*": "PAnsiChar"}


def csharp_declarations():
    """name -> (attribute, ordinal, result, [argument kinds])"""
    text = read("bindings", "dotnet", "Halvik.cs")
    found = {}
    pattern = (r"\[DllImport\(([^)]*)\)\]\s*(?://\s*ordinal\s+(\d+))?\s*"
               r"public static extern (\w+) (\w+)\(([^)]*)\);")
    for attribute, ordinal, result, name, arguments in re.findall(pattern, text):
        kinds = []
        for argument in arguments.split(","):
            argument = " ".join(argument.split())
            if not argument:
                continue
            kinds.append(argument.rsplit(" ", 1)[0])
        # "[In, Out] byte[] buffer" was split at the comma inside the attribute.
        merged = []
        for kind in kinds:
            if merged and merged[-1] == "[In":
                merged[-1] = "[In, " + kind
            else:
                merged.append(kind)
        found.setdefault(name, []).append((attribute, int(ordinal) if ordinal else None, result, merged))
    return found


def csharp_delegates():
    """name -> (attribute, result, [argument kinds]) of the delegate types."""
    text = read("bindings", "dotnet", "Halvik.cs")
    pattern = r"\[UnmanagedFunctionPointer\(([^)]*)\)\]\s*public delegate (\w+) (\w+)\(([^)]*)\);"
    return {name: (attribute, result, [" ".join(a.split()).rsplit(" ", 1)[0] for a in arguments.split(",")])
            for attribute, result, name, arguments in re.findall(pattern, text)}


def pascal_procedure_types():
    """name -> (keyword, [argument kinds], convention) of the procedure types."""
    text = read("bindings", "pascal", "halvik.pas")
    found = {}
    for name, keyword, arguments, convention in re.findall(
            r"^\s*(\w+) = (procedure|function)\(([^)]*)\)\s*;\s*(\w+);", text, re.M):
        kinds = []
        for group in arguments.split(";"):
            names, kind = " ".join(group.split()).rsplit(":", 1)
            kinds += [kind.strip()] * len(names.split(","))
        found[name] = (keyword, kinds, convention)
    return found


def pascal_declarations():
    """name -> (imported name, ordinal, result, [argument kinds])"""
    text = read("bindings", "pascal", "halvik.pas")
    found = {}
    pattern = (r"^(function|procedure) (\w+)(?:\(([^)]*)\))?(?:\s*:\s*(\w+))?;\s*(\w+);\s*"
               r"external HalvikLibrary name '(\w+)';\s*\{\s*ordinal (\d+)\s*\}")
    for keyword, name, arguments, result, convention, imported, ordinal in re.findall(pattern, text, re.M):
        kinds = []
        for group in arguments.split(";"):
            group = " ".join(group.split())
            if not group:
                continue
            names, kind = group.rsplit(":", 1)
            modifier = names.split()[0] if names.split()[0] in ("out", "var", "const") else ""
            count = len(names.replace(modifier, "", 1).split(","))
            kinds += [(modifier + " " + kind.strip()).strip()] * count
        found.setdefault(name, []).append((convention, imported, int(ordinal), keyword, result or None, kinds))
    return found


class Declarations(unittest.TestCase):
    functions = c_functions()
    ordinal = ordinals()

    callbacks = c_callbacks()

    def test_the_headers_were_read_whole(self):
        # Every ordinal from 1 to the last one has its function in a header.
        self.assertEqual(sorted(self.ordinal.values()), list(range(1, len(self.ordinal) + 1)))
        self.assertEqual(set(self.functions), set(self.ordinal))
        self.assertEqual(set(self.callbacks), {"halvik_trace_fn", "halvik_progress_fn"})

    def test_csharp_callbacks(self):
        delegates = csharp_delegates()
        for name, (result, arguments) in self.callbacks.items():
            with self.subTest(name=name):
                (delegate,) = CSHARP_KINDS[name]
                attribute, declared_result, kinds = delegates[delegate]
                # Without it the delegate is StdCall on 32-bit Windows.
                self.assertEqual(attribute, "CallingConvention.Cdecl")
                self.assertEqual(declared_result, CSHARP_RESULTS[result])
                self.assertEqual(kinds, [CSHARP_CALLBACK_KINDS[kind] for kind in arguments])

    def test_pascal_callbacks(self):
        types = pascal_procedure_types()
        for name, (result, arguments) in self.callbacks.items():
            with self.subTest(name=name):
                (procedure,) = PASCAL_KINDS[name]
                keyword, kinds, convention = types[procedure]
                self.assertEqual((keyword, convention), ("procedure" if result == "void" else "function", "cdecl"))
                self.assertEqual(kinds, [PASCAL_CALLBACK_KINDS[kind] for kind in arguments])

    def test_csharp(self):
        declared = csharp_declarations()
        self.assertEqual(set(declared), set(self.functions))
        for name, (result, arguments) in self.functions.items():
            with self.subTest(name=name):
                self.assertEqual(len(declared[name]), 1, "declared more than once")
                attribute, ordinal, declared_result, kinds = declared[name][0]
                self.assertEqual(attribute, "Library, CallingConvention = CallingConvention.Cdecl")
                self.assertEqual(ordinal, self.ordinal[name])
                self.assertEqual(declared_result, CSHARP_RESULTS[result])
                self.assertEqual(len(kinds), len(arguments), kinds)
                for position, (c_kind, kind) in enumerate(zip(arguments, kinds)):
                    self.assertIn(kind, CSHARP_KINDS[c_kind], f"argument {position + 1}")

    def test_pascal(self):
        declared = pascal_declarations()
        self.assertEqual(set(declared), set(self.functions))
        for name, (result, arguments) in self.functions.items():
            with self.subTest(name=name):
                self.assertEqual(len(declared[name]), 1, "declared more than once")
                convention, imported, ordinal, keyword, declared_result, kinds = declared[name][0]
                self.assertEqual((convention, imported, ordinal), ("cdecl", name, self.ordinal[name]))
                self.assertEqual(keyword, "procedure" if result == "void" else "function")
                self.assertEqual(declared_result, PASCAL_RESULTS[result])
                self.assertEqual(len(kinds), len(arguments), kinds)
                for position, (c_kind, kind) in enumerate(zip(arguments, kinds)):
                    self.assertIn(kind, PASCAL_KINDS[c_kind], f"argument {position + 1}")


if __name__ == "__main__":
    unittest.main()
