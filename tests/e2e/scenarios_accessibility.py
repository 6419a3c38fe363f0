"""What a screen reader reads of the grid and the navigator over AT-SPI."""

from atspi import (Node, NAV_ACCESSIBLE_NAMES, STATE_ENABLED, STATE_FOCUSED, STATE_HAS_TOOLTIP,
                   STATE_SELECTED)
from driver import ACTION_TIMEOUT, BROWSING, Database, Failure, FIXTURE, log, NAV_BUTTONS, Program, start_main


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
    with Program(args.binary, args.artifacts, "accessibility", {}) as app:
        main = start_main(app)
        application = app.accessible()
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
