#!/usr/bin/env python3
"""End-to-end checks of the real tablebrowser binary on an X display.

    e2e.py SCENARIO --binary PATH --artifacts DIR

Runs the program as a user would and drives it with xdotool: waits for its
windows, checks titles and geometry, answers message boxes with Return and
closes the main window the way a window manager's close button does. Each
scenario checks the program's exit code. Screenshots and the program's
output land in DIR.

Exit codes: 0 passed, 1 failed, 77 skipped (no display or no test database
outside CI; under CI=true those are failures).
"""

import argparse
import ctypes
import ctypes.util
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time

SKIP = 77
MAIN_TITLE = "Form1"
APP_TITLE = "tablebrowser"
MAIN_GEOMETRY = (192, 107, 407, 360)

# Generous for a Debug build under ASan on a loaded 2-core machine; every
# wait returns as soon as its condition holds.
WINDOW_TIMEOUT = float(os.environ.get("TB_E2E_WINDOW_TIMEOUT", "45"))
EXIT_TIMEOUT = 10.0
POLL = 0.05


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def log(msg):
    print(f"e2e: {msg}", flush=True)


def in_ci():
    return os.environ.get("CI", "").lower() not in ("", "0", "false", "no")


def require(condition, reason):
    """A missing prerequisite skips the test locally but fails it in CI."""
    if not condition:
        if in_ci():
            raise Failure(f"{reason} (required under CI)")
        raise Skip(reason)


def run(args, timeout=10.0):
    out = subprocess.run(args, capture_output=True, text=True, timeout=timeout, check=False)
    return out.returncode, out.stdout


# --- X helpers ---------------------------------------------------------------

class Xcb:
    """Just enough XCB (through ctypes, so no extra packages) to send the
    WM_DELETE_WINDOW client message. xdotool's windowkill drops the client's
    connection and its windowclose destroys the window: neither lets the
    program close normally. Without a window manager nobody else sends it."""

    CLIENT_MESSAGE = 33

    class _Cookie(ctypes.Structure):
        _fields_ = [("sequence", ctypes.c_uint)]

    class _AtomReply(ctypes.Structure):
        _fields_ = [("response_type", ctypes.c_uint8), ("pad0", ctypes.c_uint8),
                    ("sequence", ctypes.c_uint16), ("length", ctypes.c_uint32),
                    ("atom", ctypes.c_uint32)]

    def __init__(self):
        name = ctypes.util.find_library("xcb") or "libxcb.so.1"
        self.lib = ctypes.CDLL(name)
        self.libc = ctypes.CDLL(ctypes.util.find_library("c"))
        self.lib.xcb_connect.restype = ctypes.c_void_p
        self.lib.xcb_connect.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
        self.lib.xcb_connection_has_error.argtypes = [ctypes.c_void_p]
        self.lib.xcb_intern_atom.restype = self._Cookie
        self.lib.xcb_intern_atom.argtypes = [ctypes.c_void_p, ctypes.c_uint8,
                                             ctypes.c_uint16, ctypes.c_char_p]
        self.lib.xcb_intern_atom_reply.restype = ctypes.POINTER(self._AtomReply)
        self.lib.xcb_intern_atom_reply.argtypes = [ctypes.c_void_p, self._Cookie, ctypes.c_void_p]
        self.lib.xcb_send_event.argtypes = [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint32,
                                            ctypes.c_uint32, ctypes.c_char_p]
        self.lib.xcb_flush.argtypes = [ctypes.c_void_p]
        self.lib.xcb_disconnect.argtypes = [ctypes.c_void_p]
        self.libc.free.argtypes = [ctypes.c_void_p]
        self.conn = self.lib.xcb_connect(None, None)
        if not self.conn or self.lib.xcb_connection_has_error(self.conn):
            raise Failure("cannot connect to the X display")

    def atom(self, name):
        raw = name.encode()
        cookie = self.lib.xcb_intern_atom(self.conn, 0, len(raw), raw)
        reply = self.lib.xcb_intern_atom_reply(self.conn, cookie, None)
        if not reply:
            raise Failure(f"cannot intern atom {name}")
        value = reply.contents.atom
        self.libc.free(ctypes.cast(reply, ctypes.c_void_p))
        return value

    def send_delete(self, window):
        protocols = self.atom("WM_PROTOCOLS")
        delete = self.atom("WM_DELETE_WINDOW")
        # xcb_client_message_event_t: type, format 32, sequence, window,
        # message type, then five 32-bit data words (atom, timestamp).
        event = struct.pack("=BBHII5I", self.CLIENT_MESSAGE, 32, 0, window, protocols,
                            delete, 0, 0, 0, 0)
        self.lib.xcb_send_event(self.conn, 0, window, 0, event)
        # A round trip, so the server has handled the event before we hang
        # up: a server that sees the connection close first may drop the
        # requests still unread, and the close request with them.
        self.atom("WM_PROTOCOLS")

    def close(self):
        self.lib.xcb_disconnect(self.conn)


