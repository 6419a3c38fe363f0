#!/usr/bin/env python3
"""End-to-end checks of the real tablebrowser binary on an X display.

    e2e.py SCENARIO --binary PATH --artifacts DIR
    e2e.py --list           prints the scenario names, one a line

Runs the program as a user would and drives it with xdotool: waits for its
windows, types keys, clicks the navigator's buttons, answers message boxes
and closes the main window the way a window manager's close button does.
What the program shows is read from screenshots (the navigator's enabled
buttons, the row marked in the grid's indicator column, the layout), what
it wrote from the database through a connection of our own. Each scenario
checks the program's exit code and the table's content after the program
has ended. Screenshots and the program's output land in DIR.

Exit codes: 0 passed, 1 failed, 77 skipped (no display or no test database
outside CI; under CI=true those are failures).
"""

import argparse
import ctypes
import ctypes.util
import os
import signal
import socket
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
# How long the program may take to show the effect of an action: a repaint,
# a row written to the database, a message box.
ACTION_TIMEOUT = float(os.environ.get("TB_E2E_ACTION_TIMEOUT", "20"))
KEY_DELAY_MS = 40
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

    def root(self):
        """The first screen's root window."""
        class ScreenIterator(ctypes.Structure):
            _fields_ = [("data", ctypes.POINTER(ctypes.c_uint32)), ("rem", ctypes.c_int),
                        ("index", ctypes.c_int)]
        self.lib.xcb_get_setup.restype = ctypes.c_void_p
        self.lib.xcb_get_setup.argtypes = [ctypes.c_void_p]
        self.lib.xcb_setup_roots_iterator.restype = ScreenIterator
        self.lib.xcb_setup_roots_iterator.argtypes = [ctypes.c_void_p]
        # xcb_screen_t starts with its root window.
        return self.lib.xcb_setup_roots_iterator(self.lib.xcb_get_setup(self.conn)).data[0]

    def send_wm_state(self, window, add, *states):
        """Asks the window manager to add or remove _NET_WM_STATE states of
        window, as a pager or a title-bar button would."""
        names = [self.atom(f"_NET_WM_STATE_{s}") for s in states] + [0, 0]
        # Sent to the root window with the substructure masks, where the
        # window manager listens.
        substructure = 0x80000 | 0x100000
        event = struct.pack("=BBHII5I", self.CLIENT_MESSAGE, 32, 0, window,
                            self.atom("_NET_WM_STATE"), 1 if add else 0, names[0], names[1], 1, 0)
        self.lib.xcb_send_event(self.conn, 0, self.root(), substructure, event)
        self.atom("_NET_WM_STATE")  # a round trip, as in send_delete

    def close(self):
        self.lib.xcb_disconnect(self.conn)


def map_characters(text):
    """Puts every character of text that the keyboard map lacks on a spare
    key of its own, before the program starts: xdotool would otherwise map
    such a key on the fly, and a program that reads the key before the new
    map arrives loses the character."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
    x11.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int,
                                        ctypes.POINTER(ctypes.c_int)]
    x11.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                           ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
    x11.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                     ctypes.POINTER(ctypes.c_int)]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise Failure("cannot open the display to map characters")
    try:
        low, high = ctypes.c_int(), ctypes.c_int()
        x11.XDisplayKeycodes(display, ctypes.byref(low), ctypes.byref(high))
        count = high.value - low.value + 1
        per = ctypes.c_int()
        table = x11.XGetKeyboardMapping(display, low.value, count, ctypes.byref(per))
        mapped = {table[i] for i in range(count * per.value)}
        spare = [low.value + k for k in range(count)
                 if all(table[k * per.value + j] == 0 for j in range(per.value))]
        x11.XFree(table)

        def keysym(ch):
            # Latin-1 characters are their own keysyms, the rest Unicode ones.
            return ord(ch) if 0xa0 <= ord(ch) <= 0xff else 0x01000000 + ord(ch)
        wanted = sorted({keysym(ch) for ch in text if ord(ch) >= 128} - mapped)
        if len(wanted) > len(spare):
            raise Failure(f"{len(wanted)} characters to map, {len(spare)} spare keys")
        for code, sym in zip(spare, wanted):
            syms = (ctypes.c_ulong * 2)(sym, sym)
            x11.XChangeKeyboardMapping(display, code, 2, syms, 1)
        x11.XSync(display, 0)
    finally:
        x11.XCloseDisplay(display)


def top_level_windows(pid, depth=1):
    """Mapped top-level windows of process pid as {id: title}. With no window
    manager every top-level window is a child of the root window; a window
    manager puts each into a frame of its own (depth 2)."""
    code, out = run(["xdotool", "search", "--maxdepth", str(depth), "--onlyvisible", "--pid", str(pid)])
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


def window_property(window, name):
    """The value of an X property of window (or "root") as xprop prints it,
    or None."""
    target = ["-root"] if window == "root" else ["-id", str(window)]
    code, out = run(["xprop", *target, name])
    # "NAME(TYPE) = value", or "NAME(WINDOW): window id # 0x..." for a
    # window; "NAME:  not found." when it is not set.
    if code != 0 or "not found" in out or "no such atom" in out:
        return None
    if "=" in out:
        return out.split("=", 1)[1].strip()
    return out.split("#", 1)[1].strip() if "#" in out else None


def frame_geometry(window):
    """(x, y, width, height) of window's outer frame under a window manager:
    the client area as xwininfo gives it (xdotool's position is off by the
    title bar there) widened by the frame extents the manager announces."""
    code, out = run(["xwininfo", "-id", str(window)])
    if code != 0:
        raise Failure(f"cannot read geometry of window {window}")
    info = {k.strip(): v.strip() for k, v in (line.split(":", 1) for line in out.splitlines()
                                              if ":" in line)}
    x, y = int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"])
    width, height = int(info["Width"]), int(info["Height"])
    extents = window_property(window, "_NET_FRAME_EXTENTS")
    left, right, top, bottom = (int(v) for v in extents.split(",")) if extents else (0, 0, 0, 0)
    return (x - left, y - top, width + left + right, height + top + bottom)


def map_state(window):
    code, out = run(["xwininfo", "-id", str(window)])
    for line in out.splitlines():
        if "Map State:" in line:
            return line.split(":", 1)[1].strip()
    return None


class WindowManager:
    """openbox on the test display for the length of a block: a real window
    manager frames, maximises, minimises and restores the windows."""

    def __init__(self, artifacts):
        self.artifacts = artifacts
        self.proc = None

    def __enter__(self):
        require(run(["sh", "-c", "command -v openbox"])[0] == 0, "openbox is not installed")
        self.log = open(os.path.join(self.artifacts, "openbox.log"), "w", encoding="utf-8")
        self.proc = subprocess.Popen(["openbox", "--sm-disable"], stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + WINDOW_TIMEOUT
        while not self.running():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.__exit__(None, None, None)
                raise Failure("openbox did not take over the display")
            time.sleep(POLL)
        log("openbox manages the display")
        return self

    @staticmethod
    def running():
        # The check window a manager announces on the root window names it;
        # one left behind by an earlier manager names nothing.
        check = window_property("root", "_NET_SUPPORTING_WM_CHECK")
        if not check:
            return False
        name = window_property(check, "_NET_WM_NAME")
        return name == '"Openbox"'

    def __exit__(self, *exc):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=EXIT_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()
        return False


def press_keys(window, *keys):
    # Without a window manager nothing gives a new window the focus, and
    # keys sent to an unfocused window are dropped: focus it first, then
    # type through XTEST like a real keyboard.
    run(["xdotool", "windowfocus", "--sync", str(window)], timeout=5)
    code, _ = run(["xdotool", "key", "--clearmodifiers", "--delay", str(KEY_DELAY_MS), *keys])
    if code != 0:
        raise Failure(f"xdotool key {' '.join(keys)} failed")


def press_return(window):
    press_keys(window, "Return")


# --- the program under test --------------------------------------------------

class Program:
    """The program as a child process; always gone when the block ends."""

    def __init__(self, binary, artifacts, name, env_changes, argv=()):
        self.binary = binary
        self.artifacts = artifacts
        self.name = name
        self.env_changes = env_changes
        self.argv = list(argv)
        self.proc = None
        self.shots = 0
        self.window_depth = 1  # 2 under a window manager

    def __enter__(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="tb-e2e-")
        env = dict(os.environ)
        # A clean start: no connection setting from the user's config file,
        # the default show state, the X display even if the caller's shell
        # prefers another Qt platform.
        for key in ("TABLEBROWSER_CONNECTION", "TABLEBROWSER_ODBC_LIBRARY",
                    "TABLEBROWSER_SHOW_STATE", "QT_QPA_PLATFORM", "QT_FONT_DPI",
                    "QT_ENABLE_HIGHDPI_SCALING", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS"):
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
            self.proc = subprocess.Popen([self.binary, *self.argv], env=env, stdin=subprocess.DEVNULL,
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
        text = self.output_text().strip()
        if text:
            log(f"program output:\n{text}")

    def output_text(self):
        """What the program wrote to stdout and stderr so far."""
        if not self.output.closed:
            self.output.flush()
        with open(self.output_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    @property
    def pid(self):
        return self.proc.pid

    def windows(self):
        return top_level_windows(self.pid, self.window_depth)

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

    def wait_dialog(self, main, title, timeout=ACTION_TIMEOUT):
        """A window titled title besides the main window: a box that the
        program opened over it."""
        def found():
            ids = [w for w, t in self.windows().items() if w != main and t == title]
            return ids[0] if ids else None
        try:
            window = self.wait_until(f"a box titled {title!r}", found, timeout=timeout)
        except Failure:
            self.screenshot(f"no-{title}-box")
            raise
        log(f"box {title!r} is up")
        return window

    def answer_box(self, window, key="Return"):
        press_keys(window, key)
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


# --- reading the screen -------------------------------------------------------

# The classic colours the program draws its controls in.
BLACK = (0, 0, 0)
WHITE = (255, 255, 255)
FACE = (212, 208, 200)
SHADOW = (106, 104, 100)

NAV_BUTTONS = ("first", "prior", "next", "last", "insert",
               "delete", "edit", "post", "cancel", "refresh")
BROWSING = frozenset({"first", "prior", "next", "last", "insert", "delete", "edit", "refresh"})
EDITING = frozenset({"first", "prior", "next", "last", "insert", "delete", "post", "cancel",
                     "refresh"})


class Image:
    """A window's pixels, grabbed through ImageMagick as a binary PPM."""

    def __init__(self, window):
        proc = subprocess.run(["import", "-window", str(window), "-depth", "8", "ppm:-"],
                              capture_output=True, timeout=20, check=False)
        data = proc.stdout
        if proc.returncode != 0 or not data.startswith(b"P6"):
            raise Failure(f"cannot grab window {window}: {proc.stderr.decode(errors='replace')}")
        # Header: magic, width, height, maximum value, each followed by
        # white space; the maximum is 255 for 8-bit channels.
        fields = []
        pos = 2
        while len(fields) < 3:
            while data[pos:pos + 1].isspace():
                pos += 1
            start = pos
            while not data[pos:pos + 1].isspace():
                pos += 1
            fields.append(int(data[start:pos]))
        self.width, self.height, maximum = fields
        if maximum != 255:
            raise Failure(f"unexpected PPM depth {maximum}")
        self.pixels = data[pos + 1:]

    def __call__(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])

    def any_black(self, left, top, right, bottom):
        return any(self(x, y) == BLACK
                   for y in range(top, bottom + 1) for x in range(left, right + 1))


class Layout:
    """Where the navigator and the grid are, measured from a screenshot of
    the main window by the edges of their classic 3-D frames: a raised
    button is white at its top and left edges and black at its bottom and
    right edges; the grid's sunken frame is dark grey at the top and left."""

    def __init__(self, image):
        self.image = image
        img = image
        # The navigator: the first white pixel down the left edge of the
        # first button is its top, the first black one after it its bottom.
        x = 3
        top = next((y for y in range(img.height) if img(x, y) == WHITE), None)
        if top is None:
            raise Failure("no navigator button found")
        bottom = next((y for y in range(top, img.height) if img(x, y) == BLACK), None)
        if bottom is None:
            raise Failure("navigator buttons have no bottom edge")
        self.nav_top, self.nav_height = top, bottom - top + 1
        # The buttons' edges along a row above the pictures: a black right
        # edge, then the next button's white left edge.
        y = top + 2
        lefts = [x for x in range(img.width)
                 if img(x, y) == WHITE and (x == 0 or img(x - 1, y) == BLACK)]
        rights = [x for x in range(img.width) if img(x, y) == BLACK and x > lefts[0]
                  and (x + 1 == img.width or img(x + 1, y) != BLACK)]
        self.buttons = [(l, r - l + 1) for l, r in zip(lefts, rights) if r > l]
        # The grid: its frame's first dark grey pixel below the navigator.
        gx = self.buttons[0][0] + 3
        self.grid_top = next((y for y in range(bottom + 1, img.height) if img(gx, y) == SHADOW),
                             None)
        if self.grid_top is None:
            raise Failure("no grid frame found below the navigator")
        row = self.grid_top + 30
        self.grid_left = next(x for x in range(img.width) if img(x, row) == SHADOW)

    def grid_bottom_right(self):
        """The grid frame's white outer corner, searched from the window's
        bottom right; only meaningful when the whole grid is in view."""
        img = self.image
        row = self.grid_top + 30
        right = max(x for x in range(img.width) if img(x, row) == WHITE)
        column = self.grid_left + 3
        bottom = max(y for y in range(img.height) if img(column, y) == WHITE)
        return right, bottom

    def row_lines(self):
        """The y of the one-pixel lines between data rows: runs of the face
        colour one pixel high with white two pixels above and below, in the
        blank part of some column (a scroll bar's edges and dithered track
        are no such lines). The column with the most lines wins."""
        img = self.image
        best = []
        for x in range(self.grid_left + 20, min(img.width - 20, self.grid_left + 380), 7):
            lines = [y for y in range(self.grid_top + 2, img.height - 2)
                     if all(img(x + dx, y) == FACE for dx in (-1, 0, 1))
                     and all(img(x, y + dy) == WHITE for dy in (-2, -1, 1, 2))]
            if len(lines) > len(best):
                best = lines
        return best


