"""The end-to-end tests' driver: runs the real tablebrowser binary as a
child process on an X display and drives it as a user would, with xdotool
and python3-xlib: waits for its windows, types keys, clicks the navigator's
buttons, answers message boxes and closes the main window the way a window
manager's close button does. What the program shows is read as a screen
reader reads it, over AT-SPI on a private accessibility bus (atspi.py): the
navigator's enabled buttons, the current cell, where a button or a cell is
to click on; only what a screen reader cannot tell comes from screenshots
(the layout's frames, colours, the pictures drawn). What it wrote is read
from the database through a connection of our own. The scenarios are in the
scenarios_*.py files beside it; e2e.py runs one of them.
"""

import os
import subprocess
import tempfile
import time

import atspi

try:
    import Xlib.X
    import Xlib.display
    import Xlib.error
    import Xlib.protocol.event
except ImportError:
    # Debian's python3-xlib, which only the system's interpreter has.
    raise SystemExit("e2e: python3-xlib is not installed; scripts/test installs it") from None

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

class X11:
    """A connection to the display through python3-xlib, for what xdotool
    cannot do: send the WM_DELETE_WINDOW client message (xdotool's
    windowkill drops the client's connection and its windowclose destroys
    the window: neither lets the program close normally, and without a
    window manager nobody else sends it) and ask a window manager to change
    a window's state."""

    def __init__(self):
        try:
            self.display = Xlib.display.Display()
        except Xlib.error.DisplayError as e:
            raise Failure(f"cannot connect to the X display: {e}") from None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.display.close()
        return False

    def atom(self, name):
        return self.display.intern_atom(name)

    def window(self, window):
        return self.display.create_resource_object("window", window)

    def send_delete(self, window):
        target = self.window(window)
        event = Xlib.protocol.event.ClientMessage(
            window=target, client_type=self.atom("WM_PROTOCOLS"),
            data=(32, [self.atom("WM_DELETE_WINDOW"), Xlib.X.CurrentTime, 0, 0, 0]))
        target.send_event(event, event_mask=0)
        # A round trip, so the server has handled the event before we hang
        # up: a server that sees the connection close first may drop the
        # requests still unread, and the close request with them.
        self.display.sync()

    def send_wm_state(self, window, add, *states):
        """Asks the window manager to add or remove _NET_WM_STATE states of
        window, as a pager or a title-bar button would."""
        names = [self.atom(f"_NET_WM_STATE_{s}") for s in states] + [0, 0]
        event = Xlib.protocol.event.ClientMessage(
            window=self.window(window), client_type=self.atom("_NET_WM_STATE"),
            data=(32, [1 if add else 0, names[0], names[1], 1, 0]))
        # Sent to the root window with the substructure masks, where the
        # window manager listens.
        self.display.screen().root.send_event(
            event, event_mask=Xlib.X.SubstructureRedirectMask | Xlib.X.SubstructureNotifyMask)
        self.display.sync()


def map_characters(text):
    """Puts every character of text that the keyboard map lacks on a spare
    key of its own, before the program starts: xdotool would otherwise map
    such a key on the fly, and a program that reads the key before the new
    map arrives loses the character."""
    with X11() as x11:
        display = x11.display
        low = display.display.info.min_keycode
        count = display.display.info.max_keycode - low + 1
        table = display.get_keyboard_mapping(low, count)
        mapped = {sym for syms in table for sym in syms}
        spare = [low + k for k, syms in enumerate(table) if not any(syms)]

        def keysym(ch):
            # Latin-1 characters are their own keysyms, the rest Unicode ones.
            return ord(ch) if 0xa0 <= ord(ch) <= 0xff else 0x01000000 + ord(ch)
        wanted = sorted({keysym(ch) for ch in text if ord(ch) >= 128} - mapped)
        if len(wanted) > len(spare):
            raise Failure(f"{len(wanted)} characters to map, {len(spare)} spare keys")
        for code, sym in zip(spare, wanted):
            display.change_keyboard_mapping(code, [(sym, sym)])
        display.sync()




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