def top_level_windows(pid):
    """Mapped top-level windows of process pid as {id: title}. With no window
    manager every top-level window is a child of the root window."""
    code, out = run(["xdotool", "search", "--maxdepth", "1", "--onlyvisible", "--pid", str(pid)])
    windows = {}
    if code != 0:
        return windows
    for line in out.split():
        code, name = run(["xdotool", "getwindowname", line])
        if code == 0:  # else it vanished in between
            windows[int(line)] = name.rstrip("\n")
    return windows


def window_geometry(window):
    code, out = run(["xdotool", "getwindowgeometry", "--shell", str(window)])
    if code != 0:
        raise Failure(f"cannot read geometry of window {window}")
    values = dict(line.split("=", 1) for line in out.split())
    return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def press_return(window):
    # Without a window manager nothing gives a new window the focus, and
    # keys sent to an unfocused window are dropped: focus it first, then
    # type through XTEST like a real keyboard.
    run(["xdotool", "windowfocus", "--sync", str(window)], timeout=5)
    code, _ = run(["xdotool", "key", "--clearmodifiers", "Return"])
    if code != 0:
        raise Failure("xdotool key failed")


# --- the program under test --------------------------------------------------

class Program:
    """The program as a child process; always gone when the block ends."""

    def __init__(self, binary, artifacts, name, env_changes):
        self.binary = binary
        self.artifacts = artifacts
        self.name = name
        self.env_changes = env_changes
        self.proc = None
        self.shots = 0

    def __enter__(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="tb-e2e-")
        env = dict(os.environ)
        # A clean start: no connection setting from the user's config file,
        # the default show state, the X display even if the caller's shell
        # prefers another Qt platform.
        for key in ("TABLEBROWSER_CONNECTION", "TABLEBROWSER_ODBC_LIBRARY",
                    "TABLEBROWSER_SHOW_STATE", "QT_QPA_PLATFORM"):
            env.pop(key, None)
        runtime_dir = os.path.join(self.tmp.name, "runtime")
        os.mkdir(runtime_dir, 0o700)
        env.update({"XDG_CONFIG_HOME": os.path.join(self.tmp.name, "config"),
                    "XDG_RUNTIME_DIR": runtime_dir,
                    "QT_QPA_PLATFORM": "xcb"})
        env.update(self.env_changes)
        for old in os.listdir(self.artifacts):  # from an earlier run
            if old.startswith(f"{self.name}-") and old.endswith(".png"):
                os.remove(os.path.join(self.artifacts, old))
        self.output_path = os.path.join(self.artifacts, f"{self.name}.log")
        self.output = open(self.output_path, "w", encoding="utf-8")
        log(f"starting {self.binary}")
        try:
            self.proc = subprocess.Popen([self.binary], env=env, stdin=subprocess.DEVNULL,
                                         stdout=self.output, stderr=subprocess.STDOUT)
        except OSError as e:
            self.output.close()
            self.tmp.cleanup()
            raise Failure(f"cannot start {self.binary}: {e}") from None
        self.started = time.monotonic()
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            log("program still running: killing it")
            self.proc.kill()
            self.proc.wait()
        self.output.close()
        self.tmp.cleanup()
        if exc[0] is not None:
            self.dump_output()
        return False

    def dump_output(self):
        with open(self.output_path, encoding="utf-8", errors="replace") as f:
            text = f.read().strip()
        if text:
            log(f"program output:\n{text}")

    @property
    def pid(self):
        return self.proc.pid

    def windows(self):
        return top_level_windows(self.pid)

    def wait_until(self, what, condition, timeout=WINDOW_TIMEOUT):
        """Polls condition() until it returns something truthy; fails when the
        program exits first or time runs out."""
        deadline = time.monotonic() + timeout
        while True:
            result = condition()
            if result:
                return result
            if self.proc.poll() is not None:
                raise Failure(f"program exited with {self.proc.returncode} while waiting for {what}")
            if time.monotonic() > deadline:
                raise Failure(f"timed out after {timeout:.0f} s waiting for {what}; "
                              f"windows: {self.windows()}")
            time.sleep(POLL)

    def wait_main_window(self):
        def found():
            ids = [w for w, title in self.windows().items() if title == MAIN_TITLE]
            return ids[0] if ids else None
        window = self.wait_until(f"window {MAIN_TITLE!r}", found)
        log(f"{MAIN_TITLE} shown after {time.monotonic() - self.started:.1f} s")
        return window

    def wait_box(self, answered):
        """The next top-level window other than the main window and the boxes
        already answered; fails if the main window shows up first."""
        def found():
            windows = self.windows()
            if MAIN_TITLE in windows.values():
                raise Failure(f"{MAIN_TITLE} appeared while a message box was expected; "
                              f"windows: {windows}")
            fresh = [w for w in windows if w not in answered]
            return (fresh[0], windows[fresh[0]]) if fresh else None
        return self.wait_until("a message box", found)

    def answer_box(self, window):
        press_return(window)
        self.wait_until(f"message box {window} to close",
                        lambda: window not in self.windows(), timeout=EXIT_TIMEOUT)

    def expect_only(self, window, settle=0.5):
        """After a short settle time, window is the program's only one: no
        error box came up alongside it."""
        time.sleep(settle)
        windows = self.windows()
        if set(windows) != {window}:
            raise Failure(f"expected only window {window}, found {windows}")

    def close(self, window):
        xcb = Xcb()
        try:
            xcb.send_delete(window)
        finally:
            xcb.close()

    def expect_exit(self, code, timeout=EXIT_TIMEOUT):
        try:
            actual = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"program did not exit within {timeout:.0f} s") from None
        if actual != code:
            raise Failure(f"exit code {actual}, expected {code}")
        log(f"exit code {actual}")

    def screenshot(self, label, window=None):
        self.shots += 1
        path = os.path.join(self.artifacts, f"{self.name}-{self.shots}-{label}.png")
        target = "root" if window is None else str(window)
        code, _ = run(["import", "-window", target, path], timeout=20)
        if code == 0:
            log(f"screenshot {path}")
        else:
            log(f"screenshot {path} failed (ignored)")


