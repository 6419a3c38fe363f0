#!/usr/bin/env python3
"""An HTTP health check of one Galera node, for a load balancer.

    galera-status.py LISTEN-PORT NODE-PORT [USER]

listens on 127.0.0.1:LISTEN-PORT and answers every GET with 200 while the
node on 127.0.0.1:NODE-PORT is a synced member of its cluster's primary
component (wsrep_cluster_status Primary, wsrep_local_state 4), and with
503 otherwise: a node cut off from the others still takes logins, so a
check that only logs in (HAProxy's mysql-check) keeps sending clients to a
node that refuses their every statement. USER (default haproxy) needs no
password and no rights.
"""

import http.server
import subprocess
import sys


def node_ready(port, user):
    try:
        out = subprocess.run(
            ["mariadb", "--no-defaults", "--protocol=TCP", "-h127.0.0.1", f"-P{port}", f"-u{user}",
             "--connect-timeout=2", "-N", "-e",
             "SHOW GLOBAL STATUS WHERE variable_name IN ('wsrep_cluster_status', 'wsrep_local_state')"],
            capture_output=True, text=True, timeout=3).stdout
    except (OSError, subprocess.TimeoutExpired):
        return False
    status = dict(line.split("\t", 1) for line in out.splitlines() if "\t" in line)
    return status.get("wsrep_cluster_status") == "Primary" and status.get("wsrep_local_state") == "4"


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    listen, node = int(sys.argv[1]), int(sys.argv[2])
    user = sys.argv[3] if len(sys.argv) == 4 else "haproxy"

    class Check(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            ready = node_ready(node, user)
            body = b"synced\n" if ready else b"not a synced member of the primary component\n"
            self.send_response(200 if ready else 503)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    http.server.ThreadingHTTPServer(("127.0.0.1", listen), Check).serve_forever()


if __name__ == "__main__":
    main()