def nav_enabled(image, top=8, height=25, width=39):
    """The navigator buttons that show their enabled picture: the enabled
    pictures are drawn in black, the disabled ones in grey and white, and
    the buttons' own black edges lie outside the area looked at."""
    enabled = set()
    for i, name in enumerate(NAV_BUTTONS):
        left = i * width
        if image.any_black(left + 3, top + 3, left + width - 4, top + height - 4):
            enabled.add(name)
    return frozenset(enabled)


# The grid at 96 dpi: the first data row starts below the title row, every
# row is 17 pixels plus a 1-pixel line; the indicator column's glyph area
# lies inside each row's bevel.
GRID_FIRST_ROW_TOP = 60
ROW_PITCH = 18
INDICATOR = (3, 10)
# Inside the name column of the test table, right of its short values.
NAME_COLUMN_X = 150


def marked_rows(image):
    """The grid rows whose indicator cell shows a glyph (the current row's
    arrow, I-beam or insert mark)."""
    rows = []
    row = 0
    while GRID_FIRST_ROW_TOP + (row + 1) * ROW_PITCH < 40 + 249:
        top = GRID_FIRST_ROW_TOP + row * ROW_PITCH
        if image.any_black(INDICATOR[0], top + 1, INDICATOR[1], top + 15):
            rows.append(row)
        row += 1
    return rows


# --- the database -------------------------------------------------------------

FIXTURE = [
    ("1", "Ann", "3", "1990-01-02"),
    ("2", "Bo", None, None),
    ("3", "Cy", "7", "1985-05-06"),
    ("4", "Di", "1", None),
    ("5", "Ed", "0", "2000-12-31"),
]


class Database:
    """Our own connection to the test database, through the MariaDB client
    over the private server's socket: another user of the same table."""

    def __init__(self):
        self.socket = os.environ.get("TB_TEST_MARIADB_SOCKET")
        self.database = os.environ.get("TB_TEST_MARIADB_DATABASE", "tbtest")
        require(self.socket and os.environ.get("ODBCINI"),
                "no test database: run through scripts/test")

    def run(self, sql):
        proc = subprocess.run(
            ["mariadb", "--no-defaults", "-uroot", f"--socket={self.socket}",
             "--default-character-set=utf8mb4", "-N", "-B", self.database, "-e", sql],
            capture_output=True, text=True, timeout=30, check=False)
        if proc.returncode != 0:
            raise Failure(f"SQL failed: {sql}: {proc.stderr.strip()}")
        return [tuple(None if v == "NULL" else v for v in line.split("\t"))
                for line in proc.stdout.splitlines()]

    def reset(self):
        """test1 as every scenario starts: five rows, a key the user types,
        a column whose values the database checks."""
        values = ", ".join("(" + ", ".join("NULL" if v is None else f"'{v}'" for v in row) + ")"
                           for row in FIXTURE)
        self.run("DROP TABLE IF EXISTS test1; "
                 "CREATE TABLE test1 (id INT PRIMARY KEY, name VARCHAR(20), "
                 "qty INT CHECK (qty >= 0), born DATE); "
                 f"INSERT INTO test1 VALUES {values}")

    def rows(self):
        return self.run("SELECT id, name, qty, born FROM test1 ORDER BY id")

    def wait_rows(self, expected, timeout=ACTION_TIMEOUT):
        """Polls until test1 holds exactly expected (in key order)."""
        expected = sorted(expected, key=lambda r: int(r[0]))
        deadline = time.monotonic() + timeout
        while True:
            actual = self.rows()
            if actual == expected:
                return
            if time.monotonic() > deadline:
                raise Failure(f"test1 holds {actual}, expected {expected}")
            time.sleep(0.1)

    def expect_rows(self, expected):
        self.wait_rows(expected, timeout=0)


class PgDatabase:
    """The same, on the private PostgreSQL cluster, through psql over its
    socket. test1 has a serial key and a boolean column here."""

    def __init__(self):
        self.socket_dir = os.environ.get("TB_TEST_PG_SOCKET_DIR")
        self.port = os.environ.get("TB_TEST_PG_PORT")
        self.dsn = os.environ.get("TB_TEST_PG_DSN")
        require(self.socket_dir and self.port and self.dsn and os.environ.get("ODBCINI"),
                "no PostgreSQL test database: run through scripts/test")

    def run(self, sql):
        proc = subprocess.run(
            ["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", self.socket_dir, "-p", self.port,
             "-U", "postgres", "-d", "tbtest", "-A", "-t", "-F", "\t", "-P", "null=NULL", "-c", sql],
            capture_output=True, text=True, timeout=30, check=False)
        if proc.returncode != 0:
            raise Failure(f"SQL failed: {sql}: {proc.stderr.strip()}")
        return [tuple(None if v == "NULL" else v for v in line.split("\t"))
                for line in proc.stdout.splitlines()]

    def reset(self):
        values = ", ".join("(" + ", ".join("NULL" if v is None else f"'{v}'" for v in row) + ")"
                           for row in PG_FIXTURE)
        self.run("DROP TABLE IF EXISTS test1; "
                 "CREATE TABLE test1 (id SERIAL PRIMARY KEY, name VARCHAR(20), "
                 "qty INT CHECK (qty >= 0), born DATE, ok BOOLEAN); "
                 f"INSERT INTO test1 VALUES {values}; "
                 "SELECT setval('test1_id_seq', 5)")

    def rows(self):
        return self.run("SELECT id, name, qty, born, ok FROM test1 ORDER BY id")

    wait_rows = Database.wait_rows
    expect_rows = Database.expect_rows


PG_FIXTURE = [row + (ok,) for row, ok in zip(FIXTURE, ("t", "f", None, "t", "f"))]


def replaced(rows, key, **changes):
    """rows with the row of id key changed; None as a change means NULL."""
    columns = ("id", "name", "qty", "born", "ok")
    return [tuple(changes.get(c, v) for c, v in zip(columns, r)) if r[0] == key else r
            for r in rows]


def without(rows, *keys):
    return [r for r in rows if r[0] not in keys]


# --- the main window ----------------------------------------------------------

class MainWindow:
    """Form1 of a running program, driven by keys and clicks and read from
    screenshots."""

    def __init__(self, app, window):
        self.app = app
        self.window = window

    def keys(self, *keys):
        press_keys(self.window, *keys)

    def type(self, text):
        run(["xdotool", "windowfocus", "--sync", str(self.window)], timeout=5)
        code, _ = run(["xdotool", "type", "--delay", str(KEY_DELAY_MS), "--", text])
        if code != 0:
            raise Failure(f"xdotool type {text!r} failed")

    def click(self, button):
        """A left click in the middle of a navigator button."""
        i = NAV_BUTTONS.index(button)
        x, y = i * 39 + 19, 8 + 12
        code, _ = run(["xdotool", "mousemove", "--window", str(self.window), str(x), str(y),
                       "click", "1"])
        if code != 0:
            raise Failure(f"click on {button} failed")

    def click_row(self, row, x=NAME_COLUMN_X):
        """A left click on a grid row (0 = the first row shown), by default
        in the name column."""
        y = GRID_FIRST_ROW_TOP + row * ROW_PITCH + ROW_PITCH // 2
        code, _ = run(["xdotool", "mousemove", "--window", str(self.window), str(x), str(y),
                       "click", "1"])
        if code != 0:
            raise Failure(f"click on row {row} failed")

    def wait_shown(self, what, read, expected, timeout=ACTION_TIMEOUT):
        """Polls screenshots until read(image) gives expected; repaints
        follow the events a little later."""
        deadline = time.monotonic() + timeout
        while True:
            actual = read(Image(self.window))
            if actual == expected:
                return
            if self.app.proc.poll() is not None:
                raise Failure(f"program exited with {self.app.proc.returncode} "
                              f"while waiting for {what}")
            if time.monotonic() > deadline:
                self.app.screenshot(f"not-{what.replace(' ', '-')}", self.window)
                raise Failure(f"{what}: shows {actual}, expected {expected}")
            time.sleep(POLL)

    def expect_nav(self, enabled):
        self.wait_shown("navigator", nav_enabled, frozenset(enabled))

    def expect_row(self, row):
        """The indicator marks row (0 = the first row shown) and no other."""
        self.wait_shown("marked row", marked_rows, [row])

    def box(self, title):
        return self.app.wait_dialog(self.window, title)

    def answer(self, box, key):
        self.app.answer_box(box, key)


def start_main(app):
    window = app.wait_main_window()
    app.expect_only(window)
    main = MainWindow(app, window)
    # The grid shows the first row once the query is open: a sign that
    # start-up is over and keys reach the grid.
    main.expect_row(0)
    return main


# --- scenarios ---------------------------------------------------------------

def check_layout_96(window):
    """The window's controls where the stored layout puts them at 96 dpi."""
    layout = Layout(Image(window))
    expected_buttons = [(i * 39, 39) for i in range(10)]
    if (layout.nav_top, layout.nav_height) != (8, 25) or layout.buttons != expected_buttons:
        raise Failure(f"navigator at y {layout.nav_top}, {layout.nav_height} high, buttons "
                      f"(left, width) {layout.buttons}; expected y 8, 25 high, {expected_buttons}")
    right, bottom = layout.grid_bottom_right()
    grid = (layout.grid_left, layout.grid_top, right - layout.grid_left + 1,
            bottom - layout.grid_top + 1)
    if grid != (0, 40, 393, 249):
        raise Failure(f"grid at {grid} (x, y, w, h), expected (0, 40, 393, 249)")
    lines = layout.row_lines()
    pitches = {b - a for a, b in zip(lines, lines[1:])}
    if len(lines) < 4 or pitches != {ROW_PITCH}:
        raise Failure(f"row lines at {lines}: expected a {ROW_PITCH}-pixel pitch")
    log(f"layout: navigator y {layout.nav_top}, buttons {layout.buttons}; grid {grid}; "
        f"row lines {lines}")


def scenario_startup(args):
    """Normal start: only the main window, at its designed place and size,
    its controls where the layout puts them, the first row current with the
    buttons that apply to it enabled; closing it ends the program with 0."""
    db = Database()
    db.reset()
    with Program(args.binary, args.artifacts, "startup", {}) as app:
        main = start_main(app)
        geometry = window_geometry(main.window)
        if geometry != MAIN_GEOMETRY:
            raise Failure(f"{MAIN_TITLE} at {geometry}, expected {MAIN_GEOMETRY} (x, y, w, h)")
        main.expect_nav(BROWSING - {"first", "prior"})
        check_layout_96(main.window)
        app.screenshot("screen")
        app.screenshot("main", main.window)
        app.close(main.window)
        app.expect_exit(0)
    db.expect_rows(FIXTURE)


def check_scaled_layout(app, window, dpi):
    """At `dpi` the font and every control grow by the measured text
    height's ratio (m / 13 against 96 dpi), the navigator's width rounded
    down to ten whole buttons, while the window keeps its stored place and
    outer size and scrolls what no longer fits."""
    app.expect_only(window)
    time.sleep(0.5)
    geometry = window_geometry(window)
    if geometry != MAIN_GEOMETRY:
        raise Failure(f"{MAIN_TITLE} at {geometry} at {dpi} dpi, expected {MAIN_GEOMETRY}")
    app.screenshot(f"main-{dpi}", window)
    layout = Layout(Image(window))

    def scaled(v, m):
        return (v * m + 6) // 13  # rounded half up, as the window scales

    # The text height is the font's, so find the one that explains where the
    # navigator and the grid stand (each edge scaled, a size the difference
    # of its scaled edges), then check everything else against it.
    candidates = [m for m in range(14, 30)
                  if (layout.nav_top, layout.nav_height, layout.grid_left, layout.grid_top)
                  == (scaled(8, m), scaled(33, m) - scaled(8, m), 0, scaled(40, m))]
    if not candidates:
        raise Failure(f"navigator at y {layout.nav_top}, {layout.nav_height} high, grid at "
                      f"{layout.grid_left}, {layout.grid_top}: not a {dpi}-dpi scaling of the layout")
    m = candidates[0]
    # The font grows with the density (-11 px at 96 dpi): its text height
    # cannot be less than the font's pixel size.
    if m < (11 * dpi + 48) // 96:
        raise Failure(f"text height {m} at {dpi} dpi: the font did not grow with the density")
    width = scaled(390, m) // 10
    lines = layout.row_lines()
    pitches = {b - a for a, b in zip(lines, lines[1:])}
    log(f"{dpi} dpi, text height {m}: navigator y {layout.nav_top}, buttons {layout.buttons}; "
        f"grid at {layout.grid_left}, {layout.grid_top}; row lines {lines}")
    # Only the buttons in view can be measured; all must be equal.
    shown = layout.buttons[:-1]  # the last one may be cut by the scroll bar
    if len(shown) < 3 or any(b != (i * width, width) for i, b in enumerate(shown)):
        raise Failure(f"buttons (left, width) {layout.buttons}, expected width {width}")
    if len(lines) < 4 or pitches != {m + 5}:
        raise Failure(f"row lines at {lines}: expected a {m + 5}-pixel pitch")


