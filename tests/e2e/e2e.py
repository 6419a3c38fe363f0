#!/usr/bin/env python3
"""End-to-end checks of the real tablebrowser binary on an X display.

    e2e.py SCENARIO --binary PATH --artifacts DIR
    e2e.py --list           prints the scenario names, one a line

Runs the program as a user would and drives it with xdotool: waits for its
windows, types keys, clicks the navigator's buttons, answers message boxes
and closes the main window the way a window manager's close button does.
What the program shows is read over AT-SPI as a screen reader reads it (the
navigator's enabled buttons, the current cell, where to click), and from
screenshots only what pixels alone show (the layout's frames, colours);
what it wrote from the database through a connection of our own. Each scenario
checks the program's exit code and the table's content after the program
has ended. Screenshots and the program's output land in DIR. The driver
(starting the program, the display, screenshots, the database) is
driver.py; the scenarios are grouped by theme in scenarios_*.py.

Exit codes: 0 passed, 1 failed, 77 skipped (no display or no test database
outside CI; under CI=true those are failures).
"""

import argparse
import os
import subprocess
import sys

# Run from the sources: no byte code beside them.
sys.dont_write_bytecode = True

from driver import SKIP, Failure, Skip, require, run  # noqa: E402
import scenarios_window  # noqa: E402
import scenarios_accessibility  # noqa: E402
import scenarios_editing  # noqa: E402
import scenarios_integrity  # noqa: E402
import scenarios_lifecycle  # noqa: E402
import scenarios_servers  # noqa: E402


# The one list of scenarios: ctest registers a test e2e.NAME for each, in this
# order, from `e2e.py --list` when the build is configured.
SCENARIOS = {
    "startup": scenarios_window.scenario_startup,
    "show_states": scenarios_window.scenario_show_states,
    "confirm_centred": scenarios_window.scenario_confirm_centred,
    "dpi120": scenarios_window.scenario_dpi120,
    "dpi_desktop": scenarios_window.scenario_dpi_desktop,
    "browse_edit": scenarios_editing.scenario_browse_edit,
    "insert": scenarios_editing.scenario_insert,
    "delete": scenarios_editing.scenario_delete,
    "refresh": scenarios_editing.scenario_refresh,
    "rejected_value": scenarios_editing.scenario_rejected_value,
    "duplicate_key": scenarios_editing.scenario_duplicate_key,
    "scroll_bar": scenarios_editing.scenario_scroll_bar,
    "empty_table": scenarios_editing.scenario_empty_table,
    "close_edited": scenarios_editing.scenario_close_edited,
    "unreachable": scenarios_lifecycle.scenario_unreachable,
    "missing_dsn": scenarios_lifecycle.scenario_missing_dsn,
    "missing_runtime": scenarios_lifecycle.scenario_missing_runtime,
    "sigterm": scenarios_lifecycle.scenario_sigterm,
    "sigterm_opening": scenarios_lifecycle.scenario_sigterm_opening,
    "sigterm_waiting": scenarios_lifecycle.scenario_sigterm_waiting,
    "sigterm_connecting": scenarios_lifecycle.scenario_sigterm_connecting,
    "slow_link": scenarios_lifecycle.scenario_slow_link,
    "connect_progress": scenarios_lifecycle.scenario_connect_progress,
    "postgresql": scenarios_servers.scenario_postgresql,
    "postgresql_values": scenarios_servers.scenario_postgresql_values,
    "command_line": scenarios_lifecycle.scenario_command_line,
    "secrets_in_process": scenarios_lifecycle.scenario_secrets_in_process,
    "settings_fifo": scenarios_lifecycle.scenario_settings_fifo,
    "accessibility": scenarios_accessibility.scenario_accessibility,
    "dark_desktop": scenarios_window.scenario_dark_desktop,
    "open_progress": scenarios_lifecycle.scenario_open_progress,
    "refresh_progress": scenarios_lifecycle.scenario_refresh_progress,
    "integrity": scenarios_integrity.scenario_integrity,
    "integrity_rowid_column": scenarios_integrity.scenario_integrity_rowid_column,
    "galera": scenarios_servers.scenario_galera,
    "pg_standby": scenarios_servers.scenario_pg_standby,
    "reconnect_progress": scenarios_servers.scenario_reconnect_progress,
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