# --- scenarios ---------------------------------------------------------------

def ensure_test_table():
    """The program reads test1 through MysqlConn; give it a few rows."""
    require(os.environ.get("ODBCINI") or os.environ.get("TB_TEST_MARIADB_DSN"),
            "no test database: run through scripts/test")
    sql = [
        "CREATE TABLE IF NOT EXISTS test1 (id INT AUTO_INCREMENT PRIMARY KEY, "
        "name VARCHAR(40), quantity INT, price DECIMAL(10,2), born DATE)",
        "INSERT INTO test1 (name, quantity, price, born) SELECT * FROM "
        "(SELECT 'Ann', 3, 9.50, '1990-01-02' UNION ALL SELECT 'Bo', NULL, 120.00, NULL) AS r "
        "WHERE NOT EXISTS (SELECT 1 FROM test1)",
    ]
    proc = subprocess.run(["isql", "-b", "MysqlConn"], input="\n".join(sql) + "\n",
                          capture_output=True, text=True, timeout=30, check=False)
    # isql's exit code only reflects the connection, not the statements.
    if proc.returncode != 0 or "ERROR" in proc.stdout + proc.stderr:
        raise Failure(f"cannot prepare test1 through MysqlConn: {proc.stdout}{proc.stderr}")


def scenario_startup(args):
    """Normal start: only the main window, at its designed place and size;
    closing it ends the program with 0."""
    ensure_test_table()
    with Program(args.binary, args.artifacts, "startup", {}) as app:
        window = app.wait_main_window()
        app.expect_only(window)
        geometry = window_geometry(window)
        if geometry != MAIN_GEOMETRY:
            raise Failure(f"{MAIN_TITLE} at {geometry}, expected {MAIN_GEOMETRY} (x, y, w, h)")
        app.screenshot("screen")
        app.screenshot("main", window)
        app.close(window)
        app.expect_exit(0)