def scenario_dpi120(args):
    """At 120 dpi set through Qt's own variable the layout scales (see
    check_scaled_layout)."""
    db = Database()
    db.reset()
    with Program(args.binary, args.artifacts, "dpi120", {"QT_FONT_DPI": "120"}) as app:
        window = app.wait_main_window()
        check_scaled_layout(app, window, 120)
        app.close(window)
        app.expect_exit(0)


class XResources:
    """The display's X resource database for the length of a block, set with
    xrdb as a desktop sets it (Xft.dpi), and put back as it was after."""

    def __init__(self, resources):
        self.resources = resources

    def __enter__(self):
        require(run(["sh", "-c", "command -v xrdb"])[0] == 0, "xrdb is not installed")
        code, self.saved = run(["xrdb", "-query"])
        if code != 0:
            raise Failure("xrdb -query failed")
        proc = subprocess.run(["xrdb", "-merge"], input=self.resources, text=True,
                              capture_output=True, timeout=10, check=False)
        if proc.returncode != 0:
            raise Failure(f"xrdb -merge failed: {proc.stderr.strip()}")
        return self

    def __exit__(self, *exc):
        if self.saved.strip():
            subprocess.run(["xrdb", "-load"], input=self.saved, text=True, timeout=10, check=False)
        else:
            run(["xrdb", "-remove"])
        return False


def scenario_dpi_desktop(args):
    """A desktop set to 120 or 144 dpi the usual X11 way, Xft.dpi in the
    X resource database, with no Qt variables: the window keeps its stored
    place and outer size (Qt's own scaling of whole windows stays off) and
    scales its font and controls itself."""
    db = Database()
    db.reset()
    for dpi in (120, 144):
        with XResources(f"Xft.dpi: {dpi}\n"), \
                Program(args.binary, args.artifacts, f"dpi_desktop_{dpi}", {}) as app:
            window = app.wait_main_window()
            check_scaled_layout(app, window, dpi)
            app.close(window)
            app.expect_exit(0)


def scenario_browse_edit(args):
    """Moving with keys and with the navigator, editing a cell and moving
    off it (which posts), posting and cancelling with the navigator."""
    db = Database()
    db.reset()
    with Program(args.binary, args.artifacts, "browse_edit", {}) as app:
        main = start_main(app)
        main.keys("Down", "Down")
        main.expect_row(2)
        main.expect_nav(BROWSING)
        main.click("next")
        main.expect_row(3)
        main.click("prior")
        main.expect_row(2)

        main.keys("Tab")
        main.type("Zed")
        main.expect_nav(EDITING)
        app.screenshot("editing", main.window)
        main.keys("Down")  # moving off the row posts it
        main.expect_row(3)
        main.expect_nav(BROWSING)
        expected = replaced(FIXTURE, "3", name="Zed")
        db.wait_rows(expected)

        main.click("last")
        main.expect_row(4)
        main.expect_nav(BROWSING - {"next", "last"})
        main.click("first")
        main.expect_row(0)
        main.expect_nav(BROWSING - {"first", "prior"})
        main.keys("ctrl+End", "Up")
        main.expect_row(3)
        main.expect_nav(BROWSING)

        main.type("Dee")
        main.click("post")
        main.expect_nav(BROWSING)
        expected = replaced(expected, "4", name="Dee")
        db.wait_rows(expected)

        # Edit, then Cancel: the typed text goes, nothing is written.
        main.click("edit")
        main.expect_nav(EDITING)
        main.type("Xyz")
        main.click("cancel")
        main.expect_nav(BROWSING)
        main.expect_row(3)
        app.screenshot("browsing", main.window)
        app.close(main.window)
        app.expect_exit(0)
    db.expect_rows(expected)


def scenario_insert(args):
    """Insert with Ins and the navigator's Post, append by moving down past
    the last row and post by moving up; an untouched new row is dropped."""
    db = Database()
    db.reset()
    with Program(args.binary, args.artifacts, "insert", {}) as app:
        main = start_main(app)
        main.keys("Down", "Insert")
        main.expect_row(1)  # the new row goes before the current one
        main.expect_nav(EDITING)
        main.type("10")
        main.keys("Tab")
        main.type("Fay")
        main.keys("Tab")
        main.type("4")
        app.screenshot("inserting", main.window)
        main.click("post")
        main.expect_nav(BROWSING)
        expected = FIXTURE + [("10", "Fay", "4", None)]
        db.wait_rows(expected)

        # Rows as shown: 1, 10, 2, 3, 4, 5; the new one goes after them.
        main.keys("ctrl+End", "Down")
        main.expect_row(6)
        main.expect_nav(EDITING - {"next", "last"})  # appending sets at end
        main.keys("Home")
        main.type("11")
        main.keys("Tab")
        main.type("Gus")
        main.keys("Up")  # moving off the new row posts it
        main.expect_row(5)
        main.expect_nav(BROWSING)
        expected = expected + [("11", "Gus", None, None)]
        db.wait_rows(expected)

        # A new row left untouched is dropped when the user moves off it.
        main.click("insert")
        main.expect_nav(EDITING)
        main.keys("Up")
        main.expect_nav(BROWSING)

        # Read again from the first row, the rows come in the recordset's
        # order, new ones last: (new), 1, 2, 3, ... A click on id 3 lands on
        # id 3, although dropping the new row moves it up by one.
        main.keys("ctrl+Home")
        main.click("insert")
        main.expect_row(0)
        main.click_row(3)
        main.expect_row(2)
        main.type("Bea")
        main.keys("Down")
        expected = replaced(expected, "3", name="Bea")
        db.wait_rows(expected)
        app.close(main.window)
        app.expect_exit(0)
    db.expect_rows(expected)


def scenario_delete(args):
    """Ctrl+Del and the navigator's Delete ask "Delete record?": OK deletes,
    Cancel, Esc and closing the box keep the row."""
    db = Database()
    db.reset()
    with Program(args.binary, args.artifacts, "delete", {}) as app:
        main = start_main(app)
        main.keys("Down")
        main.expect_row(1)
        main.keys("ctrl+Delete")
        box = main.box("Confirm")
        app.screenshot("confirm", box)
        main.answer(box, "Escape")
        main.keys("ctrl+Delete")
        main.answer(main.box("Confirm"), "Return")
        expected = without(FIXTURE, "2")
        db.wait_rows(expected)
        main.expect_row(1)  # the row after the deleted one: id 3

        main.click("delete")
        main.answer(main.box("Confirm"), "Escape")
        main.click("delete")
        box = main.box("Confirm")
        app.close(box)  # from its title bar: the same as Cancel
        app.wait_until("the box to close", lambda: box not in app.windows(),
                       timeout=EXIT_TIMEOUT)
        main.click("next")
        main.expect_row(2)
        main.click("delete")
        main.answer(main.box("Confirm"), "Return")
        expected = without(expected, "4")
        db.wait_rows(expected)
        main.expect_row(2)
        main.expect_nav(BROWSING)
        app.close(main.window)
        app.expect_exit(0)
    db.expect_rows(expected)


def scenario_refresh(args):
    """After another user changed the table, Refresh shows the rows as they
    now are: a row the other user changed can be edited without a conflict
    and their new row is there."""
    db = Database()
    db.reset()
    with Program(args.binary, args.artifacts, "refresh", {}) as app:
        main = start_main(app)
        db.run("UPDATE test1 SET qty = 42 WHERE id = 2; "
               "INSERT INTO test1 VALUES (6, 'Fin', NULL, NULL); "
               "DELETE FROM test1 WHERE id = 5")
        main.click("refresh")
        # Rows now 1, 2, 3, 4, 6. Without the refresh the write below would
        # find qty changed under it and be refused.
        main.keys("Down", "Tab", "Tab")
        main.type("43")
        main.keys("Down")
        expected = replaced(without(FIXTURE, "5"), "2", qty="43") + [("6", "Fin", None, None)]
        db.wait_rows(expected)
        main.keys("ctrl+End")
        main.expect_row(4)
        main.keys("shift+Tab")
        main.type("Finn")
        main.keys("Up")
        expected = replaced(expected, "6", name="Finn")
        db.wait_rows(expected)
        main.expect_nav(BROWSING)
        app.expect_only(main.window)
        app.screenshot("refreshed", main.window)
        app.close(main.window)
        app.expect_exit(0)
    db.expect_rows(expected)


def scenario_rejected_value(args):
    """A value the field cannot convert and one the database refuses: each
    is reported in the error box, the row stays in edit with the user's
    text, and nothing reaches the table until the value is put right."""
    db = Database()
    db.reset()
    with Program(args.binary, args.artifacts, "rejected_value", {}) as app:
        main = start_main(app)
        main.keys("Down", "Tab", "Tab", "Tab")
        main.type("2001-02-30")
        main.keys("Down")
        box = main.box(APP_TITLE)
        app.screenshot("not-a-date", box)
        main.answer(box, "Return")
        main.expect_row(1)
        main.expect_nav(EDITING)
        main.keys("End", "BackSpace", "BackSpace")
        main.type("28")
        main.keys("Down")
        main.expect_row(2)
        expected = replaced(FIXTURE, "2", born="2001-02-28")
        db.wait_rows(expected)

        # qty must not be negative: the database says so.
        main.keys("Up", "Up", "shift+Tab")
        main.type("-5")
        main.click("post")
        box = main.box(APP_TITLE)
        app.screenshot("check-failed", box)
        main.answer(box, "Return")
        main.expect_nav(EDITING)
        main.expect_row(0)
        db.expect_rows(expected)
        main.keys("Escape", "Escape")
        # Cancelling rebuilds the rows shown, which clears at beginning even
        # on the first row: First and Prior stay enabled (and move nothing).
        main.expect_nav(BROWSING)
        app.close(main.window)
        app.expect_exit(0)
    db.expect_rows(expected)


# The vertical scroll bar at the grid's right edge (window coordinates):
# a point on its track below the thumb while the first rows are shown, and
# one in its middle.
BAR_X = 384
BAR_TRACK_Y = 250
BAR_MIDDLE_Y = 165


def scenario_scroll_bar(args):
    """A press held on the scroll bar's track while the row being edited
    holds a value its field refuses shows one error box, however long the
    button is held, and keeps the edit; "Scroll here" from the bar's own
    menu is refused the same way, and once the edit is cancelled it goes to
    the record the thumb points at."""
    db = Database()
    db.reset()
    more = [(str(i), f"r{i}", None, None) for i in range(6, 41)]
    db.run("INSERT INTO test1 (id, name) VALUES " + ", ".join(f"({i}, '{n}')" for i, n, _, _ in more))
    expected = FIXTURE + more
    with Program(args.binary, args.artifacts, "scroll_bar", {}) as app:
        main = start_main(app)
        main.keys("Tab", "Tab")
        main.type("99999999999")
        run(["xdotool", "mousemove", "--window", str(main.window), str(BAR_X), str(BAR_TRACK_Y),
             "mousedown", "1"])
        box = main.box(APP_TITLE)
        time.sleep(2)  # the button still held: the bar's repetition would run
        boxes = [w for w, t in app.windows().items() if t == APP_TITLE]
        run(["xdotool", "mouseup", "1"])
        if boxes != [box]:
            app.screenshot("boxes")
            raise Failure(f"{len(boxes)} error boxes for one press on the scroll bar")
        main.answer(box, "Return")
        app.expect_only(main.window)
        main.expect_row(0)
        editing = lambda: {"post", "cancel"} <= nav_enabled(Image(main.window))  # noqa: E731
        app.wait_until("the row still in edit", editing, timeout=ACTION_TIMEOUT)

        def scroll_here():
            # The bar's own menu; its first entry is "Scroll here".
            run(["xdotool", "mousemove", "--window", str(main.window), str(BAR_X), str(BAR_MIDDLE_Y),
                 "click", "3"])
            time.sleep(0.5)
            run(["xdotool", "key", "Down", "Return"])
        scroll_here()
        main.answer(main.box(APP_TITLE), "Return")
        app.expect_only(main.window)
        main.expect_row(0)
        app.wait_until("the row still in edit", editing, timeout=ACTION_TIMEOUT)
        main.keys("Escape", "Escape")
        app.wait_until("the edit cancelled", lambda: not editing(), timeout=ACTION_TIMEOUT)
        scroll_here()
        # Which record became current: the one an edit then lands in.
        main.keys("Home", "Right")
        main.type("mid")
        main.keys("Down")
        changed = app.wait_until("the edit posted", lambda: [r for r in db.rows() if r[1] == "mid"],
                                 timeout=ACTION_TIMEOUT)
        log(f"after Scroll here the edit went to id {changed[0][0]}")
        if not 10 < int(changed[0][0]) < 35:
            raise Failure(f"Scroll here in the bar's middle left id {changed[0][0]} current")
        expected = replaced(expected, changed[0][0], name="mid")
        app.close(main.window)
        app.expect_exit(0)
    db.expect_rows(expected)


def scenario_duplicate_key(args):
    """A new row with a key that exists: the database refuses it, the row
    stays in insert with the user's values, and a new key posts it."""
    db = Database()
    db.reset()
    with Program(args.binary, args.artifacts, "duplicate_key", {}) as app:
        main = start_main(app)
        main.click("insert")
        main.expect_nav(EDITING - {"first", "prior"})  # inserting keeps at beginning
        main.type("2")
        main.keys("Tab")
        main.type("Dup")
        main.click("post")
        box = main.box(APP_TITLE)
        app.screenshot("duplicate", box)
        main.answer(box, "Return")
        main.expect_nav(EDITING - {"first", "prior"})
        db.expect_rows(FIXTURE)
        main.keys("shift+Tab")
        main.type("7")
        main.click("post")
        main.expect_nav(BROWSING)  # posting rebuilds the rows: at beginning is cleared
        expected = FIXTURE + [("7", "Dup", None, None)]
        db.wait_rows(expected)
        app.close(main.window)
        app.expect_exit(0)
    db.expect_rows(expected)


