"""Browsing and editing test1 with keys, clicks and the navigator, and what the
program says when a value or a row cannot be written."""

import time

from driver import (ACTION_TIMEOUT, APP_TITLE, BROWSING, Database, EDITING, EXIT_TIMEOUT, Failure,
                    FIXTURE, log, Program, replaced, run, start_main, without)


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


def scroll_bar_points(main):
    """Two points of the vertical scroll bar at the grid's right edge, on
    the screen: one on its track below the thumb while the first rows are
    shown, and one in its middle. The bar is no accessible object (the
    table's children are its cells), so they are taken from the table's
    edges: the bar lies 16 pixels wide inside the grid's 2-pixel frame, its
    arrow 16 high above the bottom one."""
    left, top, width, height = main.tree().table.extents()
    x = left + width - 9
    return (x, top + height - 39), (x, top + height // 2)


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
        track, middle = scroll_bar_points(main)
        run(["xdotool", "mousemove", str(track[0]), str(track[1]), "mousedown", "1"])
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
        editing = lambda: {"post", "cancel"} <= main.enabled_buttons()  # noqa: E731
        app.wait_until("the row still in edit", editing, timeout=ACTION_TIMEOUT)

        def scroll_here():
            # The bar's own menu; its first entry is "Scroll here".
            run(["xdotool", "mousemove", str(middle[0]), str(middle[1]), "click", "3"])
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


def scenario_empty_table(args):
    """On an empty table, Down appends a row and Esc drops it: the table is
    empty again and the navigator as right after opening (no move, no
    delete); Ctrl+Del asks nothing."""
    db = Database()
    db.reset()
    db.run("DELETE FROM test1")
    with Program(args.binary, args.artifacts, "empty_table", {}) as app:
        main = start_main(app, empty=True)
        opened = {"insert", "edit", "refresh"}
        main.expect_nav(opened)
        main.keys("Down")
        main.wait_read("post and cancel", lambda: {"post", "cancel"} <= main.enabled_buttons(), True)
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