def screen_size():
    code, out = run(["xwininfo", "-root"])
    info = {k.strip(): v.strip() for k, v in (line.split(":", 1) for line in out.splitlines()
                                              if ":" in line)}
    if code != 0:
        raise Failure("cannot read the screen's size")
    return int(info["Width"]), int(info["Height"])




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
        # Every run gets its own accessibility bus, on which the checks
        # read the program as a screen reader does.
        self.a11y = atspi.AccessibilityBus()
        self.application = None
        self.tree = None
        self.binary = binary
        self.artifacts = artifacts
        self.name = name
        self.env_changes = env_changes
        self.argv = list(argv)
        self.proc = None
        self.shots = 0
        self.window_depth = 1  # 2 under a window manager

    def __enter__(self):
        self.a11y.__enter__()
        try:
            return self.start()
        except BaseException:
            self.a11y.__exit__(None, None, None)
            raise

    def start(self):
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
        env.update(self.a11y.env())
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
        self.a11y.__exit__(None, None, None)
        if exc[0] is not None:
            self.dump_output()
        return False

    def accessible(self):
        """The program's application object on the accessibility bus."""
        if self.application is None:
            self.application = atspi.accessible_app(self.a11y.connect(), self.pid, self)
        return self.application

    def main_tree(self):
        """Form1's table and navigator buttons over AT-SPI, looked up the
        first time they are asked for."""
        if self.tree is None:
            self.tree = atspi.MainTree(self.accessible())
        return self.tree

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
        with X11() as x11:
            x11.send_delete(window)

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
#
# What a screen reader tells (states, names, texts, the current cell, where
# an object is) is read over AT-SPI (MainWindow, atspi.py); a screenshot is
# read only for what only pixels show: the frames' edges, colours, pictures.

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


class Layout:
    """Where the navigator and the grid are, measured from a screenshot of
    the main window by the edges of their classic 3-D frames: a raised
    button is white at its top and left edges and black at its bottom and
    right edges; the grid's sunken frame is dark grey at the top and left.
    Pixels, because the frames as drawn are what the layout checks are
    about: the accessible objects' extents say where Qt put a widget, not
    where its edges and lines show."""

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


# The grid at 96 dpi as the layout checks measure it on screen: every row
# is 17 pixels plus a 1-pixel line.
ROW_PITCH = 18
# The indicator column, left of the data columns, 11 pixels wide inside the
# grid's 2-pixel frame: no accessible object of its own, so it is found by
# the table's left edge.
INDICATOR_WIDTH = 11


# --- the database -------------------------------------------------------------

FIXTURE = [
    ("1", "Ann", "3", "1990-01-02"),
    ("2", "Bo", None, None),
    ("3", "Cy", "7", "1985-05-06"),
    ("4", "Di", "1", None),
    ("5", "Ed", "0", "2000-12-31"),
]


def client_rows(command, sql, what="SQL"):
    """Runs a database client's command line for sql; its tab-separated
    output as rows of values, NULL as None."""
    proc = subprocess.run(command, capture_output=True, text=True, timeout=30, check=False)
    if proc.returncode != 0:
        raise Failure(f"{what} failed: {sql}: {proc.stderr.strip()}")
    return [tuple(None if v == "NULL" else v for v in line.split("\t"))
            for line in proc.stdout.splitlines()]


def sql_values(rows):
    """rows as the VALUES list of an INSERT, None as NULL."""
    return ", ".join("(" + ", ".join("NULL" if v is None else f"'{v}'" for v in row) + ")"
                     for row in rows)


def user_config(dsn):
    """A configuration folder for XDG_CONFIG_HOME whose setting, in the
    user's configuration file, names the data source dsn as the superuser
    postgres; everything else comes from odbc.ini."""
    config = tempfile.TemporaryDirectory(prefix="tb-e2e-config-")
    os.mkdir(os.path.join(config.name, "tablebrowser"))
    with open(os.path.join(config.name, "tablebrowser", "tablebrowser.conf"), "w",
              encoding="utf-8") as f:
        f.write('ConnectionString=Provider=MSDASQL.1;Password="";Persist Security Info=True;'
                f'User ID=postgres;Data Source={dsn};Mode=ReadWrite\n')
    return config


class Database:
    """Our own connection to the test database, through the MariaDB client
    over the private server's socket: another user of the same table."""

    def __init__(self):
        self.socket = os.environ.get("TB_TEST_MARIADB_SOCKET")
        self.database = os.environ.get("TB_TEST_MARIADB_DATABASE", "tbtest")
        require(self.socket and os.environ.get("ODBCINI"),
                "no test database: run through scripts/test")

    def run(self, sql):
        return client_rows(["mariadb", "--no-defaults", "-uroot", f"--socket={self.socket}",
                            "--default-character-set=utf8mb4", "-N", "-B", self.database, "-e", sql], sql)

    def reset(self):
        """test1 as every scenario starts: five rows, a key the user types,
        a column whose values the database checks."""
        values = sql_values(FIXTURE)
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
        return client_rows(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", self.socket_dir,
                            "-p", self.port, "-U", "postgres", "-d", "tbtest", "-A", "-t", "-F", "\t",
                            "-P", "null=NULL", "-c", sql], sql)

    def reset(self):
        values = sql_values(PG_FIXTURE)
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




# --- the main window ----------------------------------------------------------

