"""The window itself: its place, size and layout at several densities, under a
window manager, and in a dark desktop colour scheme."""

import os
import tempfile
import time

from driver import (ACTION_TIMEOUT, BROWSING, Database, Failure, FIXTURE, frame_geometry,
                    Image, Layout, log, MAIN_GEOMETRY, MAIN_TITLE, MainWindow, map_state,
                    Program, ROW_PITCH, run, screen_size, start_main, window_geometry,
                    window_property, WindowManager, X11, XResources)


def check_layout_96(window):
    """The window's controls where the stored layout puts them at 96 dpi.
    Read from the pixels: the frames' edges are what the user sees placed,
    and only a screenshot shows them."""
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
                    with X11() as x11:
                        x11.send_wm_state(window, False, "MAXIMIZED_VERT", "MAXIMIZED_HORZ")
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
    # The frames' edges and the row lines as drawn: only pixels show them.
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
            main = MainWindow(app, window)
            main.expect_row(0)

            def shown():
                # Colours: only pixels show them. Where to look comes from
                # the accessible objects: the first row's cell (the row
                # marker lies in the indicator left of it), a point of the
                # grid's empty part three rows below the last row, and the
                # Next button's picture inside its edges.
                tree = main.tree()
                first = tree.shown_cell(0, 0).extents()
                last = max(tree.shown_cells())[0]
                below = tree.shown_cell(last, 1).extents()
                button = tree.button(2).extents()
                (_, row_top), (cell_x, cell_y) = (main.window_point(*first[:2]),
                                                  main.window_point(below[0] + below[2] // 2,
                                                                    below[1] + 3 * ROW_PITCH))
                button_left, button_top = main.window_point(*button[:2])
                image = Image(window)
                marker = any(image(x, y) == text_colour for x in range(1, 11)
                             for y in range(row_top, row_top + ROW_PITCH))
                next_picture = any(image(x, y) == text_colour
                                   for x in range(button_left + 6, button_left + button[2] - 6)
                                   for y in range(button_top + 4, button_top + button[3] - 3))
                # (5, 320): the form's face below the grid.
                return image(5, 320), image(cell_x, cell_y), marker, next_picture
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
