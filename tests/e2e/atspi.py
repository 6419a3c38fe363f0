"""What a screen reader reads of the program: a private accessibility bus for
each run and the program's accessible objects read over AT-SPI (states,
names, table cells, extents), through Debian's python3-dbus."""

import os
import subprocess
import tempfile

# driver.py imports this module while it is being loaded: its names are
# looked up when used.
import driver


# AtspiStateType bits that the checks read.
STATE_ENABLED, STATE_FOCUSED, STATE_HAS_TOOLTIP, STATE_SELECTED, STATE_SENSITIVE = 8, 12, 13, 23, 24

# The navigator's buttons as a screen reader names them, in their order on
# screen.
NAV_ACCESSIBLE_NAMES = ("First record", "Prior record", "Next record", "Last record", "Insert record",
                        "Delete record", "Edit record", "Post edit", "Cancel edit", "Refresh data")

# AtspiCoordType: extents on the screen.
COORDS_SCREEN = 0


class AccessibilityBus:
    """A private D-Bus session with its accessibility bus started, as a
    desktop session has it: the program, started afterwards with
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1, registers its tree there. A program
    started before the accessibility bus never registers."""

    def __init__(self):
        try:
            import dbus  # noqa: F401  (Debian's python3-dbus)
        except ImportError:
            driver.require(False, "python3-dbus is not installed")
        driver.require(driver.run(["sh", "-c", "command -v dbus-daemon"])[0] == 0, "dbus-daemon is not installed")
        self.daemon = None
        self.session = None

    def __enter__(self):
        import dbus
        # The bus launcher puts its socket in the runtime folder: one of our
        # own keeps parallel runs apart.
        self.tmp = tempfile.TemporaryDirectory(prefix="tb-e2e-a11y-")
        env = {**os.environ, "XDG_RUNTIME_DIR": self.tmp.name}
        self.daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                       stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True,
                                       env=env)
        try:
            self.address = self.daemon.stdout.readline().strip()
            if not self.address:
                raise driver.Failure("dbus-daemon printed no address")
            self.session = dbus.bus.BusConnection(self.address)
            launcher = self.session.get_object("org.a11y.Bus", "/org/a11y/bus")
            self.a11y_address = str(launcher.GetAddress(dbus_interface="org.a11y.Bus"))
        except BaseException:
            self.__exit__(None, None, None)
            raise
        driver.log(f"accessibility bus at {self.a11y_address}")
        return self

    def env(self):
        return {"DBUS_SESSION_BUS_ADDRESS": self.address, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                "QT_ACCESSIBILITY": "1"}

    def connect(self):
        import dbus
        return dbus.bus.BusConnection(self.a11y_address)

    def __exit__(self, *exc):
        # The bus launcher and its bus daemon end when the session bus goes.
        if self.session is not None:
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


def bus_errors():
    """The exceptions a read of a program that is changing or gone raises."""
    import dbus
    return (dbus.DBusException,)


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

    def extents(self):
        """(x, y, width, height) on the screen."""
        import dbus
        x, y, w, h = self.obj.GetExtents(dbus.UInt32(COORDS_SCREEN), dbus_interface="org.a11y.atspi.Component")
        return int(x), int(y), int(w), int(h)

    def centre(self):
        x, y, w, h = self.extents()
        if w <= 0 or h <= 0:
            raise driver.Failure(f"{self.role} {self.label!r} has no extents on screen")
        return x + w // 2, y + h // 2

    def table_prop(self, prop):
        return int(self.prop("org.a11y.atspi.Table", prop))

    def cell(self, row, column):
        name, path = self.obj.GetAccessibleAt(row, column, dbus_interface="org.a11y.atspi.Table")
        if not str(name) or str(path).endswith("/null"):
            raise driver.Failure(f"the table has no object for its cell ({row}, {column})")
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
                if owner == pid and any(c.label == driver.MAIN_TITLE for c in child.children()):
                    return child
            except dbus.DBusException:
                continue
        return None
    return app.wait_until("the program on the accessibility bus", found)


class MainTree:
    """The accessible objects of Form1 that the checks read: the grid's
    table and the navigator's buttons. Qt keeps an object's path for the
    widget's lifetime, so they are looked up once."""

    def __init__(self, application):
        frame = next((c for c in application.children() if c.label == driver.MAIN_TITLE), None)
        if frame is None:
            raise driver.Failure(f"no {driver.MAIN_TITLE} in the program's accessible tree")
        self.table = None
        self.buttons = {}
        # Breadth first, not into the table: its children are the cells.
        todo = [frame]
        while todo and (self.table is None or len(self.buttons) < len(NAV_ACCESSIBLE_NAMES)):
            node = todo.pop(0)
            role = node.role
            if role == "table":
                self.table = node
                continue
            if role == "push button" and node.label in NAV_ACCESSIBLE_NAMES:
                self.buttons[node.label] = node
                continue
            todo.extend(node.children())
        if self.table is None:
            raise driver.Failure("no table in the program's accessible tree")
        missing = [n for n in NAV_ACCESSIBLE_NAMES if n not in self.buttons]
        if missing:
            raise driver.Failure(f"no push buttons named {missing}")

    def button(self, index):
        return self.buttons[NAV_ACCESSIBLE_NAMES[index]]

    def enabled_buttons(self):
        """The indexes of the navigator's buttons that are enabled."""
        return {i for i, name in enumerate(NAV_ACCESSIBLE_NAMES)
                if STATE_ENABLED in self.buttons[name].states()}

    def shown_cells(self):
        """The cells of the rows shown, as {(shown row, column): node}. The
        table's children are the column headers, then the rows shown row by
        row, then the cell editor while it is open."""
        columns = self.table.table_prop("NColumns")
        children = self.table.obj.GetChildren(dbus_interface=Node.ACCESSIBLE)
        count = len(children)
        if columns == 0:
            return {}
        if count > columns and (count % columns if columns > 1
                                else Node(self.table.bus, *children[-1]).role != "cell"):
            count -= 1  # the editor
        return {(i // columns - 1, i % columns): Node(self.table.bus, *children[i])
                for i in range(columns, count)}

    def header(self, column):
        """The column header of column: the table's first children."""
        return Node(self.table.bus, *self.table.obj.GetChildren(dbus_interface=Node.ACCESSIBLE)[column])

    def current_rows(self):
        """The rows shown (0 = the first) that hold the current cell, as a
        screen reader finds it: the selected one."""
        return sorted({row for (row, _), cell in self.shown_cells().items()
                       if STATE_SELECTED in cell.states()})

    def shown_cell(self, row, column):
        cell = self.shown_cells().get((row, column))
        if cell is None:
            raise driver.Failure(f"the grid shows no cell ({row}, {column})")
        return cell
