#!/usr/bin/env python3
"""Checks that every source file includes only its own layer and the ones
below it: app -> ui -> data -> platform's public headers. The application
reaches the database only through data/, and ODBC's own headers stay in
platform/. Includes are flat names, so a header is known by its file name.

    layers_test.py SOURCE-ROOT
"""
import pathlib
import re
import sys

ALLOWED = {
    "app": {"app", "ui", "data"},
    "ui": {"ui", "data", "platform/include"},
    "data": {"data", "platform/include"},
    "platform": {"platform", "platform/include"},
}
ODBC_HEADERS = {"sql.h", "sqlext.h", "sqltypes.h", "sqlucode.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.M)


def layer_of(path, root):
    rel = path.relative_to(root).as_posix()
    if rel.startswith("platform/include/"):
        return "platform/include"
    return rel.split("/", 1)[0]


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    files = [p for layer in ALLOWED for p in (root / layer).rglob("*") if p.suffix in (".h", ".cpp")]
    owner = {}
    for p in files:
        owner.setdefault(p.name, set()).add(layer_of(p, root))
    faults = []
    for p in sorted(files):
        layer = layer_of(p, root)
        allowed = ALLOWED["platform" if layer == "platform/include" else layer]
        for kind, name in INCLUDE.findall(p.read_text(encoding="utf-8")):
            base = pathlib.PurePosixPath(name).name
            if kind == "<":
                if base in ODBC_HEADERS and layer not in ("platform", "platform/include"):
                    faults.append(f"{p.relative_to(root)}: includes ODBC's <{name}>")
                continue
            found = owner.get(base)
            if found is None:
                faults.append(f"{p.relative_to(root)}: includes \"{name}\", which is no header of ours")
            elif not found & allowed:
                faults.append(f"{p.relative_to(root)}: includes \"{name}\" from {'/'.join(sorted(found))}/, "
                              f"which {layer}/ may not use")
    for f in faults:
        print(f)
    print(f"{len(files)} files checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