def scenario_postgresql(args):
    """The program on a PostgreSQL data source: the setting, in the user's
    configuration file, names the DSN; everything else comes from odbc.ini.
    Editing, booleans typed as True and False, inserting with the serial key
    read back (the new row can be edited again at once), deleting, and
    another user's change detected."""
    db = PgDatabase()
    db.reset()
    config = tempfile.TemporaryDirectory(prefix="tb-e2e-config-")
    os.mkdir(os.path.join(config.name, "tablebrowser"))
    with open(os.path.join(config.name, "tablebrowser", "tablebrowser.conf"), "w",
              encoding="utf-8") as f:
        f.write('ConnectionString=Provider=MSDASQL.1;Password="";Persist Security Info=True;'
                f'User ID=postgres;Data Source={db.dsn};Mode=ReadWrite\n')
    with config, Program(args.binary, args.artifacts, "postgresql",
                         {"XDG_CONFIG_HOME": config.name}) as app:
        main = start_main(app)
        main.expect_nav(BROWSING - {"first", "prior"})
        main.keys("Down", "Tab")
        main.type("Zed")
        main.keys("Down")  # posts the name of id 2
        main.expect_row(2)
        expected = replaced(PG_FIXTURE, "2", name="Zed")
        db.wait_rows(expected)

        # The boolean column: a leading "f" or "T" is enough.
        main.keys("Tab", "Tab", "Tab")
        main.type("f")
        main.keys("Down")
        main.expect_row(3)
        main.type("T")
        main.keys("Up")
        expected = replaced(replaced(expected, "3", ok="f"), "4", ok="t")
        db.wait_rows(expected)

        # Append without a key: the serial key is the database's.
        main.keys("ctrl+End", "Down")
        main.expect_row(5)
        main.type("true")
        main.keys("shift+Tab", "shift+Tab", "shift+Tab")
        main.type("New")
        main.click("post")
        main.expect_nav(BROWSING)
        expected = expected + [("6", "New", None, None, "t")]
        db.wait_rows(expected)
        # Read back by its key, the new row takes a change at once.
        main.keys("Up", "Down")
        main.expect_row(5)
        main.type("Newer")
        main.keys("Up")
        main.expect_row(4)
        expected = replaced(expected, "6", name="Newer")
        db.wait_rows(expected)
        app.screenshot("edited", main.window)

        main.keys("ctrl+Home")
        main.expect_row(0)
        main.keys("ctrl+Delete")
        main.answer(main.box("Confirm"), "Return")
        expected = without(expected, "1")
        db.wait_rows(expected)
        main.expect_row(0)  # id 2

        # Another user renames id 3 meanwhile: our change to it is refused.
        db.run("UPDATE test1 SET name = 'Theirs' WHERE id = 3")
        expected = replaced(expected, "3", name="Theirs")
        main.keys("Down")
        main.expect_row(1)
        main.type("Mine")
        main.keys("Down")
        box = main.box(APP_TITLE)
        app.screenshot("conflict", box)
        main.answer(box, "Return")
        main.expect_nav(EDITING)
        main.keys("Escape", "Escape")
        main.expect_nav(BROWSING)
        db.expect_rows(expected)
        app.close(main.window)
        app.expect_exit(0)
    db.expect_rows(expected)


def scenario_postgresql_values(args):
    """PostgreSQL's own kinds of values: a text column (and a varchar
    without a length) is typed into like any other and written whole, a
    numeric without a precision keeps every place typed, and a double left
    as it was shown (a character typed and deleted again) keeps every
    digit the display rounds away."""
    db = PgDatabase()
    db.run("DROP TABLE IF EXISTS test1; "
           "CREATE TABLE test1 (id SERIAL PRIMARY KEY, note TEXT, n NUMERIC, d DOUBLE PRECISION, u VARCHAR); "
           "INSERT INTO test1 (note, n, d, u) VALUES ('first', 1.41421356, 0.30000000000000004, 'u1'), "
           "('second', 2, 1, 'u2')")
    config = tempfile.TemporaryDirectory(prefix="tb-e2e-config-")
    os.mkdir(os.path.join(config.name, "tablebrowser"))
    with open(os.path.join(config.name, "tablebrowser", "tablebrowser.conf"), "w",
              encoding="utf-8") as f:
        f.write('ConnectionString=Provider=MSDASQL.1;Password="";Persist Security Info=True;'
                f'User ID=postgres;Data Source={db.dsn};Mode=ReadWrite\n')

    def wait_for(sql, expected):
        deadline = time.monotonic() + ACTION_TIMEOUT
        while True:
            actual = db.run(sql)
            if actual == expected:
                return
            if time.monotonic() > deadline:
                raise Failure(f"{sql} gives {actual}, expected {expected}")
            time.sleep(0.1)

    with config, Program(args.binary, args.artifacts, "postgresql_values",
                         {"XDG_CONFIG_HOME": config.name}) as app:
        main = start_main(app)
        main.keys("Tab")
        main.type("typed into text")
        main.keys("Tab")
        main.type("1.1234567890123")
        main.keys("Tab", "F2")
        main.type("1")
        main.keys("BackSpace", "Return", "Tab")
        main.type("more text")
        main.keys("Down")  # posts the row
        main.expect_row(1)
        main.expect_nav(BROWSING)
        app.screenshot("posted", main.window)
        wait_for("SELECT note, n::text, (d = 0.30000000000000004)::text, u FROM test1 WHERE id = 1",
                 [("typed into text", "1.1234567890123", "true", "more text")])
        app.close(main.window)
        app.expect_exit(0)
    wait_for("SELECT note, n::text, d::text, u FROM test1 WHERE id = 2", [("second", "2", "1", "u2")])


def scenario_show_states(args):
    """Under a window manager the window's outer frame stands at its stored
    place and size when started normally, and when started maximised (show
    state 3) or minimised (7) and then restored by the user."""
    db = Database()
    db.reset()
    with WindowManager(args.artifacts):
        for state in (None, "3", "7"):
            env = {"TABLEBROWSER_SHOW_STATE": state} if state else {}
            name = f"show_states-{state or 'normal'}"
            with Program(args.binary, args.artifacts, name, env) as app:
                app.window_depth = 2

                def form1():
                    # Any state: a minimised window is not mapped.
                    code, out = run(["xdotool", "search", "--pid", str(app.pid), "--name",
                                     f"^{MAIN_TITLE}$"])
                    return int(out.split()[0]) if code == 0 and out.split() else None
                window = app.wait_until(MAIN_TITLE, form1)

                def net_state():
                    return window_property(window, "_NET_WM_STATE") or ""
                if state == "3":
                    app.wait_until("the window maximised",
                                   lambda: "MAXIMIZED_HORZ" in net_state()
                                   and map_state(window) == "IsViewable")
                    app.screenshot("maximised")
                    xcb = Xcb()
                    try:
                        xcb.send_wm_state(window, False, "MAXIMIZED_VERT", "MAXIMIZED_HORZ")
                    finally:
                        xcb.close()
                elif state == "7":
                    app.wait_until("the window minimised",
                                   lambda: "HIDDEN" in net_state())
                    time.sleep(0.5)
                    if map_state(window) != "IsUnMapped":
                        raise Failure(f"minimised window is {map_state(window)}")
                    # As a task bar does it.
                    run(["xdotool", "windowactivate", str(window)])
                app.wait_until("the window restored",
                               lambda: map_state(window) == "IsViewable" and not net_state())
                try:
                    app.wait_until(f"outer frame at {MAIN_GEOMETRY}",
                                   lambda: frame_geometry(window) == MAIN_GEOMETRY,
                                   timeout=ACTION_TIMEOUT)
                except Failure:
                    app.screenshot("misplaced")
                    raise Failure(f"{name}: outer frame at {frame_geometry(window)}, "
                                  f"expected {MAIN_GEOMETRY} (x, y, w, h)") from None
                time.sleep(0.5)  # and it stays there
                if frame_geometry(window) != MAIN_GEOMETRY:
                    raise Failure(f"{name}: outer frame moved on to {frame_geometry(window)}")
                log(f"{name}: outer frame at {MAIN_GEOMETRY}")
                app.screenshot("restored")
                app.close(window)
                app.expect_exit(0)
    db.expect_rows(FIXTURE)


def screen_size():
    code, out = run(["xwininfo", "-root"])
    info = {k.strip(): v.strip() for k, v in (line.split(":", 1) for line in out.splitlines()
                                              if ":" in line)}
    if code != 0:
        raise Failure("cannot read the screen's size")
    return int(info["Width"]), int(info["Height"])


def scenario_confirm_centred(args):
    """Under a window manager the delete confirmation's outer frame, title
    bar included, stands in the middle of the screen."""
    db = Database()
    db.reset()
    with WindowManager(args.artifacts):
        with Program(args.binary, args.artifacts, "confirm_centred", {}) as app:
            app.window_depth = 2
            main = start_main(app)
            width, height = screen_size()
            for opened_by in ("ctrl+Delete", "delete"):
                if opened_by == "delete":
                    main.click("delete")
                else:
                    main.keys(opened_by)
                box = main.box("Confirm")

                def offset():
                    x, y, w, h = frame_geometry(box)
                    return (x + w / 2 - width / 2, y + h / 2 - height / 2)
                try:
                    app.wait_until("the framed box centred",
                                   lambda: all(abs(v) <= 1 for v in offset()), timeout=ACTION_TIMEOUT)
                except Failure:
                    app.screenshot("confirm-misplaced")
                    raise Failure(f"box frame {frame_geometry(box)} is off the screen's centre by "
                                  f"{offset()} (x, y) on a {width}x{height} screen") from None
                time.sleep(0.5)  # and it stays there
                if not all(abs(v) <= 1 for v in offset()):
                    raise Failure(f"box frame moved on to {frame_geometry(box)}")
                log(f"confirmation frame at {frame_geometry(box)}, centre offset {offset()}")
                main.answer(box, "Escape")
            app.close(main.window)
            app.expect_exit(0)
    db.expect_rows(FIXTURE)


# --- nothing lost, nothing misdirected ----------------------------------------

# test1 with a column of every kind the program edits or carries: (name,
# type, SQL value for row n). FLOAT and DOUBLE values are exact in binary
# so that what the client prints is what was typed.
INTEGRITY_COLUMNS = (
    ("id", "INT PRIMARY KEY", lambda n: str(n)),
    ("i", "INT", lambda n: str(n * 1000 + 7)),
    ("b", "BIGINT", lambda n: str(9007199254740000 + n)),
    ("f", "FLOAT", lambda n: f"{n}.25"),
    ("d", "DOUBLE", lambda n: f"{n}.125"),
    ("m", "DECIMAL(20,8)", lambda n: f"{n}.12345678"),
    ("v", "VARCHAR(40)", lambda n: f"'v{n} Grüße'"),
    ("t", "TEXT", lambda n: f"'text {n} ✓ " + "long " * 20 + "'"),
    ("bl", "BLOB", lambda n: f"UNHEX('00FF{n:04X}0D0A')"),
    ("dt", "DATE", lambda n: f"'2001-01-{n % 28 + 1:02d}'"),
    ("ts", "DATETIME", lambda n: f"'2002-02-03 {n % 24:02d}:{n % 60:02d}:00'"),
    ("tm", "TIME", lambda n: f"'{n % 24:02d}:{n % 60:02d}:15'"),
    ("e", "VARCHAR(8)", lambda n: f"'e{n}😀'"),
)
# Enough rows for the scroll thumb to matter and for a driver that writes
# past a too-small fetch buffer to corrupt the heap.
INTEGRITY_ROWS = 1000


class Locker:
    """A second session that holds a row lock until released: a mariadb
    client kept open with a transaction running."""

    def __init__(self, db, key):
        self.proc = subprocess.Popen(
            ["mariadb", "--no-defaults", "-uroot", f"--socket={db.socket}", "-N", "-B",
             "--unbuffered", db.database], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, text=True)
        self.proc.stdin.write(f"START TRANSACTION; SELECT 'locked' FROM test1 WHERE id = {key} "
                              "FOR UPDATE;\n")
        self.proc.stdin.flush()
        if self.proc.stdout.readline().strip() != "locked":
            raise Failure("the second session could not lock the row")

    def release(self):
        if self.proc.poll() is None:
            self.proc.stdin.write("ROLLBACK;\n")
            self.proc.stdin.close()
            self.proc.wait(timeout=EXIT_TIMEOUT)


