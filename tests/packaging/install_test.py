#!/usr/bin/env python3
"""The README's way from a checkout to an installed program and back:
scripts/demo's build step, `cmake --install` into a scratch root, the
installed program run, and the README's uninstall command.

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
        run(["cmake", "--install", build, "--prefix", prefix], env={**os.environ, "DESTDIR": root}, timeout=300)
        installed = files_under(root)
        print("installed:\n  " + "\n  ".join(installed))
        for needed in ("usr/local/bin/tablebrowser", "usr/local/share/man/man1/tablebrowser.1.gz",
                       "usr/local/share/applications/tablebrowser.desktop",
                       "usr/local/share/doc/tablebrowser/copyright"):
            if needed not in installed:
                raise Failure(f"{needed} was not installed")

        binary = os.path.join(root, "usr/local/bin/tablebrowser")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        version = run([binary, "--version"], env=env, timeout=30)
        if not version.startswith("tablebrowser "):
            raise Failure(f"--version printed {version!r}")
        page = run(["man", "-l", os.path.join(root, "usr/local/share/man/man1/tablebrowser.1.gz")],
                   env={**os.environ, "MANWIDTH": "80", "MAN_KEEP_FORMATTING": ""}, timeout=60)
        if "tablebrowser" not in page:
            raise Failure("the installed manual page does not render")
        print(f"ran: {version.strip()}; man page renders")

        # The README's uninstall: every file CMake listed, removed. The list
        # names the files as installed, without the scratch root in front.
        manifest = os.path.join(build, "install_manifest.txt")
        with open(manifest, encoding="utf-8") as f:
            listed = [p for p in f.read().split("\n") if p]
        if sorted(p.lstrip("/") for p in listed) != installed:
            raise Failure(f"{manifest} lists {listed}, not exactly the installed files")
        subprocess.run(["xargs", "-d", "\n", "rm", "-f"], input="".join(root + p + "\n" for p in listed),
                       text=True, check=True, timeout=60)
        left = files_under(root)
        if left:
            raise Failure(f"left after uninstalling: {left}")
        print("uninstalled: no file left")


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
