#!/usr/bin/env python3
"""Checks that every source file includes only its own layer and the ones
below it: app -> ui -> data -> the public headers of platform/'s libraries
(odbc -> foundation; inputmethod -> foundation; ibus -> inputmethod). The
window uses the foundation and the input-method service but never the ODBC
binding nor the IBus service behind it (only the program's entry picks
that): the application reaches the database only through data/, and ODBC's
own headers stay in platform/odbc/'s private files. Includes are flat
names, so a header is known by its file name.

    layers_test.py SOURCE-ROOT
"""
import pathlib
import re
import sys

# What each folder may include. A library's include/ holds the headers the
# layers above may use; a file in include/ is held to its library's rule.
FOUNDATION = "platform/foundation/include"
ALLOWED = {
    "app": {"app", "ui", "data", "platform/ibus/include"},
    "ui": {"ui", "data", FOUNDATION, "platform/inputmethod/include"},
    "data": {"data", "platform/odbc/include", FOUNDATION},
    "platform/odbc": {"platform/odbc", "platform/odbc/include", FOUNDATION},
    "platform/inputmethod": {"platform/inputmethod", "platform/inputmethod/include", FOUNDATION},
    "platform/ibus": {"platform/ibus", "platform/ibus/include", "platform/inputmethod/include", FOUNDATION},
    "platform/foundation": {"platform/foundation", FOUNDATION},
}
PUBLIC = {"platform/odbc/include", "platform/inputmethod/include", "platform/ibus/include", FOUNDATION}
# Only platform/odbc/'s private files may include these.
ODBC_HEADERS = {"sql.h", "sqlext.h", "sqltypes.h", "sqlucode.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.M)


def layer_of(path, root):
    rel = path.relative_to(root).as_posix()
    # The deepest folder with a rule of its own.
    for folder in sorted(ALLOWED.keys() | PUBLIC, key=len, reverse=True):
        if rel.startswith(folder + "/"):
            return folder
    return rel.split("/", 1)[0]


def library_of(layer):
    return layer.removesuffix("/include")


def binding_seen_by_window(files, root, owner):
    """ui/ may include data/'s headers but must not reach the ODBC binding's
    public headers through them: the window knows the dataset, not the
    recordset behind it."""
    by_name = {}
    for p in files:
        if p.suffix == ".h":
            by_name.setdefault(p.name, []).append(p)
    includes = {}

    def included(p):
        if p not in includes:
            includes[p] = [pathlib.PurePosixPath(name).name
                           for kind, name in INCLUDE.findall(p.read_text(encoding="utf-8")) if kind == '"']
        return includes[p]

    faults = []
    for p in sorted(files):
        if layer_of(p, root) != "ui":
            continue
        seen, chain = set(), {}
        todo = [(base, base) for base in included(p)]
        while todo:
            base, via = todo.pop()
            if base in seen:
                continue
            seen.add(base)
            if "platform/odbc/include" in owner.get(base, set()):
                faults.append(f"{p.relative_to(root)}: sees the ODBC binding's \"{base}\" through {via}")
                continue
            for header in by_name.get(base, []):
                if layer_of(header, root) == "data":
                    todo += [(b, f"{via} > {b}") for b in included(header)]
    return faults


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    tops = sorted({layer.split("/", 1)[0] for layer in ALLOWED})
    files = [p for top in tops for p in (root / top).rglob("*") if p.suffix in (".h", ".cpp")]
    owner = {}
    for p in files:
        owner.setdefault(p.name, set()).add(layer_of(p, root))
    faults = []
    for p in sorted(files):
        layer = layer_of(p, root)
        allowed = ALLOWED.get(library_of(layer))
        if allowed is None:
            faults.append(f"{p.relative_to(root)}: lies in platform/ but in none of its libraries")
            continue
        for kind, name in INCLUDE.findall(p.read_text(encoding="utf-8")):
            base = pathlib.PurePosixPath(name).name
            if kind == "<":
                if base in ODBC_HEADERS and layer != "platform/odbc":
                    faults.append(f"{p.relative_to(root)}: includes ODBC's <{name}>")
                continue
            found = owner.get(base)
            if found is None:
                faults.append(f"{p.relative_to(root)}: includes \"{name}\", which is no header of ours")
            elif not found & allowed:
                faults.append(f"{p.relative_to(root)}: includes \"{name}\" from {'/'.join(sorted(found))}/, "
                              f"which {layer}/ may not use")
    faults += binding_seen_by_window(files, root, owner)
    for f in faults:
        print(f)
    print(f"{len(files)} files checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
