"""Starting and ending: the command line, a database that cannot be reached or
never answers, the progress window of a long open, and SIGTERM at each
stage."""

import ctypes
import glob
import os
import resource
import signal
import socket
import subprocess
import sys
import tempfile
import time

from driver import (APP_TITLE, Database, EDITING, EXIT_TIMEOUT, Failure, FIXTURE, log, MAIN_TITLE,
                    Image, MainWindow, odbc_ini_with_port, POLL, press_return, Program,
                    replaced, require, run, start_main, window_property)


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
            main.expect_row(None)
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


def expect_no_window_until_exit(app, code, waiting="Opening test1", within=EXIT_TIMEOUT, still_running=None):
    """The program ends with code within `within` seconds, showing no window
    but the one titled `waiting` on the way; `still_running` is the failure
    when it has not ended by then."""
    deadline = time.monotonic() + within
    while app.proc.poll() is None and time.monotonic() < deadline:
        windows = app.windows()
        if any(title != waiting for title in windows.values()):
            raise Failure(f"a window came up after the signal: {windows}")
        time.sleep(POLL)
    if still_running and app.proc.poll() is None:
        raise Failure(still_running)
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


def scenario_sigterm_waiting(args):
    """SIGTERM while the start-up open waits for a table that another
    session holds locked: the waiting statement is cancelled and the
    program ends cleanly with 0 within a few seconds, showing no window
    and no box on the way, rather than when the lock or its time-out lets
    go."""
    db = Database()
    db.reset()
    locker = subprocess.Popen(
        ["mariadb", "--no-defaults", "-uroot", f"--socket={db.socket}", db.database, "-e",
         "LOCK TABLES test1 WRITE; SELECT SLEEP(60)"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 10
        while db.run("SELECT COUNT(*) FROM information_schema.processlist "
                     "WHERE INFO LIKE 'SELECT SLEEP(60)%'") != [("1",)]:
            if time.monotonic() > deadline:
                raise Failure("the other session never locked test1")
            time.sleep(POLL)
        with Program(args.binary, args.artifacts, "sigterm_waiting", {}) as app:
            time.sleep(4)
            if app.proc.poll() is not None:
                raise Failure(f"the program ended before the signal ({app.proc.returncode})")
            app.proc.send_signal(signal.SIGTERM)
            signalled = time.monotonic()
            expect_no_window_until_exit(app, 0, within=5,
                                        still_running="still running 5 s after SIGTERM, its open waiting for the lock")
            log(f"ended {time.monotonic() - signalled:.1f} s after the signal")
    finally:
        locker.kill()
        locker.wait()
        db.reset()


def scenario_sigterm_connecting(args):
    """SIGTERM while the first connect waits for a server that accepts the
    link but never answers: the connect is given up and the program ends
    with 0 within a few seconds, not when the connect's time-out runs out,
    and no box comes up."""
    require(os.environ.get("ODBCINI"), "no test database: run through scripts/test")
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(8)
    try:
        with tempfile.TemporaryDirectory(prefix="tb-e2e-ini-") as tmp:
            ini = os.path.join(tmp, "odbc.ini")
            with open(ini, "w", encoding="utf-8") as f:
                f.write(odbc_ini_with_port(silent.getsockname()[1]))
            with Program(args.binary, args.artifacts, "sigterm_connecting", {"ODBCINI": ini}) as app:
                app.wait_until("the connect's window",
                               lambda: "Connecting to MysqlConn\u2026" in app.windows().values())
                app.proc.send_signal(signal.SIGTERM)
                signalled = time.monotonic()
                expect_no_window_until_exit(app, 0, waiting="Connecting to MysqlConn\u2026", within=5,
                                            still_running="still running 5 s after SIGTERM, its connect waiting")
                log(f"ended {time.monotonic() - signalled:.1f} s after the signal")
    finally:
        silent.close()


def scenario_slow_link(args):
    """A link on which every packet arrives 0.7 s late: the connect and each
    statement of the two opens at start-up take seconds. Something shows
    all the way from the start to Form1: the "Connecting" window, then the
    progress window of each open, never a screen without a window of the
    program's for longer than a statement or two (the open's progress window
    came only with its rows before, after all of its statements)."""
    db = Database()
    db.reset()
    relay = subprocess.Popen(
        [sys.executable, os.path.join(os.path.dirname(__file__), "..", "support", "faultrelay.py"),
         os.environ["TB_TEST_MARIADB_PORT"]],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        port = int(relay.stdout.readline().split()[1])
        relay.stdin.write("1 slow 700\n")
        relay.stdin.flush()
        relay.stdout.readline()
        with tempfile.TemporaryDirectory(prefix="tb-e2e-ini-") as tmp:
            ini = os.path.join(tmp, "odbc.ini")
            with open(ini, "w", encoding="utf-8") as f:
                f.write(odbc_ini_with_port(port))
            with Program(args.binary, args.artifacts, "slow_link", {"ODBCINI": ini}) as app:
                last_seen = app.started
                longest = 0.0
                titles = set()

                def main_shown():
                    nonlocal last_seen, longest
                    windows = app.windows()
                    now = time.monotonic()
                    if windows:
                        longest = max(longest, now - last_seen)
                        last_seen = now
                        titles.update(windows.values())
                    if APP_TITLE in windows.values():
                        raise Failure(f"a box came up on the slow link: {windows}")
                    return MAIN_TITLE in windows.values()

                app.wait_until(MAIN_TITLE, main_shown, timeout=150)
                log(f"{MAIN_TITLE} after {time.monotonic() - app.started:.1f} s; windows seen {sorted(titles)}; "
                    f"longest time without one {longest:.1f} s")
                if not any(t.startswith("Opening ") for t in titles):
                    raise Failure(f"no progress window during the opens: {sorted(titles)}")
                # The delay before a window (1 s), and a statement or two
                # of some 1.4 s each before the first word of progress.
                if longest > 8:
                    raise Failure(f"nothing showed for {longest:.1f} s while the program worked")
                main = MainWindow(app, app.wait_main_window())
                main.expect_row(0)
                app.close(main.window)
                app.expect_exit(0, timeout=30)
    finally:
        relay.stdin.close()
        relay.wait(timeout=10)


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
            # Where the rows' indicator cells are, asked while the program is
            # idle.
            marked_rows = main.marked_rows_reader()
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

            # Pixels while the rows are read: the program answers the
            # accessibility bus only between the chunks it reads, and the
            # walk to the progress window's label took 0.75 s, longer than
            # the rest of the refresh; a screenshot is taken at once.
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


def descendants(root):
    """The pids of every process below root, found through /proc."""
    children = {}
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat, encoding="utf-8", errors="replace") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(stat.split("/")[2]))
    found, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def environ_holding(pids, secret):
    """The pids among pids whose environment block holds secret."""
    holding = []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if secret in f.read():
                    holding.append(pid)
        except OSError:
            pass
    return holding


def scenario_secrets_in_process(args):
    """A password given in TABLEBROWSER_CONNECTION stays inside the program:
    started without a D-Bus session (so a library may launch a bus daemon
    of its own), neither the program's own environment block nor that of
    any process it starts, even one that leaves it, holds the password; and
    a crash (SIGABRT, with core files allowed) leaves no core file with it."""
    secret = b"Sw0rdfish-e2e-4711"
    connection = ('Provider=MSDASQL.1;Password="' + secret.decode() + '";Persist Security Info=True;'
                  'User ID=root;Data Source=NoSuchDsn;Mode=ReadWrite')
    # Daemons that leave the program (a bus launched on demand forks away)
    # become our children instead of init's, so they are found and ended.
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_CHILD_SUBREAPER = 36
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    soft, hard = resource.getrlimit(resource.RLIMIT_CORE)
    resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))
    with open("/proc/sys/kernel/core_pattern", encoding="utf-8") as f:
        pattern = f.read().strip()
    # Only a plain file name in the crashing program's folder can be looked
    # at here; a pipe or another folder belongs to the machine.
    cores_here = hard != 0 and "/" not in pattern and not pattern.startswith("|")
    env = {"TABLEBROWSER_CONNECTION": connection}
    old_cwd = os.getcwd()
    bus_address = os.environ.pop("DBUS_SESSION_BUS_ADDRESS", None)
    with tempfile.TemporaryDirectory(prefix="tb-e2e-core-") as folder:
        os.chdir(folder)
        try:
            with Program(args.binary, args.artifacts, "secrets_in_process", env) as app:
                # The connect has run (and failed) once the first box is up:
                # the password went through every layer by then.
                window, caption = app.wait_box(set())
                log(f"box up: {caption!r}")
                pids = [app.pid] + descendants(app.pid)
                log(f"program and its processes: {pids}")
                leaking = environ_holding(pids, secret)
                if leaking:
                    raise Failure(f"the password is in the environment of processes {leaking}")
                app.proc.send_signal(signal.SIGABRT)
                try:
                    app.proc.wait(timeout=EXIT_TIMEOUT)
                except subprocess.TimeoutExpired:
                    raise Failure("the program did not end on SIGABRT") from None
                log(f"ended by SIGABRT: {app.proc.returncode}")
            left = descendants(os.getpid())
            leaking = environ_holding(left, secret)
            for pid in left:
                try:
                    os.kill(pid, signal.SIGTERM)
                except OSError:
                    pass
            if leaking:
                raise Failure(f"processes left by the program hold the password: {leaking}")
            cores = [name for name in os.listdir(folder) if name.startswith("core")]
            if not cores_here:
                log(f"core files go elsewhere ({pattern!r}, limit {hard}): not looked for")
            for name in cores:
                with open(os.path.join(folder, name), "rb") as f:
                    if secret in f.read():
                        raise Failure(f"the core file {name} holds the password")
            log(f"core files: {cores or 'none'}")
        finally:
            os.chdir(old_cwd)
            if bus_address is not None:
                os.environ["DBUS_SESSION_BUS_ADDRESS"] = bus_address
            resource.setrlimit(resource.RLIMIT_CORE, (soft, hard))


def scenario_settings_fifo(args):
    """A settings file that is a FIFO nobody writes to is reported, not
    waited on: the connection and both datasets report it in their boxes,
    the window opens, and closing it ends the program with 0."""
    with tempfile.TemporaryDirectory(prefix="tb-e2e-fifo-") as config:
        folder = os.path.join(config, "tablebrowser")
        os.makedirs(folder)
        os.mkfifo(os.path.join(folder, "tablebrowser.conf"))
        with Program(args.binary, args.artifacts, "settings_fifo", {"XDG_CONFIG_HOME": config}) as app:
            answer_startup_boxes(app)
            window = app.wait_main_window()
            app.expect_only(window)
            app.close(window)
            app.expect_exit(0)
