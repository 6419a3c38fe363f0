"""Nothing lost, nothing misdirected: edits and inserts on a table with a column
of every kind while a second session changes, locks and alters it."""

import os
import subprocess
import tempfile
import time

from driver import (ACTION_TIMEOUT, APP_TITLE, BROWSING, client_rows, Database, EDITING, EXIT_TIMEOUT,
                    Failure, log, map_characters, Program, run, start_main)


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
        main.click_row(4, indicator=True)  # id 5
        main.expect_row(4)
        main.type("-7.5")
        main.keys("Return")
        enter("v", "ärger ✓")  # xdotool types an upper-case Ä as ä
        main.click("post")
        main.expect_nav(BROWSING)
        change("5", m="-7.50000000", v="ärger ✓")
        expect_table()

        # A value the database refuses, corrected back to the one stored:
        # the correction replaces the refused value. The constraint goes in
        # between, so a post of the refused value again would store it.
        db.run("ALTER TABLE test1 ADD CONSTRAINT no13 CHECK (i <> 13)")
        main.keys("ctrl+Home", *col("i"))
        main.click_row(5, indicator=True)  # id 6
        main.expect_row(5)
        main.type("13")
        main.keys("Down")
        box = main.box(APP_TITLE)
        app.screenshot("refused", box)
        main.answer(box, "Return")
        main.expect_nav(EDITING)
        expect_table(timeout=0)
        db.run("ALTER TABLE test1 DROP CONSTRAINT no13")
        main.keys("BackSpace", "BackSpace")
        main.type(expected["6"]["i"])
        main.keys("Down")
        main.expect_nav(BROWSING)
        main.expect_row(6)
        expect_table()

        if "thumb" not in skip:
            # A row in edit, one value written into the field and one still
            # in the editor; then the scroll thumb is dragged: both land in
            # that row before the grid goes elsewhere.
            main.keys("ctrl+Home", *col("i"))
            main.type("111")
            main.keys("Tab")
            main.type("222")
            # The scroll bar is no accessible object (the table's children
            # are its cells): its thumb, below the bar's top arrow, is found
            # by the table's top right corner inside the 2-pixel frame.
            left, top, width, _ = main.tree().table.extents()
            thumb_x, thumb_y = left + width - 2 - 8, top + 2 + 16 + 6
            code, _ = run(["xdotool", "mousemove", str(thumb_x), str(thumb_y),
                           "mousedown", "1", "sleep", "0.2",
                           "mousemove", str(thumb_x), str(thumb_y + 40), "sleep", "0.2",
                           "mousemove", str(thumb_x), str(thumb_y + 80), "sleep", "0.2",
                           "mouseup", "1"])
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
                main.click_row(7, indicator=True)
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
        main.click_row(7, indicator=True)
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
    a default fills a keyless row's empty column, keyless rows are equal
    only under the collation or differ only in an INVISIBLE column. Every
    edit lands in the row shown, or is refused; the table is checked after
    each."""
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
    main.click_row(2, indicator=True)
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

    # Still without a key: rows whose text is equal only under the
    # collation ('a' and 'A', 'e' and 'é', 'b' and 'b '). The edit of the
    # second of each pair lands in it alone.
    pairs = (("9100", "a", "A"), ("9101", "e", "é"), ("9102", "b", "b "))
    db.run("INSERT INTO test1 (id, v) VALUES "
           + ", ".join(f"({key}, '{first}'), ({key}, '{second}')" for key, first, second in pairs))
    for key, first, second in pairs:
        expected[f"{key} {first}"] = blank(id=key, i="5", v=first)
        expected[f"{key} {second}"] = blank(id=key, i="5", v=second)
    main.click("refresh")
    main.expect_nav(BROWSING)
    main.keys("ctrl+End")
    last = BROWSING - {"next", "last"}
    main.expect_nav(last)
    for n, (key, _, second) in enumerate(reversed(pairs)):
        if n:
            main.keys("Up", "Up")
        enter("i", f"8{n}")
        main.click("post")
        # After a post the navigator no longer knows it stands on the last row.
        main.expect_nav(BROWSING)
        change(f"{key} {second}", i=f"8{n}")
        expect_table()

    # Rows alike in every column shown that differ in an INVISIBLE one:
    # an edit of either is refused, and neither changes.
    db.run("ALTER TABLE test1 ADD COLUMN secret INT INVISIBLE; "
           "INSERT INTO test1 (id, v, secret) VALUES (9200, 'hidden', 1), (9200, 'hidden', 2)")
    names.append("secret")  # compared, never shown
    expected["9200 1"] = blank(id="9200", i="5", v="hidden", secret="1")
    expected["9200 2"] = blank(id="9200", i="5", v="hidden", secret="2")
    main.click("refresh")
    main.expect_nav(BROWSING)
    main.keys("ctrl+End")
    main.expect_nav(last)
    enter("i", "90")
    main.click("post")
    box = main.box(APP_TITLE)
    app.screenshot("unseen-columns", box)
    main.answer(box, "Return")
    main.expect_nav(EDITING - {"next", "last"})
    main.click("cancel")
    main.keys("Up")
    main.expect_nav(BROWSING)
    expect_table()


def scenario_integrity_rowid_column(args):
    """SQLite: test1's own column takes a name SQLite also knows its row id
    by (_rowid_). The grid shows it like any other column; a new row and
    edits of it and of the older row land where they were typed, the table
    checked after each step."""
    folder = tempfile.TemporaryDirectory(prefix="tb-e2e-sqlite-")
    path = os.path.join(folder.name, "test.db")
    names = ["_rowid_", "name", "qty"]

    def sql(text):
        return client_rows(["sqlite3", "-batch", "-tabs", "-nullvalue", "NULL", path, text], text, "sqlite3")

    sql("CREATE TABLE test1 (_rowid_ integer, name text, qty integer); "
        "INSERT INTO test1 VALUES (2, 'Ann', 1)")
    expected = {"Ann": ("2", "Ann", "1")}

    def expect_table(timeout=ACTION_TIMEOUT):
        want = sorted(expected.values(), key=lambda r: r[1])
        deadline = time.monotonic() + timeout
        while True:
            got = sql(f"SELECT {', '.join(names)} FROM test1 ORDER BY name")
            if got == want:
                return
            if time.monotonic() > deadline:
                raise Failure(f"test1 holds {got}, expected {want}")
            time.sleep(0.1)

    def enter(name, text):
        main.keys("Home", *["Right"] * names.index(name))
        main.type(text)
        main.keys("Return")

    connection = (f'Provider=MSDASQL.1;Extended Properties="DRIVER=SQLite3;Database={path}";'
                  "Mode=ReadWrite")
    with folder:
        with Program(args.binary, args.artifacts, "integrity_rowid_column",
                     {"TABLEBROWSER_CONNECTION": connection}) as app:
            main = start_main(app)
            # Down on the last row appends a row; the navigator posts it.
            main.keys("ctrl+End", "Down")
            main.expect_nav(EDITING - {"next", "last"})
            enter("name", "Cy")
            enter("qty", "5")
            main.click("post")
            # After a post the navigator no longer knows it stands on the
            # last row.
            main.expect_nav(BROWSING)
            expected["Cy"] = (None, "Cy", "5")
            expect_table()
            enter("qty", "7")
            main.click("post")
            main.expect_nav(BROWSING)
            expected["Cy"] = (None, "Cy", "7")
            expect_table()
            main.keys("Up")
            enter("name", "Bo")
            main.click("post")
            main.expect_nav(BROWSING)
            expected["Ann"] = ("2", "Bo", "1")
            expect_table()
            app.screenshot("end", main.window)
            app.close(main.window)
            app.expect_exit(0)
        expect_table(timeout=0)
