"""What a screen reader reads of the grid and the navigator over AT-SPI."""

import os
import subprocess
import tempfile

from driver import (ACTION_TIMEOUT, BROWSING, Database, Failure, FIXTURE, log, MAIN_TITLE,
                    NAV_BUTTONS, Program, require, run, start_main)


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
        if not str(name) or str(path).endswith("/null"):
            raise Failure(f"the table has no object for its cell ({row}, {column})")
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

            # Every row answers through the table interface, also the rows
            # not shown, and reading them moves nothing.
            bulk = [(str(i), f"r{i}", None, None) for i in range(41, 1001)]
            db.run("INSERT INTO test1 (id, name) VALUES " + ", ".join(f"({i}, '{n}')" for i, n, _, _ in bulk))
            main.click("refresh")
            app.wait_until("1000 rows over AT-SPI", lambda: table.table_prop("NRows") == 1000,
                           timeout=ACTION_TIMEOUT)
            main.keys("ctrl+Home")
            app.wait_until("the current cell in the table's first row", lambda: current_row() == 0,
                           timeout=ACTION_TIMEOUT)
            read = {row: [table.cell(row, c).label for c in range(3)] for row in (0, 500, 999)}
            want = {0: list(expected[0]), 500: ["501", "r501", ""], 999: ["1000", "r1000", ""]}
            if read != want:
                raise Failure(f"cells of rows 0, 500 and 999 read {read}, expected {want}")
            if current_row() != 0:
                raise Failure(f"reading rows not shown moved the current cell to row {current_row()}")
            log(f"rows 0, 500, 999 of 1000 read over AT-SPI with row 0 current: {read}")
            app.close(main.window)
            app.expect_exit(0)
    db.expect_rows(FIXTURE + more + bulk)