def scenario_integrity(args):
    """Nothing lost, nothing misdirected: edits and inserts through keys,
    clicks, the scroll thumb and the navigator on a table with a column of
    every kind, while a second session changes other rows, holds a row lock
    (the post times out, is reported, and succeeds on retry) and adds a
    column; then the whole table must hold exactly what was typed and what
    the other session wrote, nothing else.

    TB_E2E_INTEGRITY_SKIP (comma-separated) leaves out steps that wait for
    a fix elsewhere: float (no FLOAT column), decimals (four places only),
    emoji (no text longer than the limit in UTF-16 units), thumb, lock,
    alter, rowid."""
    skip = set(filter(None, os.environ.get("TB_E2E_INTEGRITY_SKIP", "").split(",")))
    columns = [c for c in INTEGRITY_COLUMNS if not (c[0] == "f" and "float" in skip)]
    names = [c[0] for c in columns]
    db = Database()
    db.run("DROP TABLE IF EXISTS test1; "
           f"CREATE TABLE test1 ({', '.join(f'{c[0]} {c[1]}' for c in columns)}) "
           "ENGINE=InnoDB DEFAULT CHARSET=utf8mb4")
    for first in range(1, INTEGRITY_ROWS + 1, 100):  # within the command line's limit
        values = ", ".join("(" + ", ".join(c[2](n) for c in columns) + ")"
                           for n in range(first, min(first + 100, INTEGRITY_ROWS + 1)))
        db.run(f"INSERT INTO test1 VALUES {values}")

    def select():
        shown = ", ".join("HEX(bl)" if n == "bl" else n for n in names)
        return db.run(f"SELECT {shown} FROM test1 ORDER BY id")

    # The table as the client prints it, keyed by id; the steps change it
    # by column name as they go.
    expected = {r[0]: dict(zip(names, r)) for r in select()}

    def change(key, **values):
        expected[key].update(values)

    def in_order(row):
        # By id, then by every value: once the key is gone two rows may
        # share an id.
        return (int(row[0]), [(v is not None, v or "") for v in row])

    def expect_table(timeout=ACTION_TIMEOUT):
        want = sorted(([r.get(n) for n in names] for r in expected.values()), key=in_order)
        deadline = time.monotonic() + timeout
        while True:
            got = sorted((list(r) for r in select()), key=in_order)
            if got == want:
                return
            if time.monotonic() > deadline:
                diff = [(w, g) for w, g in zip(want, got) if w != g]
                raise Failure(f"test1 differs from what was typed, (expected, actual) by row in "
                              f"columns {names}: {diff}; {len(want)} rows expected, "
                              f"{len(got)} found")
            time.sleep(0.1)

    def col(name):
        """Keys from the first data column to column name."""
        return ["Home"] + ["Right"] * names.index(name)

    def enter(name, text):
        """Types text into column name of the current row; Return writes it
        into the field and closes the cell editor, which otherwise keeps
        Home and Right for its caret."""
        main.keys(*col(name))
        main.type(text)
        main.keys("Return")

    decimals = "decimals" not in skip
    emoji = "emoji" not in skip
    env = {"LC_ALL": "C.UTF-8"}
    map_characters("Zürich 價格 ärger ✓ neu 😀🎉")
    with Program(args.binary, args.artifacts, "integrity", env) as app:
        main = start_main(app)

        # Keys: a new value in every typed column of row 2; moving down
        # posts it.
        main.keys("Down")
        typed = {"i": "4242", "b": "9007199254740993", "d": "0.375",
                 "m": "2.12345678" if decimals else "2.1234",
                 "v": "Zürich 價格", "dt": "2030-12-31", "ts": "2030-12-31 23:59:58",
                 "tm": "23:59:58", "e": "😀😀😀😀abcd" if emoji else "ok😀"}
        if "f" in names:
            typed["f"] = "2.5"
        for name in names[1:]:
            if name in typed:
                enter(name, typed[name])
        main.keys("Down")
        main.expect_row(2)
        change("2", i="4242", b="9007199254740993", d="0.375",
               m="2.12345678" if decimals else "2.12340000", v="Zürich 價格",
               dt="2030-12-31", ts="2030-12-31 23:59:58", tm="23:59:58", e=typed["e"])
        if "f" in names:
            change("2", f="2.5")
        expect_table()

        # The other session changes rows the user never touches, and in
        # row 5 columns the user will not change there: all of it stays.
        db.run("UPDATE test1 SET v = 'other user', i = -1 WHERE id IN (10, 11); "
               "UPDATE test1 SET d = 99.5, t = 'other text', f = 0.5 WHERE id = 5")
        change("10", v="other user", i="-1")
        change("11", v="other user", i="-1")
        change("5", d="99.5", t="other text")
        if "f" in names:
            change("5", f="0.5")

        # Clicks: the indicator of another row moves there and keeps the
        # column; the navigator posts.
        main.keys(*col("m"))
        main.click_row(4, x=5)  # id 5
        main.expect_row(4)
        main.type("-7.5")
        main.keys("Return")
        enter("v", "ärger ✓")  # xdotool types an upper-case Ä as ä
        main.click("post")
        main.expect_nav(BROWSING)
        change("5", m="-7.50000000", v="ärger ✓")
        expect_table()

        if "thumb" not in skip:
            # A row in edit, one value written into the field and one still
            # in the editor; then the scroll thumb is dragged: both land in
            # that row before the grid goes elsewhere.
            main.keys("ctrl+Home", *col("i"))
            main.type("111")
            main.keys("Tab")
            main.type("222")
            thumb_x, thumb_y = 393 - 2 - 8, 40 + 2 + 16 + 6
            code, _ = run(["xdotool", "mousemove", "--window", str(main.window), str(thumb_x),
                           str(thumb_y), "mousedown", "1", "sleep", "0.2",
                           "mousemove", "--window", str(main.window), str(thumb_x),
                           str(thumb_y + 40), "sleep", "0.2",
                           "mousemove", "--window", str(main.window), str(thumb_x),
                           str(thumb_y + 80), "sleep", "0.2", "mouseup", "1"])
            if code != 0:
                raise Failure("dragging the scroll thumb failed")
            main.expect_nav(BROWSING)
            change("1", i="111", b="222")
            expect_table()

        if "lock" not in skip:
            # The other session holds row 8; the post waits at most the
            # command time-out, says so, keeps the row, and succeeds once
            # the lock is gone.
            main.keys("ctrl+Home")
            main.expect_row(0)
            locker = Locker(db, 8)
            try:
                main.keys(*col("b"))
                main.click_row(7, x=5)
                main.expect_row(7)
                main.type("31337")
                started = time.monotonic()
                main.click("post")
                box = app.wait_dialog(main.window, APP_TITLE, timeout=75)
                waited = time.monotonic() - started
                app.screenshot("lock-timeout", box)
                log(f"the locked post was reported after {waited:.1f} s")
                if waited > 45:
                    raise Failure(f"the locked post waited {waited:.0f} s, past the 30 s time-out")
                main.answer(box, "Return")
                main.expect_nav(EDITING)
                expect_table(timeout=0)
            finally:
                locker.release()
            main.click("post")
            main.expect_nav(BROWSING)
            change("8", b="31337")
            expect_table()

        # Ins on row 8 and the navigator's post: a whole new row.
        main.keys("ctrl+Home")
        main.click_row(7, x=5)
        main.expect_row(7)
        main.keys("Insert")
        main.expect_nav(EDITING)
        new_key, appended_key = str(INTEGRITY_ROWS + 1), str(INTEGRITY_ROWS + 2)
        new = {"id": new_key, "i": "5", "b": "-9007199254740993", "d": "-1234.5",
               "m": "0.00000001" if decimals else "0.0001", "v": "neu ✓", "dt": "2024-02-29",
               "ts": "2024-02-29 12:00:01", "tm": "00:00:01",
               "e": "🎉🎉🎉🎉wxyz" if emoji else "🎉"}
        if "f" in names:
            new["f"] = "-0.75"
        for name in names:
            if name in new:
                enter(name, new[name])
        main.click("post")
        main.expect_nav(BROWSING)
        row = {n: None for n in names}
        row.update(new, m="0.00000001" if decimals else "0.00010000")
        expected[new_key] = row
        expect_table()

        if "alter" not in skip:
            # The other session adds a column in front; after Refresh the
            # grid shows it, and a value typed under a title lands in the
            # column of that title. The last column is e only when the
            # columns follow the new result: with the old ones, what stands
            # there is tm's value under e's title.
            db.run("ALTER TABLE test1 ADD COLUMN z INT NOT NULL DEFAULT 7 AFTER id")
            for r in expected.values():
                r["z"] = "7"
            main.click("refresh")
            names.insert(1, "z")
            main.keys("ctrl+End")
            main.expect_nav(BROWSING - {"next", "last"})
            enter("i", "77")
            main.keys("ctrl+Right")
            main.type("zz")
            main.keys("Up")
            change(new_key, i="77", e="zz")
            # Down on the last row appends; moving up posts it.
            main.keys("ctrl+End", "Down")
            main.expect_nav(EDITING - {"next", "last"})
            enter("id", appended_key)
            enter("z", "8")
            enter("i", "1")
            main.keys("Up")
            main.expect_nav(BROWSING)
            row = {n: None for n in names}
            row.update(id=appended_key, z="8", i="1")
            expected[appended_key] = row
            expect_table()

        if "rowid" not in skip:
            rows_written_where_seen(app, main, db, names, expected, change, enter, expect_table)

        app.expect_only(main.window)
        app.screenshot("end", main.window)
        app.close(main.window)
        app.expect_exit(0)
    expect_table(timeout=0)


def rows_written_where_seen(app, main, db, names, expected, change, enter, expect_table):
    """The integrity scenario's steps where the row the user sees is not
    the one the program sent: another session swaps two keys, the database
    draws a new row's key from a sequence, a trigger changes a typed key,
    and a default fills a keyless row's empty column. Every edit lands in
    the row shown, or is refused; the table is checked after each."""
    def blank(**values):
        row = {n: None for n in names}
        if "z" in names:
            row["z"] = "7"
        row.update(values)
        return row

    # Rows 3 and 4 hold the same i, shown after a refresh; then their keys
    # are swapped: the row shown as 3 is 4's now, and an edit of its i is
    # refused as changed by another user rather than written into row 4.
    db.run("UPDATE test1 SET i = 34 WHERE id IN (3, 4)")
    change("3", i="34")
    change("4", i="34")
    main.click("refresh")
    main.expect_nav(BROWSING)
    db.run("UPDATE test1 SET id = 0 WHERE id = 3; UPDATE test1 SET id = 3 WHERE id = 4; "
           "UPDATE test1 SET id = 4 WHERE id = 0")
    expected["3"], expected["4"] = dict(expected["4"], id="3"), dict(expected["3"], id="4")
    main.keys("ctrl+Home")
    main.expect_row(0)
    main.click_row(2, x=5)
    main.expect_row(2)
    enter("i", "55")
    main.click("post")
    box = main.box(APP_TITLE)
    app.screenshot("key-swap", box)
    main.answer(box, "Return")
    main.expect_nav(EDITING)
    main.click("cancel")
    main.expect_nav(BROWSING)
    expect_table()

    # A key from a sequence the column's default draws from, and a typed
    # key a trigger changes (7 becomes 5007; row 7 exists): each new row
    # shows its key as stored and takes the next edit.
    db.run("DROP SEQUENCE IF EXISTS test1_seq; CREATE SEQUENCE test1_seq START WITH 3000; "
           "ALTER TABLE test1 MODIFY id INT NOT NULL DEFAULT (NEXT VALUE FOR test1_seq); "
           "CREATE TRIGGER test1_move BEFORE INSERT ON test1 FOR EACH ROW "
           "SET NEW.id = IF(NEW.id < 100, NEW.id + 5000, NEW.id)")
    for typed, stored in ((None, "3000"), ("7", "5007")):
        main.keys("ctrl+Home")
        main.expect_row(0)
        main.keys("Insert")
        main.expect_nav(EDITING - {"first", "prior"})
        if typed:
            enter("id", typed)
        enter("v", "new")
        main.click("post")
        main.expect_nav(BROWSING)
        expected[stored] = blank(id=stored, v="new")
        expect_table()
        enter("v", "new, edited")
        main.click("post")
        main.expect_nav(BROWSING)
        change(stored, v="new, edited")
        expect_table()

    # Without a key: the default fills the new row's i, so it differs from
    # the older row that holds what was typed; the edit reaches the new one.
    db.run("DROP TRIGGER test1_move; ALTER TABLE test1 DROP PRIMARY KEY, MODIFY i INT DEFAULT 5; "
           "INSERT INTO test1 (id, i, v) VALUES (9000, NULL, 'twin')")
    expected["9000"] = blank(id="9000", v="twin")
    main.click("refresh")
    main.expect_nav(BROWSING)
    main.keys("ctrl+Home")
    main.expect_row(0)
    main.keys("Insert")
    main.expect_nav(EDITING - {"first", "prior"})
    enter("id", "9000")
    enter("v", "twin")
    main.click("post")
    main.expect_nav(BROWSING)
    expected["9000 new"] = blank(id="9000", i="5", v="twin")
    expect_table()
    enter("v", "twin, edited")
    main.click("post")
    main.expect_nav(BROWSING)
    change("9000 new", v="twin, edited")
    expect_table()


def scenario_empty_table(args):
    """On an empty table, Down appends a row and Esc drops it: the table is
    empty again and the navigator as right after opening (no move, no
    delete); Ctrl+Del asks nothing."""
    db = Database()
    db.reset()
    db.run("DELETE FROM test1")
    with Program(args.binary, args.artifacts, "empty_table", {}) as app:
        main = start_main(app)
        opened = {"insert", "edit", "refresh"}
        main.expect_nav(opened)
        main.keys("Down")
        main.wait_shown("post and cancel", lambda image: {"post", "cancel"} <= nav_enabled(image), True)
        main.keys("Escape")
        main.expect_nav(opened)
        app.screenshot("emptied", main.window)
        main.keys("ctrl+Delete")
        app.expect_only(main.window)
        main.type("9")  # typing starts a new row again
        main.keys("Escape", "Escape")
        main.expect_nav(opened)
        app.close(main.window)
        app.expect_exit(0)
    db.expect_rows([])


