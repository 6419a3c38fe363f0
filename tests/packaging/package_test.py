#!/usr/bin/env python3
"""Builds the Debian package, checks it with lintian, unpacks it into a
scratch root and checks what a desktop needs from it: the binary (which
answers --version), the desktop entry, the icons in every size, the
AppStream metainfo and the manual page, each validated by the tool the
desktop itself would use, and the copyright notice and change log every
Debian package carries.

    package_test.py BUILD-DIR

Exit codes: 0 passed, 1 failed.
"""

import gzip
import os
import struct
import subprocess
import sys
import tempfile

ICON_SIZES = (32, 48, 64, 128, 256)


class Failure(Exception):
    pass


def run(args, **kwargs):
    proc = subprocess.run(args, capture_output=True, text=True, check=False, **kwargs)
    if proc.returncode != 0:
        raise Failure(f"{' '.join(args)} failed with {proc.returncode}:\n{proc.stdout}{proc.stderr}")
    return proc.stdout


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        raise Failure(f"{path} is not a PNG file")
    return struct.unpack(">II", head[16:24])


def control_field(deb, field):
    return run(["dpkg-deb", "--field", deb, field]).strip()


# Tags for packages uploaded to Debian itself, which this one is not: its
# first entry has no request-for-packaging bug to close.
LINTIAN_NOT_FOR_US = {"initial-upload-closes-no-bugs"}


def lint(deb):
    """lintian's errors and warnings on the package; none may remain."""
    proc = subprocess.run(["lintian", "--no-tag-display-limit", "--display-level", ">=warning", deb],
                          capture_output=True, text=True, check=False, timeout=600)
    findings = [line for line in proc.stdout.splitlines()
                if line[:2] in ("E:", "W:") and line.split()[2] not in LINTIAN_NOT_FOR_US]
    print("lintian:" + ("".join(f"\n  {line}" for line in proc.stdout.splitlines()) or " nothing to say"))
    if proc.returncode not in (0, 1) or proc.stderr.strip() and not proc.stdout:
        raise Failure(f"lintian failed with {proc.returncode}: {proc.stderr}")
    if findings:
        raise Failure("lintian reports:\n" + "\n".join(findings))


def check(build):
    with tempfile.TemporaryDirectory(prefix="tb-package-") as tmp:
        out = os.path.join(tmp, "out")
        run(["cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out],
            cwd=build, timeout=600)
        debs = [f for f in os.listdir(out) if f.endswith(".deb")]
        if len(debs) != 1:
            raise Failure(f"expected one .deb in {out}, found {os.listdir(out)}")
        deb = os.path.join(out, debs[0])
        print(f"package: {debs[0]}")

        depends = control_field(deb, "Depends")
        recommends = control_field(deb, "Recommends")
        print(f"Depends: {depends}\nRecommends: {recommends}")
        names = {alt.split()[0] for dep in depends.split(",") for alt in dep.split("|")}
        for needed in ("libqt6widgets6", "libqt6gui6", "libqt6core6", "libodbc2", "libodbcinst2",
                       "qt6-qpa-plugins", "libc6"):
            if needed not in names:
                raise Failure(f"Depends lacks {needed}: {depends}")
        if "odbc-mariadb" not in recommends:
            raise Failure(f"Recommends lacks odbc-mariadb: {recommends!r}")

        lint(deb)

        root = os.path.join(tmp, "root")
        run(["dpkg-deb", "-x", deb, root])
        share = os.path.join(root, "usr", "share")

        binary = os.path.join(root, "usr", "bin", "tablebrowser")
        if not os.access(binary, os.X_OK):
            raise Failure(f"{binary} missing or not executable")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        version = run([binary, "--version"], env=env, timeout=30)
        if not version.startswith("tablebrowser "):
            raise Failure(f"--version printed {version!r}")

        desktop = os.path.join(share, "applications", "tablebrowser.desktop")
        run(["desktop-file-validate", desktop])
        with open(desktop, encoding="utf-8") as f:
            entry = dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
        if entry.get("Exec") != "tablebrowser" or entry.get("Icon") != "tablebrowser":
            raise Failure(f"desktop entry runs {entry.get('Exec')!r} with icon {entry.get('Icon')!r}")
        if entry.get("Categories", "").split(";")[:2] != ["Office", "Database"]:
            raise Failure(f"desktop entry categories {entry.get('Categories')!r}")

        for size in ICON_SIZES:
            icon = os.path.join(share, "icons", "hicolor", f"{size}x{size}", "apps", "tablebrowser.png")
            if not os.path.isfile(icon):
                raise Failure(f"icon {icon} missing")
            if png_size(icon) != (size, size):
                raise Failure(f"icon {icon} is {png_size(icon)}, expected {size}x{size}")

        metainfo = os.path.join(share, "metainfo", "org.tablebrowser.tablebrowser.metainfo.xml")
        run(["appstreamcli", "validate", "--no-net", "--pedantic", metainfo])
        with open(metainfo, encoding="utf-8") as f:
            text = f.read()
        if "<launchable type=\"desktop-id\">tablebrowser.desktop</launchable>" not in text \
                or "@PROJECT_VERSION@" in text:
            raise Failure("metainfo does not launch tablebrowser.desktop or lacks its version")

        man = os.path.join(share, "man", "man1", "tablebrowser.1.gz")
        with gzip.open(man, "rt", encoding="utf-8") as f:
            source = f.read()
        if "@PROJECT_VERSION@" in source:
            raise Failure("manual page lacks its version")
        warnings = subprocess.run(["man", "--warnings", "-l", man], capture_output=True, text=True,
                                  env={**os.environ, "MANWIDTH": "80", "MAN_KEEP_FORMATTING": ""},
                                  check=False)
        if warnings.returncode != 0 or warnings.stderr.strip():
            raise Failure(f"man -l {man}: exit {warnings.returncode}, warnings:\n{warnings.stderr}")
        for section in ("SETTING", "ENVIRONMENT", "FILES", "EXIT STATUS", "TABLEBROWSER_CONNECTION",
                        "tablebrowser.conf"):
            if section not in warnings.stdout:
                raise Failure(f"manual page lacks {section!r}")
        doc = os.path.join(share, "doc", "tablebrowser")
        if not os.path.isfile(os.path.join(doc, "copyright")):
            raise Failure("no copyright file in /usr/share/doc/tablebrowser")
        with gzip.open(os.path.join(doc, "changelog.Debian.gz"), "rt", encoding="utf-8") as f:
            first = f.readline()
        if not first.startswith(f"tablebrowser ({control_field(deb, 'Version')}) "):
            raise Failure(f"the change log's first entry {first!r} is not this version")
        print("installed files:")
        for folder, _, files in sorted(os.walk(root)):
            for name in sorted(files):
                print("  " + os.path.relpath(os.path.join(folder, name), root))


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 1
    try:
        check(os.path.abspath(sys.argv[1]))
    except (Failure, subprocess.TimeoutExpired, OSError) as e:
        print(f"FAILED: {e}", flush=True)
        return 1
    print("PASSED", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