class MainWindow:
    """Form1 of a running program, driven by keys and clicks and read over
    AT-SPI as a screen reader reads it."""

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

    def tree(self):
        return self.app.main_tree()

    def click_at(self, what, x, y):
        """A left click at (x, y) on the screen."""
        code, _ = run(["xdotool", "mousemove", str(x), str(y), "click", "1"])
        if code != 0:
            raise Failure(f"click on {what} failed")

    def click(self, button):
        """A left click in the middle of a navigator button, where the
        button's accessible object says it is."""
        self.click_at(button, *self.tree().button(NAV_BUTTONS.index(button)).centre())

    def click_row(self, row, column=1, indicator=False):
        """A left click on a grid row (0 = the first row shown): in the
        middle of its cell of column (by default the name column of the
        test table), or in its indicator cell."""
        tree = self.tree()
        if not indicator:
            self.click_at(f"row {row}", *tree.shown_cell(row, column).centre())
            return
        # The row's height from any of its cells in view (its first columns
        # may be scrolled out); the indicator column, no accessible object,
        # at the table's left edge inside its 2-pixel frame.
        shown = [e for (r, _), cell in tree.shown_cells().items() if r == row
                 for e in [cell.extents()] if e[2] > 0 and e[3] > 0]
        if not shown:
            raise Failure(f"row {row} has no cell in view")
        _, top, _, height = shown[0]
        left = tree.table.extents()[0]
        self.click_at(f"row {row}", left + 2 + INDICATOR_WIDTH // 2, top + height // 2)

    def wait_read(self, what, read, expected, timeout=ACTION_TIMEOUT):
        """Polls read() until it gives expected: the accessible objects
        follow the program's state as it changes, a little after the event
        that changes it."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                actual = read()
            except atspi.bus_errors() as e:  # the program changing, or gone
                actual = f"no answer: {e.get_dbus_name()}"
            if actual == expected:
                return
            if self.app.proc.poll() is not None:
                raise Failure(f"program exited with {self.app.proc.returncode} "
                              f"while waiting for {what}")
            if time.monotonic() > deadline:
                self.app.screenshot(f"not-{what.replace(' ', '-')}", self.window)
                raise Failure(f"{what}: reads {actual}, expected {expected}")
            time.sleep(POLL)

    def enabled_buttons(self):
        """The navigator's enabled buttons, as AT-SPI states them."""
        return frozenset(NAV_BUTTONS[i] for i in self.tree().enabled_buttons())

    def current_rows(self):
        """The rows shown (0 = the first) that hold the current cell."""
        return self.tree().current_rows()

    def expect_nav(self, enabled):
        self.wait_read("navigator", self.enabled_buttons, frozenset(enabled))

    def expect_row(self, row):
        """The current cell is in row (0 = the first row shown, None for no
        row at all), and in no other."""
        self.wait_read("current row", self.current_rows, [] if row is None else [row])

    def indicator_point(self, row_top):
        """The top left corner, in the window, of the indicator cell of the
        row whose top is at row_top on the screen: at the table's left edge."""
        return self.window_point(self.tree().table.extents()[0], row_top)

    @staticmethod
    def indicator_marked(image, point):
        """Whether the indicator cell at point shows a glyph: black inside
        the cell's bevel."""
        x, y = point
        return any(image(x + dx, y + dy) == BLACK for dx in range(3, 11) for dy in range(1, 16))

    def blank_row_marked(self):
        """Whether the indicator cell of an empty table's blank first row,
        just below the column headers, shows a glyph. A screen reader finds
        no cell there to be current, so the glyph is read from the pixels."""
        tree = self.tree()
        if tree.table.table_prop("NColumns") == 0:
            return False
        _, top, _, height = tree.header(0).extents()
        return self.indicator_marked(Image(self.window), self.indicator_point(top + height + 1))

    def marked_rows_reader(self):
        """A reader of the rows shown (0 = the first) whose indicator cell
        shows a glyph, for a screenshot taken while the program is too busy
        reading rows to answer the accessibility bus promptly. Where the
        rows are comes from their cells now."""
        tops = {}
        for (row, _), cell in self.tree().shown_cells().items():
            extents = cell.extents()
            if row not in tops and extents[3] > 0:
                tops[row] = extents[1]
        points = {row: self.indicator_point(top) for row, top in tops.items()}
        return lambda image: [row for row, point in sorted(points.items())
                              if self.indicator_marked(image, point)]

    def expect_blank_row_marked(self):
        self.wait_read("marked blank row", self.blank_row_marked, True)

    def window_point(self, x, y):
        """A point on the screen in the window's own coordinates, as a
        screenshot of the window has it."""
        left, top, _, _ = window_geometry(self.window)
        return x - left, y - top

    def box(self, title):
        return self.app.wait_dialog(self.window, title)

    def answer(self, box, key):
        self.app.answer_box(box, key)


def start_main(app, empty=False):
    """Form1 once the grid shows its first row (on an empty table, marks its
    blank first row): a sign that the query is open, start-up is over and
    keys reach the grid."""
    window = app.wait_main_window()
    app.expect_only(window)
    main = MainWindow(app, window)
    if empty:
        main.expect_blank_row_marked()
    else:
        main.expect_row(0)
    return main