def scenario_close_edited(args):
    """Closing the window leaves the edited row as a move does: a change the
    database refuses keeps the window open with the reason in the error box
    (Esc then drops it); a change it takes is posted and the program ends."""
    db = Database()
    db.reset()
    with Program(args.binary, args.artifacts, "close_edited", {}) as app:
        main = start_main(app)
        main.keys("Down", "Tab", "Tab")
        main.type("-5")  # qty must not be negative
        main.expect_nav(EDITING)
        app.close(main.window)
        box = main.box(APP_TITLE)
        app.screenshot("refused-on-close", box)
        main.answer(box, "Return")
        main.expect_nav(EDITING)
        app.expect_only(main.window)
        db.expect_rows(FIXTURE)
        main.keys("Escape", "Escape")
        main.expect_nav(BROWSING)
        main.keys("shift+Tab")
        main.type("Closed")
        main.expect_nav(EDITING)
        app.close(main.window)
        app.expect_exit(0)
    db.expect_rows(replaced(FIXTURE, "2", name="Closed"))


def scenario_open_progress(args):
    """An open that takes more than a second shows a small window "Opening
    test1" with the rows read so far and a bar: it takes no focus, stays off
    the task bar, carries the program's icon, and is gone before Form1
    shows. test1 holds four million rows of some 70 bytes here, so each of
    the two opens at start-up takes well over a second even on a fast
    machine."""
    db = Database()
    fill_large_test1(db)
    try:
        with Program(args.binary, args.artifacts, "open_progress", {}) as app:
            seen = {}

            def progress_then_main():
                windows = app.windows()
                titles = set(windows.values())
                if MAIN_TITLE in titles:
                    if "Opening test1" in titles:
                        raise Failure(f"the progress window is still there beside {MAIN_TITLE}: {windows}")
                    return True
                for window, title in windows.items():
                    if title == "Opening test1" and not seen:
                        seen["window"] = window
                        seen["after"] = time.monotonic() - app.started
                        seen["type"] = window_property(window, "_NET_WM_WINDOW_TYPE")
                        seen["state"] = window_property(window, "_NET_WM_STATE")
                        seen["hints"] = run(["xprop", "-id", str(window), "WM_HINTS"])[1]
                        seen["icon"] = run(["xprop", "-id", str(window), "-notype", "_NET_WM_ICON"])[1]
                        app.screenshot("progress", window)
                    elif title != "Opening test1":
                        raise Failure(f"unexpected window {title!r} while opening")
                return False

            app.wait_until(f"the progress window, then {MAIN_TITLE}", progress_then_main)
            if not seen:
                raise Failure("no window 'Opening test1' during the opens")
            log(f"progress window after {seen['after']:.1f} s: type {seen['type']}, state {seen['state']}")
            if "UTILITY" not in (seen["type"] or "") and "SKIP_TASKBAR" not in (seen["state"] or ""):
                raise Failure(f"the progress window would get a task-bar entry: type {seen['type']}, "
                              f"state {seen['state']}")
            if "input or input focus: False" not in seen["hints"]:
                raise Failure(f"the progress window takes the focus: {seen['hints'].strip()}")
            if "_NET_WM_ICON" not in seen["icon"] or "not found" in seen["icon"]:
                raise Failure("the progress window has no icon")
            if seen["after"] < 0.9:
                raise Failure(f"the progress window came after {seen['after']:.1f} s, before a second passed")
            main = MainWindow(app, app.wait_main_window())
            main.expect_row(0)
            app.expect_only(main.window)
            app.close(main.window)
            app.expect_exit(0)
    finally:
        db.reset()


def scenario_refresh_progress(args):
    """A refresh that takes more than a second shows "Refreshing test1" with
    the rows read so far, counting on while it is up, in a window that takes
    no focus and stays off the task bar; the user's keys meanwhile reach the
    grid only once the rows are read, and none is lost, and a close ends the
    program only after the rows are read. test1 holds six
    million rows here, so the refresh goes on well over a second after its
    window came (four million took 1.8 s in all on a 15-core machine)."""
    db = Database()
    fill_large_test1(db, rows=6000000)
    try:
        with Program(args.binary, args.artifacts, "refresh_progress", {}) as app:
            main = start_main(app)
            main.click("refresh")
            clicked = time.monotonic()

            def refreshing():
                ids = [w for w, title in app.windows().items() if title == "Refreshing test1"]
                return ids[0] if ids else None
            progress = app.wait_until("the progress window of the refresh", refreshing)
            after = time.monotonic() - clicked
            log(f"progress window {after:.1f} s after the click")
            if after < 0.9:
                raise Failure(f"the progress window came after {after:.1f} s, before a second passed")
            kind = window_property(progress, "_NET_WM_WINDOW_TYPE") or ""
            state = window_property(progress, "_NET_WM_STATE") or ""
            if "UTILITY" not in kind and "SKIP_TASKBAR" not in state:
                raise Failure(f"the progress window would get a task-bar entry: type {kind}, state {state}")
            hints = run(["xprop", "-id", str(progress), "WM_HINTS"])[1]
            if "input or input focus: False" not in hints:
                raise Failure(f"the progress window takes the focus: {hints.strip()}")
            first = Image(progress).pixels
            # Three rows down, typed while the rows are being read: the grid
            # must still mark the row it stood on, and the window go on
            # counting.
            main.keys("Down", "Down", "Down")
            time.sleep(0.3)
            marked = marked_rows(Image(main.window))
            counted = Image(progress).pixels != first
            app.screenshot("refreshing", progress)
            if progress not in app.windows():
                raise Failure("the refresh was over before the keys could be checked against it")
            if marked != [0]:
                raise Failure(f"keys reached the grid during the refresh: it marks rows {marked}")
            if not counted:
                raise Failure("the progress window shows the same rows read after 0.3 s")
            app.wait_until("the end of the refresh", lambda: progress not in app.windows())
            log(f"refresh over {time.monotonic() - clicked:.1f} s after the click")
            main.expect_row(3)
            app.expect_only(main.window)
            # Closed during a second refresh: the program ends once the
            # rows are read, not in the middle of reading them.
            main.click("refresh")
            progress = app.wait_until("the progress window of the second refresh", refreshing)
            app.close(main.window)
            time.sleep(0.3)
            if app.proc.poll() is not None:
                raise Failure(f"the program ended with {app.proc.returncode} during the refresh")
            if progress not in app.windows():
                raise Failure("the second refresh was over before the close could be checked against it")
            app.expect_exit(0)
    finally:
        db.reset()


def answer_startup_boxes(app):
    """The connection and both datasets fail to open at start-up: three
    error boxes in turn, each captioned with the program's title and
    answered with Return, before the main window appears."""
    answered = set()
    captions = []
    for n in range(1, 4):
        window, caption = app.wait_box(answered)
        captions.append(caption)
        log(f"box {n}: caption {caption!r}")
        app.screenshot(f"box{n}", window)
        answered.add(window)
        app.answer_box(window)
    if captions != [APP_TITLE] * 3:
        raise Failure(f"box captions {captions}, expected {[APP_TITLE] * 3}")


def odbc_ini_with_port(port):
    """The test's odbc.ini with MysqlConn pointing at another port."""
    with open(os.environ["ODBCINI"], encoding="utf-8") as f:
        lines = f.read().splitlines()
    out, section = [], None
    for line in lines:
        stripped = line.strip()
        if stripped.startswith("["):
            section = stripped
        elif section == "[MysqlConn]" and stripped.upper().startswith("PORT="):
            line = f"PORT={port}"
        out.append(line)
    return "\n".join(out) + "\n"


def scenario_unreachable(args):
    """The database does not answer: the connection and both datasets report
    their failures in three boxes, then the window opens with an empty grid
    and every navigator button disabled."""
    require(os.environ.get("ODBCINI"), "no test database: run through scripts/test")
    with tempfile.TemporaryDirectory(prefix="tb-e2e-ini-") as tmp:
        ini = os.path.join(tmp, "odbc.ini")
        with open(ini, "w", encoding="utf-8") as f:
            # Port 1 on the loopback: nothing listens, the connect is refused.
            f.write(odbc_ini_with_port(1))
        with Program(args.binary, args.artifacts, "unreachable", {"ODBCINI": ini}) as app:
            answer_startup_boxes(app)
            window = app.wait_main_window()
            app.expect_only(window)
            main = MainWindow(app, window)
            main.expect_nav(set())
            main.wait_shown("marked row", marked_rows, [])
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
        answer_startup_boxes(app)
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
    """SIGTERM while the window is up ends the program cleanly with 0; a row
    being edited, its text still in the cell editor, is posted first."""
    db = Database()
    db.reset()
    with Program(args.binary, args.artifacts, "sigterm", {}) as app:
        main = start_main(app)
        main.keys("Down", "Tab")
        main.type("Termed")
        main.expect_nav(EDITING)
        app.proc.send_signal(signal.SIGTERM)
        app.expect_exit(0)
    db.expect_rows(replaced(FIXTURE, "2", name="Termed"))


def fill_large_test1(db, rows=4000000):
    """test1 with four million rows of some 70 bytes: each open at start-up
    takes well over a second even on a fast machine (two million took 0.9 s
    on a 15-core one)."""
    db.run("DROP TABLE IF EXISTS test1; "
           "CREATE TABLE test1 (id INT PRIMARY KEY, name VARCHAR(80), qty INT, born DATE); "
           f"INSERT INTO test1 SELECT seq, CONCAT('name ', seq, ' ', REPEAT('x', 50)), seq % 1000, "
           f"'2000-01-01' + INTERVAL (seq % 3650) DAY FROM seq_1_to_{rows}")


def expect_no_window_until_exit(app, code):
    """The program ends with code within EXIT_TIMEOUT, showing neither the
    main window nor a box on the way."""
    deadline = time.monotonic() + EXIT_TIMEOUT
    while app.proc.poll() is None and time.monotonic() < deadline:
        windows = app.windows()
        if any(title != "Opening test1" for title in windows.values()):
            raise Failure(f"a window came up after the signal: {windows}")
        time.sleep(POLL)
    app.expect_exit(code, timeout=0.1)


def scenario_sigterm_opening(args):
    """SIGTERM while a dataset is still opening at start-up: the open is
    given up, the window is never shown, and the program ends cleanly with
    0 at once rather than after the opens (or killed by the signal, 143)."""
    db = Database()
    fill_large_test1(db)
    try:
        with Program(args.binary, args.artifacts, "sigterm_opening", {}) as app:
            def opening():
                windows = app.windows()
                if MAIN_TITLE in windows.values():
                    raise Failure(f"{MAIN_TITLE} came up before the open could be interrupted")
                return "Opening test1" in windows.values()
            app.wait_until("the progress window of the first open", opening)
            app.proc.send_signal(signal.SIGTERM)
            signalled = time.monotonic()
            expect_no_window_until_exit(app, 0)
            log(f"ended {time.monotonic() - signalled:.1f} s after the signal")
    finally:
        db.reset()


def scenario_connect_progress(args):
    """A server that accepts the connection but never answers: after a
    second a small window "Connecting to MysqlConn…" shows that the program
    waits (taking no focus, off the task bar); it is gone when the failure's
    box comes up. SIGTERM while that box is open ends the program with 0:
    the box closes, no further box and no window follow."""
    require(os.environ.get("ODBCINI"), "no test database: run through scripts/test")
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    # The kernel completes the handshake for a listening socket; nobody
    # ever accepts, so the server's greeting never comes.
    silent.listen(8)
    try:
        with tempfile.TemporaryDirectory(prefix="tb-e2e-ini-") as tmp:
            ini = os.path.join(tmp, "odbc.ini")
            with open(ini, "w", encoding="utf-8") as f:
                f.write(odbc_ini_with_port(silent.getsockname()[1]))
            with Program(args.binary, args.artifacts, "connect_progress", {"ODBCINI": ini}) as app:
                title = "Connecting to MysqlConn\u2026"
                seen = {}

                def progress_then_box():
                    windows = app.windows()
                    if MAIN_TITLE in windows.values():
                        raise Failure(f"{MAIN_TITLE} came up before the failure's box: {windows}")
                    for window, name in windows.items():
                        if name == title:
                            if "window" not in seen:
                                seen["window"] = window
                                seen["after"] = time.monotonic() - app.started
                                seen["type"] = window_property(window, "_NET_WM_WINDOW_TYPE")
                                seen["hints"] = run(["xprop", "-id", str(window), "WM_HINTS"])[1]
                                app.screenshot("connecting", window)
                        elif name == APP_TITLE:
                            if title in windows.values():
                                raise Failure(f"the progress window is still there beside the box: {windows}")
                            return window
                        else:
                            raise Failure(f"unexpected window {name!r} while connecting")
                    return None

                box = app.wait_until("the progress window, then the failure's box", progress_then_box)
                if "window" not in seen:
                    raise Failure(f"no window {title!r} while the connect waited")
                log(f"progress window after {seen['after']:.1f} s: type {seen['type']}")
                if seen["after"] < 0.9:
                    raise Failure(f"the progress window came after {seen['after']:.1f} s, "
                                  "before a second passed")
                if "UTILITY" not in (seen["type"] or ""):
                    raise Failure(f"the progress window would get a task-bar entry: {seen['type']}")
                if "input or input focus: False" not in seen["hints"]:
                    raise Failure(f"the progress window takes the focus: {seen['hints'].strip()}")
                app.screenshot("box", box)
                app.proc.send_signal(signal.SIGTERM)
                deadline = time.monotonic() + EXIT_TIMEOUT
                while app.proc.poll() is None and time.monotonic() < deadline:
                    windows = app.windows()
                    if any(w != box for w in windows):
                        raise Failure(f"a window came up after the signal: {windows}")
                    time.sleep(POLL)
                app.expect_exit(0, timeout=0.1)
    finally:
        silent.close()