def scenario_missing_dsn(args):
    """A data source that does not exist: three error boxes in turn, then the
    main window anyway; closing it exits with 0."""
    connection = ('Provider=MSDASQL.1;Password="";Persist Security Info=True;'
                  'User ID=root;Data Source=NoSuchDsn;Mode=ReadWrite')
    with Program(args.binary, args.artifacts, "missing_dsn",
                 {"TABLEBROWSER_CONNECTION": connection}) as app:
        answered = set()
        captions = []
        for n in range(1, 4):
            window, caption = app.wait_box(answered)
            captions.append(caption)
            log(f"box {n}: caption {caption!r}")
            app.screenshot(f"box{n}", window)
            answered.add(window)
            app.answer_box(window)
        log(f"captions: {captions}")
        if captions != [APP_TITLE] * 3:
            raise Failure(f"box captions {captions}, expected {[APP_TITLE] * 3}")
        window = app.wait_main_window()
        app.expect_only(window)
        app.screenshot("main")
        app.close(window)
        app.expect_exit(0)


def scenario_missing_runtime(args):
    """No driver manager library: one "Application Error" box, then exit 1
    without ever showing the main window."""
    with Program(args.binary, args.artifacts, "missing_runtime",
                 {"TABLEBROWSER_ODBC_LIBRARY": "/nonexistent/libodbc.so.2"}) as app:
        window, caption = app.wait_box(set())
        log(f"box: caption {caption!r}")
        app.screenshot("box", window)
        if caption != "Application Error":
            raise Failure(f"box caption {caption!r}, expected 'Application Error'")
        press_return(window)
        deadline = time.monotonic() + EXIT_TIMEOUT
        while app.proc.poll() is None and time.monotonic() < deadline:
            if MAIN_TITLE in app.windows().values():
                raise Failure(f"{MAIN_TITLE} appeared after the runtime failed to load")
            time.sleep(POLL)
        app.expect_exit(1, timeout=0.1)


def scenario_sigterm(args):
    """SIGTERM while the window is up ends the program cleanly with 0."""
    ensure_test_table()
    with Program(args.binary, args.artifacts, "sigterm", {}) as app:
        app.wait_main_window()
        app.proc.send_signal(signal.SIGTERM)
        app.expect_exit(0)


SCENARIOS = {
    "startup": scenario_startup,
    "missing_dsn": scenario_missing_dsn,
    "missing_runtime": scenario_missing_runtime,
    "sigterm": scenario_sigterm,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    parser.add_argument("--binary", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    os.makedirs(args.artifacts, exist_ok=True)
    try:
        require(os.environ.get("DISPLAY"), "DISPLAY is not set: no X display to test on")
        if run(["xdpyinfo"])[0] != 0:
            raise Failure(f"cannot open display {os.environ['DISPLAY']}")
        SCENARIOS[args.scenario](args)
    except Skip as e:
        print(f"SKIPPED: {e}", flush=True)
        return SKIP
    except (Failure, subprocess.TimeoutExpired) as e:
        print(f"FAILED: {args.scenario}: {e}", flush=True)
        return 1
    print(f"PASSED: {args.scenario}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
