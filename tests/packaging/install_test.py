#!/usr/bin/env python3
"""The README's way from a checkout to an installed program and back:
scripts/demo's build step, `cmake --install … --strip` into a scratch root
that already holds some folders and a file of its own, the installed program
run, a package made from the same build, and the README's uninstall
command, which must leave the root as it was.

    install_test.py SOURCE-DIR BUILD-DIR

The build step runs on BUILD-DIR (the suite's own), after the generated
files that only the install needs are removed from it: the demo builds only
the program's target, and that alone must make them again.

Exit codes: 0 passed, 1 failed.
"""

import glob
import os
import subprocess
import sys
import tempfile


class Failure(Exception):
    pass


def run(args, **kwargs):
    proc = subprocess.run(args, capture_output=True, text=True, check=False, **kwargs)
    if proc.returncode != 0:
        raise Failure(f"{' '.join(args)} failed with {proc.returncode}:\n{proc.stdout}{proc.stderr}")
    return proc.stdout


def files_under(root):
    return sorted(os.path.relpath(os.path.join(folder, name), root)
                  for folder, _, names in os.walk(root) for name in names)


def tree_under(root):
    """Every folder and file below root, folders with a trailing slash."""
    entries = []
    for folder, folders, names in os.walk(root):
        entries += [os.path.relpath(os.path.join(folder, name), root) + "/" for name in folders]
        entries += [os.path.relpath(os.path.join(folder, name), root) for name in names]
    return sorted(entries)


def section_names(binary):
    out = run(["readelf", "-S", "-W", binary], timeout=60)
    return {line.split("]", 1)[1].split()[0] for line in out.splitlines()
            if line.strip().startswith("[") and "]" in line and line.split("]", 1)[1].split()}


def check(source, build):
    # What a clean build has not made yet: the compressed manual page and
    # change log are made by build rules of their own.
    for path in glob.glob(os.path.join(build, "packaging", "*.gz")):
        os.remove(path)

    run([os.path.join(source, "scripts", "demo"), "--build-only"],
        env={**os.environ, "TB_BUILD_DIR": build}, timeout=1800)
    print("scripts/demo --build-only: built")

    with tempfile.TemporaryDirectory(prefix="tb-install-") as root:
        prefix = "/usr/local"
        # What a Debian system has before: /usr/local/share/man/man1 exists
        # empty, and another program's desktop entry may be there. The
        # uninstall must leave both.
        os.makedirs(os.path.join(root, "usr/local/share/man/man1"))
        os.makedirs(os.path.join(root, "usr/local/share/applications"))
        with open(os.path.join(root, "usr/local/share/applications/other.desktop"), "w", encoding="utf-8") as f:
            f.write("[Desktop Entry]\n")
        before = tree_under(root)
        env = {**os.environ, "DESTDIR": root}
        # Installed twice, as over an earlier version: the second install
        # finds the first one's folders and must still know them as its own.
        for _ in range(2):
            run(["cmake", "--install", build, "--prefix", prefix, "--strip"], env=env, timeout=300)
        installed = [p for p in files_under(root) if p not in before]
        print("installed:\n  " + "\n  ".join(installed))
        for needed in ("usr/local/bin/tablebrowser", "usr/local/share/man/man1/tablebrowser.1.gz",
                       "usr/local/share/applications/tablebrowser.desktop",
                       "usr/local/share/doc/tablebrowser/copyright"):
            if needed not in installed:
                raise Failure(f"{needed} was not installed")

        binary = os.path.join(root, "usr/local/bin/tablebrowser")
        sections = section_names(binary)
        unstripped = sorted(n for n in sections if n == ".symtab" or n.startswith(".debug"))
        if unstripped or ".text" not in sections:
            raise Failure(f"the installed program is not stripped: it has {unstripped or sorted(sections)}")
        print(f"installed program: {os.path.getsize(binary)} bytes, stripped")
        run_env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        version = run([binary, "--version"], env=run_env, timeout=30)
        if not version.startswith("tablebrowser "):
            raise Failure(f"--version printed {version!r}")
        page = run(["man", "-l", os.path.join(root, "usr/local/share/man/man1/tablebrowser.1.gz")],
                   env={**os.environ, "MANWIDTH": "80", "MAN_KEEP_FORMATTING": ""}, timeout=60)
        if "tablebrowser" not in page:
            raise Failure("the installed manual page does not render")
        print(f"ran: {version.strip()}; man page renders")

        # The manifest names the files as installed, without the scratch
        # root in front.
        manifest = os.path.join(build, "install_manifest.txt")
        with open(manifest, encoding="utf-8") as f:
            listed = [p for p in f.read().split("\n") if p]
        if sorted(p.lstrip("/") for p in listed) != sorted(installed):
            raise Failure(f"{manifest} lists {listed}, not exactly the installed files")

        # A package made in between (the README's other way) installs the
        # build again into a staging folder of its own and rewrites CMake's
        # manifest; the uninstall must still know what this install made.
        with tempfile.TemporaryDirectory(prefix="tb-cpack-") as staging:
            run(["cpack", "--config", os.path.join(build, "CPackConfig.cmake"), "-G", "TGZ", "-B", staging],
                timeout=300)

        # The README's uninstall.
        run(["cmake", "-P", os.path.join(build, "uninstall.cmake")], timeout=60)
        after = tree_under(root)
        if after != before:
            left = sorted(set(after) - set(before))
            gone = sorted(set(before) - set(after))
            raise Failure(f"the uninstall left {left} and removed {gone}")
        print("uninstalled: nothing left, the folders and the file that were there before kept")


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 1
    try:
        check(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
    except (Failure, subprocess.TimeoutExpired, OSError) as e:
        print(f"FAILED: {e}", flush=True)
        return 1
    print("PASSED", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