def scenario_command_line(args):
    """--help and --version answer on stdout without a display; without a
    display that answers the program says so, in one line of its own, and
    ends with 1 instead of Qt's abort; any other argument is named in one
    line on stderr and ignored: the window opens as usual."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "TABLEBROWSER_CONNECTION")}
    # (arguments, extra environment, exit code, text on stdout, text on stderr)
    cases = [
        (["--help"], {}, 0, ["Usage:", "TABLEBROWSER_CONNECTION", "tablebrowser.conf", "Exit status"], []),
        (["-h"], {}, 0, ["Usage:"], []),
        (["--version"], {}, 0, ["tablebrowser 0."], []),
        (["extra", "--help"], {}, 0, ["Usage:"], []),
        ([], {}, 1, [], ["DISPLAY", "WAYLAND_DISPLAY"]),
        ([], {"DISPLAY": ":4095"}, 1, [], ['DISPLAY (X11, now ":4095")', "WAYLAND_DISPLAY"]),
        (["--bogus"], {"DISPLAY": ":4095"}, 1, [],
         ["ignoring '--bogus': the program takes no arguments", 'DISPLAY (X11, now ":4095")']),
    ]
    for argv, extra, code, out_texts, err_texts in cases:
        name = os.path.basename(args.binary)
        proc = subprocess.run([args.binary, *argv], env={**env, **extra}, capture_output=True,
                              text=True, timeout=20, stdin=subprocess.DEVNULL, check=False)
        what = f"{name} {' '.join(argv)} with {extra or 'no display'}"
        if proc.returncode != code:
            raise Failure(f"{what}: exit {proc.returncode}, expected {code}; stderr: {proc.stderr!r}")
        for text in out_texts:
            if text not in proc.stdout:
                raise Failure(f"{what}: {text!r} missing from stdout {proc.stdout!r}")
        for text in err_texts:
            if text not in proc.stderr:
                raise Failure(f"{what}: {text!r} missing from stderr {proc.stderr!r}")
        if code == 0 and proc.stderr:
            raise Failure(f"{what}: unexpected stderr {proc.stderr!r}")
        if code != 0 and proc.stdout:
            raise Failure(f"{what}: unexpected stdout {proc.stdout!r}")
        # Ours alone: one line for the display, one for ignored arguments,
        # none of Qt's ("could not connect to display", the plugins found).
        if code == 1 and len(proc.stderr.splitlines()) != 1 + bool(argv):
            raise Failure(f"{what}: stderr holds more than our message: {proc.stderr!r}")
        log(f"{what}: exit {code} as expected")

    # A file name passed by a file manager, an option of another version:
    # one line on stderr, and the window opens as it would without them.
    db = Database()
    db.reset()
    stray = ["--bogus", "/tmp/some file.csv"]
    with Program(args.binary, args.artifacts, "command_line", {}, argv=stray) as app:
        main = start_main(app)
        app.close(main.window)
        app.expect_exit(0)
        output = app.output_text()
    expected = "ignoring '--bogus', '/tmp/some file.csv': the program takes no arguments"
    if expected not in output or len(output.splitlines()) != 1:
        raise Failure(f"output {output!r}, expected one line with {expected!r}")
    log(f"stray arguments: {output.strip()!r}, window opened, exit 0")


# A dark colour scheme as KDE stores it; Qt reads it when the session says
# it is KDE's.
DARK_KDEGLOBALS = """[Colors:Window]
BackgroundNormal=32,33,34
ForegroundNormal=230,230,230
[Colors:Button]
BackgroundNormal=49,54,59
ForegroundNormal=239,240,241
[Colors:View]
BackgroundNormal=27,30,32
ForegroundNormal=252,252,252
[Colors:Selection]
BackgroundNormal=61,174,233
ForegroundNormal=255,255,255
"""


def scenario_dark_desktop(args):
    """On a desktop with a dark colour scheme the window takes the desktop's
    colours: the button face behind the controls and the grid's cells, in
    the classic 3-D look, with the pictures of the navigator's buttons and
    the grid's row marker in the scheme's button text colour."""
    db = Database()
    db.reset()
    face_colour, cell_colour, text_colour = (49, 54, 59), (27, 30, 32), (239, 240, 241)
    with tempfile.TemporaryDirectory(prefix="tb-e2e-dark-") as config:
        with open(os.path.join(config, "kdeglobals"), "w", encoding="utf-8") as f:
            f.write(DARK_KDEGLOBALS)
        env = {"XDG_CURRENT_DESKTOP": "KDE", "KDE_SESSION_VERSION": "5", "XDG_CONFIG_HOME": config}
        with Program(args.binary, args.artifacts, "dark_desktop", env) as app:
            window = app.wait_main_window()
            app.expect_only(window)

            def shown():
                image = Image(window)
                marker = any(image(x, y) == text_colour for x in range(1, 11)
                             for y in range(GRID_FIRST_ROW_TOP, GRID_FIRST_ROW_TOP + ROW_PITCH))
                next_picture = any(image(x, y) == text_colour for x in range(2 * 39 + 6, 3 * 39 - 6)
                                   for y in range(12, 30))
                return image(5, 320), image(200, GRID_FIRST_ROW_TOP + 8 * ROW_PITCH), marker, next_picture
            expected = (face_colour, cell_colour, True, True)
            try:
                app.wait_until("the scheme's colours", lambda: shown() == expected, timeout=ACTION_TIMEOUT)
            except Failure:
                app.screenshot("colours", window)
                raise Failure(f"button face, grid cells, row marker and Next picture read {shown()}, "
                              f"expected {expected}") from None
            app.screenshot("main", window)
            log(f"button face {face_colour}, grid cells {cell_colour}, pictures {text_colour}")
            app.close(window)
            app.expect_exit(0)
    db.expect_rows(FIXTURE)


# --- screen readers over AT-SPI ----------------------------------------------

# AtspiStateType bits that the checks read.
STATE_ENABLED, STATE_FOCUSED, STATE_HAS_TOOLTIP, STATE_SELECTED, STATE_SENSITIVE = 8, 12, 13, 23, 24
NAV_ACCESSIBLE_NAMES = ("First record", "Prior record", "Next record", "Last record", "Insert record",
                        "Delete record", "Edit record", "Post edit", "Cancel edit", "Refresh data")


class AccessibilityBus:
    """A private D-Bus session with its accessibility bus started, as a
    desktop session has it: the program, started afterwards with
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1, registers its tree there. A program
    started before the accessibility bus never registers."""

    def __init__(self):
        try:
            import dbus  # noqa: F401  (Debian's python3-dbus)
        except ImportError:
            require(False, "python3-dbus is not installed")
        require(run(["sh", "-c", "command -v dbus-daemon"])[0] == 0, "dbus-daemon is not installed")
        self.daemon = None

    def __enter__(self):
        import dbus
        # The bus launcher puts its socket in the runtime folder: one of our
        # own keeps parallel runs apart.
        self.tmp = tempfile.TemporaryDirectory(prefix="tb-e2e-a11y-")
        env = {**os.environ, "XDG_RUNTIME_DIR": self.tmp.name}
        self.daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                       stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True,
                                       env=env)
        self.address = self.daemon.stdout.readline().strip()
        if not self.address:
            raise Failure("dbus-daemon printed no address")
        session = dbus.bus.BusConnection(self.address)
        launcher = session.get_object("org.a11y.Bus", "/org/a11y/bus")
        self.a11y_address = str(launcher.GetAddress(dbus_interface="org.a11y.Bus"))
        self.session = session
        log(f"accessibility bus at {self.a11y_address}")
        return self

    def env(self):
        return {"DBUS_SESSION_BUS_ADDRESS": self.address, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                "QT_ACCESSIBILITY": "1"}

    def connect(self):
        import dbus
        return dbus.bus.BusConnection(self.a11y_address)

    def __exit__(self, *exc):
        # The bus launcher and its bus daemon end when the session bus goes.
        try:
            self.session.close()
        except Exception:  # noqa: BLE001 - closing is best effort
            pass
        self.daemon.terminate()
        try:
            self.daemon.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.daemon.kill()
            self.daemon.wait()
        self.daemon.stdout.close()
        self.tmp.cleanup()
        return False


class Node:
    """One accessible object, read through the org.a11y.atspi interfaces."""

    ACCESSIBLE = "org.a11y.atspi.Accessible"

    def __init__(self, bus, name, path):
        self.bus, self.name, self.path = bus, str(name), str(path)
        self.obj = bus.get_object(self.name, self.path, introspect=False)

    def prop(self, interface, prop):
        return self.obj.Get(interface, prop, dbus_interface="org.freedesktop.DBus.Properties")

    @property
    def label(self):
        return str(self.prop(self.ACCESSIBLE, "Name"))

    @property
    def role(self):
        return str(self.obj.GetRoleName(dbus_interface=self.ACCESSIBLE))

    def states(self):
        words = self.obj.GetState(dbus_interface=self.ACCESSIBLE)
        return {i for i in range(64) if int(words[i // 32]) & (1 << (i % 32))}

    def children(self):
        return [Node(self.bus, n, p) for n, p in self.obj.GetChildren(dbus_interface=self.ACCESSIBLE)]

    def find(self, predicate, depth=8):
        if predicate(self):
            return self
        if depth == 0:
            return None
        for child in self.children():
            found = child.find(predicate, depth - 1)
            if found:
                return found
        return None

    def table_prop(self, prop):
        return int(self.prop("org.a11y.atspi.Table", prop))

    def cell(self, row, column):
        name, path = self.obj.GetAccessibleAt(row, column, dbus_interface="org.a11y.atspi.Table")
        return Node(self.bus, name, path)


def accessible_app(bus, pid, app):
    """The program's application node in the registry, once it holds Form1."""
    import dbus

    def found():
        root = Node(bus, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")
        for child in root.children():
            try:
                owner = int(bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
                            .GetConnectionUnixProcessID(child.name, dbus_interface="org.freedesktop.DBus"))
            except dbus.DBusException:
                continue
            if owner == pid and any(c.label == MAIN_TITLE for c in child.children()):
                return child
        return None
    return app.wait_until("the program on the accessibility bus", found)


def read_table(table):
    rows, columns = table.table_prop("NRows"), table.table_prop("NColumns")
    headers = [c.label for c in table.children() if c.role == "column header"]
    cells = [[table.cell(r, c).label for c in range(columns)] for r in range(rows)]
    current = [(r, c) for r in range(rows) for c in range(columns)
               if {STATE_FOCUSED, STATE_SELECTED} <= table.cell(r, c).states()]
    return headers, cells, current


def scenario_accessibility(args):
    """Over AT-SPI the grid is a table with the field names as column
    headers, the rows' texts in its cells and the current cell focused and
    selected; the cell editor is a text box named after its column; the
    navigator's buttons are push buttons named after their actions, enabled
    as they are on screen, without tool tips."""
    db = Database()
    db.reset()
    with AccessibilityBus() as a11y:
        with Program(args.binary, args.artifacts, "accessibility", a11y.env()) as app:
            main = start_main(app)
            bus = a11y.connect()
            application = accessible_app(bus, app.pid, app)
            table = application.find(lambda n: n.role == "table")
            if table is None:
                raise Failure("no table in the program's accessible tree")
            headers, cells, current = read_table(table)
            log(f"table: headers {headers}, {len(cells)} rows, current {current}")
            if headers != ["id", "name", "qty", "born"]:
                raise Failure(f"column headers {headers}")
            shown = [row[:3] for row in cells]
            expected = [tuple("" if v is None else v for v in row[:3]) for row in FIXTURE]
            if [tuple(r) for r in shown] != expected:
                raise Failure(f"cells {shown}, expected {expected}")
            if current != [(0, 0)]:
                raise Failure(f"focused and selected cells {current}, expected [(0, 0)]")

            buttons = [application.find(lambda n, name=name: n.label == name and n.role == "push button")
                       for name in NAV_ACCESSIBLE_NAMES]
            if any(b is None for b in buttons):
                missing = [name for name, b in zip(NAV_ACCESSIBLE_NAMES, buttons) if b is None]
                raise Failure(f"no push buttons named {missing}")
            enabled = {NAV_BUTTONS[i] for i, b in enumerate(buttons) if STATE_ENABLED in b.states()}
            if enabled != BROWSING - {"first", "prior"}:
                raise Failure(f"enabled buttons over AT-SPI {sorted(enabled)}")
            if any(STATE_HAS_TOOLTIP in b.states() for b in buttons):
                raise Failure("a navigator button claims a tool tip")

            # The keyboard moves the current cell; typing opens a named text box.
            main.keys("Down", "Right")
            app.wait_until("the current cell to follow the keys",
                           lambda: read_table(table)[2] == [(1, 1)], timeout=ACTION_TIMEOUT)
            main.type("Z")
            editor = app.wait_until("the cell editor over AT-SPI",
                                    lambda: table.find(lambda n: n.role == "text", depth=1),
                                    timeout=ACTION_TIMEOUT)
            if editor.label != "name" or STATE_FOCUSED not in editor.states():
                raise Failure(f"cell editor named {editor.label!r}, states {sorted(editor.states())}")
            main.keys("Escape", "Escape")

            # The table is named, counts every record, not only those shown,
            # and places the current cell among them.
            more = [(str(i), f"r{i}", None, None) for i in range(6, 41)]
            db.run("INSERT INTO test1 (id, name) VALUES " + ", ".join(f"({i}, '{n}')" for i, n, _, _ in more))
            main.click("refresh")
            app.wait_until("40 rows over AT-SPI", lambda: table.table_prop("NRows") == 40,
                           timeout=ACTION_TIMEOUT)
            if table.label != "test1":
                raise Failure(f"table named {table.label!r}, expected 'test1'")
            main.keys("ctrl+End")

            def current_row():
                for child in table.children():
                    if child.role == "cell" and {STATE_FOCUSED, STATE_SELECTED} <= child.states():
                        index = int(child.obj.GetIndexInParent(dbus_interface=Node.ACCESSIBLE))
                        return int(table.obj.GetRowAtIndex(index, dbus_interface="org.a11y.atspi.Table"))
                return None
            app.wait_until("the current cell in the table's last row", lambda: current_row() == 39,
                           timeout=ACTION_TIMEOUT)
            if table.cell(39, 1).label != "r40":
                raise Failure(f"cell (39, 1) reads {table.cell(39, 1).label!r}, expected 'r40'")
            log(f"table {table.label!r}: {table.table_prop('NRows')} rows, current cell in row {current_row()}")
            app.close(main.window)
            app.expect_exit(0)
    db.expect_rows(FIXTURE + more)


# --- replicated servers ---------------------------------------------------------

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")


class Galera:
    """The three-node cluster that scripts/test starts, HAProxy in front of
    it: each node read on its own through the client over TCP, and nodes
    killed and restarted as a failing machine would be."""

    def __init__(self):
        self.dir = os.environ.get("TB_TEST_GALERA_DIR")
        self.ports = os.environ.get("TB_TEST_GALERA_NODE_PORTS", "").split(",")
        self.haproxy = os.environ.get("TB_TEST_GALERA_PORT")
        self.database = os.environ.get("TB_TEST_MARIADB_DATABASE", "tbtest")
        require(self.dir and len(self.ports) == 3 and self.haproxy and os.environ.get("ODBCINI"),
                "no Galera cluster: run through scripts/test")

    def run(self, node, sql, port=None):
        """sql on node (1-3), or through HAProxy with node None. Reads wait
        until the node has applied every write the cluster committed."""
        port = port or (self.haproxy if node is None else self.ports[node - 1])
        proc = subprocess.run(
            ["mariadb", "--no-defaults", "-uroot", "--protocol=TCP", "-h127.0.0.1", f"-P{port}",
             "--connect-timeout=5", "--default-character-set=utf8mb4", "-N", "-B", self.database,
             "-e", "SET SESSION wsrep_sync_wait = 1; " + sql],
            capture_output=True, text=True, timeout=30, check=False)
        if proc.returncode != 0:
            raise Failure(f"SQL on node {node} failed: {sql}: {proc.stderr.strip()}")
        return [tuple(None if v == "NULL" else v for v in line.split("\t"))
                for line in proc.stdout.splitlines()]

    def reset(self):
        values = ", ".join("(" + ", ".join("NULL" if v is None else f"'{v}'" for v in row) + ")"
                           for row in FIXTURE)
        self.run(1, "DROP TABLE IF EXISTS test1; "
                    "CREATE TABLE test1 (id INT PRIMARY KEY, name VARCHAR(20), "
                    "qty INT CHECK (qty >= 0), born DATE); "
                    f"INSERT INTO test1 VALUES {values}")

    def rows(self, node=1):
        return self.run(node, "SELECT id, name, qty, born FROM test1 ORDER BY id")

    def expect_everywhere(self, expected, timeout=ACTION_TIMEOUT):
        """Every node's test1 holds exactly expected (polled while the
        program's post may still be under way): nothing lost, doubled or
        written to another row on any of them."""
        expected = sorted(expected, key=lambda r: int(r[0]))
        deadline = time.monotonic() + timeout
        for node in (1, 2, 3):
            while (actual := self.rows(node)) != expected:
                if time.monotonic() > deadline:
                    raise Failure(f"node {node}: test1 holds {actual}, expected {expected}")
                time.sleep(0.1)
        log(f"all three nodes hold the {len(expected)} rows expected")

    def routed(self):
        """The node HAProxy sends a new connection to, or None when it
        cannot reach one."""
        try:
            rows = self.run(None, "SELECT @@wsrep_node_name")
        except (Failure, subprocess.TimeoutExpired):
            return None
        return int(rows[0][0][len("node"):]) if rows else None

    def wait_routed_away(self, dead):
        """Until HAProxy has marked node dead down (its health check needs
        two failures a second apart) and routes elsewhere."""
        deadline = time.monotonic() + ACTION_TIMEOUT
        while time.monotonic() < deadline:
            node = self.routed()
            if node not in (None, dead):
                log(f"HAProxy routes to node {node}")
                return node
            time.sleep(0.2)
        raise Failure(f"HAProxy still routes to node {dead}")

    def program_node(self):
        """The node holding the program's session: the one node with a
        session on the test database besides the one asking."""
        found = []
        for node in (1, 2, 3):
            if not self.alive(node):
                continue
            count = self.run(node, "SELECT COUNT(*) FROM information_schema.processlist "
                                   f"WHERE db = '{self.database}' AND id <> CONNECTION_ID()")
            if int(count[0][0]) > 0:
                found.append(node)
        if len(found) != 1:
            raise Failure(f"the program's session is on nodes {found}, expected one")
        return found[0]

    def pid(self, node):
        try:
            with open(os.path.join(self.dir, f"node{node}", "mysqld.pid"), encoding="ascii") as f:
                pid = int(f.read().strip())
            os.kill(pid, 0)
            return pid
        except (OSError, ValueError):
            return None

    def alive(self, node):
        return self.pid(node) is not None

    def kill(self, node):
        pid = self.pid(node)
        if pid is None:
            raise Failure(f"node {node} is not running")
        os.kill(pid, signal.SIGKILL)
        deadline = time.monotonic() + EXIT_TIMEOUT
        while self.alive(node):
            if time.monotonic() > deadline:
                raise Failure(f"node {node} (pid {pid}) outlived SIGKILL")
            time.sleep(0.05)
        log(f"node {node} killed")

    def restart(self, node):
        """Starts a killed node and waits until it has caught up with the
        others and is synced."""
        started = time.monotonic()
        proc = subprocess.run(
            ["bash", "-c", f'source "{SCRIPTS}/lib.sh" && tb_galera_node_start "$1" "$2"', "restart",
             self.dir, str(node)], capture_output=True, text=True, timeout=120, check=False)
        if proc.returncode != 0:
            raise Failure(f"node {node} did not rejoin: {proc.stderr.strip()}")
        log(f"node {node} rejoined after {time.monotonic() - started:.1f} s")

    def restart_dead(self):
        for node in (1, 2, 3):
            if not self.alive(node):
                self.restart(node)


def scenario_galera(args):
    """Through HAProxy in front of a three-node Galera cluster, the node the
    program works on is killed with SIGKILL between the user's actions and
    once while a change waits to be posted; the killed node is restarted and
    catches up. No box comes up, and every node's test1 holds exactly what
    the user did: nothing lost, doubled or written to another row."""
    cluster = Galera()
    cluster.restart_dead()  # an earlier failed run may have left one down
    cluster.reset()
    cluster.expect_everywhere(FIXTURE)
    with tempfile.TemporaryDirectory(prefix="tb-e2e-ini-") as tmp:
        ini = os.path.join(tmp, "odbc.ini")
        with open(ini, "w", encoding="utf-8") as f:
            f.write(odbc_ini_with_port(cluster.haproxy))
        try:
            with Program(args.binary, args.artifacts, "galera", {"ODBCINI": ini}) as app:
                main = start_main(app)
                main.keys("Down", "Tab")
                main.type("Zed")
                main.keys("Down")  # posts the name of id 2
                main.expect_row(2)
                expected = replaced(FIXTURE, "2", name="Zed")
                cluster.expect_everywhere(expected)

                # The program's node dies while the program is idle; the
                # next post goes through HAProxy to a backup node.
                first = cluster.program_node()
                cluster.kill(first)
                cluster.wait_routed_away(first)
                main.keys("ctrl+End", "Down")
                main.expect_row(5)
                main.keys("Home")
                main.type("10")
                main.keys("Tab")
                main.type("Fay")
                main.click("post")
                main.expect_nav(BROWSING)
                app.expect_only(main.window)
                expected = expected + [("10", "Fay", None, None)]
                cluster.restart(first)
                cluster.expect_everywhere(expected)

                # The cell editor is still open after the post, and keeps
                # Ctrl+Home for its caret: the navigator goes to the first row.
                main.click("first")
                main.keys("Down", "Down", "Down")
                main.expect_row(3)  # id 4
                main.keys("ctrl+Delete")
                main.answer(main.box("Confirm"), "Return")
                expected = without(expected, "4")
                main.expect_row(3)
                app.expect_only(main.window)
                cluster.expect_everywhere(expected)

                # A change typed, then the node dies before it is posted.
                main.click("first")
                main.keys("Down", "Down")  # still in the name column
                main.expect_row(2)  # id 3
                main.type("Mine")
                main.expect_nav(EDITING)
                second = cluster.program_node()
                cluster.kill(second)
                cluster.wait_routed_away(second)
                main.keys("Up")
                main.expect_row(1)
                main.expect_nav(BROWSING)
                app.expect_only(main.window)
                expected = replaced(expected, "3", name="Mine")
                cluster.restart(second)
                cluster.expect_everywhere(expected)
                app.screenshot("done", main.window)
                app.close(main.window)
                app.expect_exit(0)
        finally:
            cluster.restart_dead()
    cluster.expect_everywhere(expected)


def scenario_pg_standby(args):
    """A PostgreSQL standby takes no writes: the window opens with the rows
    and with editing, inserting and deleting disabled; the first character
    typed brings up one box saying the database is read-only, after which
    typing, Ins and Ctrl+Del start no change and bring up no box, and
    nothing reaches either server."""
    db = PgDatabase()
    standby_port = os.environ.get("TB_TEST_PG_STANDBY_PORT")
    standby_dsn = os.environ.get("TB_TEST_PG_STANDBY_DSN")
    require(standby_port and standby_dsn and os.environ.get("TB_TEST_PG_STANDBY_SOCKET_DIR"),
            "no PostgreSQL standby: run through scripts/test")
    db.reset()
    standby = PgDatabase()
    standby.port = standby_port
    standby.socket_dir = os.environ.get("TB_TEST_PG_STANDBY_SOCKET_DIR")
    standby.wait_rows(PG_FIXTURE)  # replayed from the primary
    config = tempfile.TemporaryDirectory(prefix="tb-e2e-config-")
    os.mkdir(os.path.join(config.name, "tablebrowser"))
    with open(os.path.join(config.name, "tablebrowser", "tablebrowser.conf"), "w",
              encoding="utf-8") as f:
        f.write('ConnectionString=Provider=MSDASQL.1;Password="";Persist Security Info=True;'
                f'User ID=postgres;Data Source={standby_dsn};Mode=ReadWrite\n')
    with config, Program(args.binary, args.artifacts, "pg_standby",
                         {"XDG_CONFIG_HOME": config.name}) as app:
        main = start_main(app)
        read_only = {"next", "last"}  # Refresh only where rows can change
        main.expect_nav(read_only)
        main.keys("Down", "Tab")
        main.type("Z")  # the first attempt to change says why it is refused
        box = main.box(APP_TITLE)
        app.screenshot("read-only-box", box)
        main.answer(box, "Return")
        main.type("ed")  # told once: typing does not start an edit
        main.expect_nav(read_only | {"first", "prior"})
        main.keys("Insert", "ctrl+Delete")
        main.expect_nav(read_only | {"first", "prior"})
        app.expect_only(main.window)
        app.screenshot("read-only", main.window)
        app.close(main.window)
        app.expect_exit(0)
    db.expect_rows(PG_FIXTURE)
    standby.expect_rows(PG_FIXTURE)


# The one list of scenarios: ctest registers a test e2e.NAME for each, in this
# order, from `e2e.py --list` when the build is configured.
SCENARIOS = {
    "startup": scenario_startup,
    "show_states": scenario_show_states,
    "confirm_centred": scenario_confirm_centred,
    "dpi120": scenario_dpi120,
    "dpi_desktop": scenario_dpi_desktop,
    "browse_edit": scenario_browse_edit,
    "insert": scenario_insert,
    "delete": scenario_delete,
    "refresh": scenario_refresh,
    "rejected_value": scenario_rejected_value,
    "duplicate_key": scenario_duplicate_key,
    "scroll_bar": scenario_scroll_bar,
    "empty_table": scenario_empty_table,
    "close_edited": scenario_close_edited,
    "unreachable": scenario_unreachable,
    "missing_dsn": scenario_missing_dsn,
    "missing_runtime": scenario_missing_runtime,
    "sigterm": scenario_sigterm,
    "sigterm_opening": scenario_sigterm_opening,
    "connect_progress": scenario_connect_progress,
    "postgresql": scenario_postgresql,
    "postgresql_values": scenario_postgresql_values,
    "command_line": scenario_command_line,
    "accessibility": scenario_accessibility,
    "dark_desktop": scenario_dark_desktop,
    "open_progress": scenario_open_progress,
    "refresh_progress": scenario_refresh_progress,
    "integrity": scenario_integrity,
    "galera": scenario_galera,
    "pg_standby": scenario_pg_standby,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("scenario", nargs="?", choices=sorted(SCENARIOS))
    parser.add_argument("--binary")
    parser.add_argument("--artifacts")
    parser.add_argument("--list", action="store_true", help="print the scenario names, one a line, and exit")
    args = parser.parse_args()
    if args.list:
        print("\n".join(SCENARIOS))
        return 0
    if not (args.scenario and args.binary and args.artifacts):
        parser.error("a scenario, --binary and --artifacts are required")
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
