"""Other servers behind the data source: PostgreSQL, its read-only standby, and
a MariaDB cluster whose node dies under the program."""

import fcntl
import os
import signal
import subprocess
import tempfile
import time

from driver import (ACTION_TIMEOUT, APP_TITLE, BROWSING, client_rows, Database, EDITING, EXIT_TIMEOUT, Failure,
                    FIXTURE, log, MAIN_TITLE, odbc_ini_with_port, PG_FIXTURE, PgDatabase, Program, replaced, require,
                    sql_values, start_main, user_config, without)


def scenario_postgresql(args):
    """The program on a PostgreSQL data source: the setting, in the user's
    configuration file, names the DSN; everything else comes from odbc.ini.
    Editing, booleans typed as True and False, inserting with the serial key
    read back (the new row can be edited again at once), deleting, and
    another user's change detected."""
    db = PgDatabase()
    db.reset()
    config = user_config(db.dsn)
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
    config = user_config(db.dsn)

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
        return client_rows(["mariadb", "--no-defaults", "-uroot", "--protocol=TCP", "-h127.0.0.1",
                            f"-P{port}", "--connect-timeout=5", "--default-character-set=utf8mb4", "-N", "-B",
                            self.database, "-e", "SET SESSION wsrep_sync_wait = 1; " + sql],
                           sql, f"SQL on node {node}")

    def reset(self):
        values = sql_values(FIXTURE)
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
    # Tests that kill or cut off nodes take turns (tests/platform/odbc
    # does the same): two at once could leave the cluster without quorum.
    turn = open(os.path.join(cluster.dir, "tests.lock"), "w")
    fcntl.flock(turn, fcntl.LOCK_EX)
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
    config = user_config(standby_dsn)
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


class Relay:
    """tests/support/faultrelay.py in front of a port: links cut and
    refused on command."""

    def __init__(self, port):
        path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "faultrelay.py")
        self.proc = subprocess.Popen(["python3", path, str(port)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)
        self.port = int(self.proc.stdout.readline().split()[1])
        self.count = 0

    def command(self, line):
        self.count += 1
        self.proc.stdin.write(f"{self.count} {line}\n")
        self.proc.stdin.flush()
        while not self.proc.stdout.readline().startswith(f"{self.count} "):
            pass

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=5)


def scenario_reconnect_progress(args):
    """The program's link dies while it is idle and the database then stays
    out of reach for 4 s, as while a standby is promoted: the next post keeps
    trying, and after a second a small window "Connecting to MysqlConn…"
    says that the program waits. It is gone once the post has landed; no
    box comes up and the table holds the change once."""
    port = os.environ.get("TB_TEST_MARIADB_PORT")
    require(port, "no test database: run through scripts/test")
    db = Database()
    db.reset()
    relay = Relay(port)
    try:
        with tempfile.TemporaryDirectory(prefix="tb-e2e-ini-") as tmp:
            ini = os.path.join(tmp, "odbc.ini")
            with open(ini, "w", encoding="utf-8") as f:
                f.write(odbc_ini_with_port(relay.port))
            with Program(args.binary, args.artifacts, "reconnect_progress", {"ODBCINI": ini}) as app:
                main = start_main(app)
                main.keys("Down", "Tab")
                main.type("Zed")
                relay.command("cut")
                relay.command("refuse-for 4000")
                asked = time.monotonic()
                main.keys("Down")  # posts the name of id 2
                title = "Connecting to MysqlConn\u2026"
                seen = {}

                def waited_then_landed():
                    windows = app.windows()
                    for window, name in windows.items():
                        if name == title and "after" not in seen:
                            seen["after"] = time.monotonic() - asked
                            app.screenshot("connecting", window)
                        elif name not in (title, MAIN_TITLE):
                            raise Failure(f"unexpected window {name!r} while the post waited: {windows}")
                    return "after" in seen and title not in windows.values()

                app.wait_until("the Connecting window, then none", waited_then_landed, timeout=ACTION_TIMEOUT)
                log(f"Connecting window after {seen['after']:.1f} s")
                if seen["after"] < 0.9:
                    raise Failure(f"the Connecting window came after {seen['after']:.1f} s, before a second passed")
                main.expect_row(2)
                main.expect_nav(BROWSING)
                app.expect_only(main.window)
                db.expect_rows(replaced(FIXTURE, "2", name="Zed"))
                app.close(main.window)
                app.expect_exit(0)
    finally:
        relay.close()
        db.reset()
