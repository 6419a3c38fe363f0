#!/usr/bin/env python3
"""A TCP relay in front of a database server that fails on command.

    faultrelay.py TARGET-PORT

listens on a free port of 127.0.0.1, prints "port N" and then relays every
connection to 127.0.0.1:TARGET-PORT. It reads commands on stdin, one a line
after a number of the caller's choice, and answers each with one line, the
number first, once it is in force:

    cut          closes every open link at once, as a server or balancer
                 that drops an idle connection does ("ok")
    commit-lost  the next COMMIT goes to the server, which commits it; its
                 answer is dropped and the link closed ("ok")
    commit-cut   the next COMMIT is dropped and the link closed before the
                 server sees it: nothing is committed ("ok")
    hold         whatever a client sends next on a link already open is
                 held back for good, as by a server that stopped answering;
                 links opened later pass ("ok")
    refuse       closes every new link at once, as a balancer with no
                 server left does ("ok")
    accept       relays new links again ("ok")
    refuse-for MS
                 refuses new links for MS milliseconds, then relays them
                 again, as a balancer does while a failover lasts ("ok")
    unlisten     stops listening: new links are refused by the system, as by
                 a host whose server is gone (a client that knows other
                 hosts goes on to the next); open links stay ("ok")
    cut-at TEXT  the next thing a client sends that holds TEXT (any case)
                 is dropped and its link closed before the server sees it,
                 as when a node dies at that statement ("ok")
    result MODE BYTES TEXT
                 the answer to the next statement whose text holds TEXT
                 (on any link, open or new, and to whatever that link sends
                 after it until an answer grows past BYTES) breaks after
                 its first BYTES bytes: MODE "cut" then closes the link,
                 "stall" relays nothing more either way while the link
                 stays open, "garble" XORs every later byte ("ok")
    slow MS      every chunk relayed from now on, both ways and on every
                 link, is held MS milliseconds first; 0 ends it ("ok")
    links        how many links were accepted so far ("links N")
    commits      how many COMMITs reached the server ("commits N")

Both MariaDB and PostgreSQL clients send COMMIT as the text of a simple
query, which is how it is found in the stream. psqlODBC reading through a
server cursor outside a transaction wraps the read in one of its own and
ends it with 'close "SQL_CUR...";commit'; that COMMIT ends a read, so it
is neither counted nor failed.
"""

import re
import socket
import sys
import threading
import time

COMMIT = re.compile(rb"\bCOMMIT\b", re.IGNORECASE)
CURSOR_COMMIT = re.compile(rb'\bclose "SQL_CUR[^"]*";\s*commit\b', re.IGNORECASE)


def is_commit(data):
    return COMMIT.search(CURSOR_COMMIT.sub(b"", data)) is not None


class Link:
    def __init__(self, client, server):
        self.client = client
        self.server = server
        self.held = False
        self.swallow = False
        self.closed = False
        self.primed = None  # (mode, bytes) of an armed "result"
        self.answered = 0  # bytes of the answer since the client last sent
        self.broken = None  # "stall" or "garble" once a result broke

    def close(self):
        if self.closed:
            return
        self.closed = True
        for s in (self.client, self.server):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()


class Relay:
    def __init__(self, target_port):
        self.target_port = target_port
        self.lock = threading.Lock()
        self.links = []
        self.accepted = 0
        self.commits = 0
        self.armed = None  # "commit-lost" or "commit-cut"
        self.refusing = False
        self.refuse_until = 0.0
        self.cut_at = None
        self.result = None  # (mode, bytes, text) until a statement takes it
        self.delay = 0.0
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)

    def port(self):
        return self.listener.getsockname()[1]

    def serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return  # no longer listening
            with self.lock:
                refusing = self.refusing or time.monotonic() < self.refuse_until
            if refusing:
                client.close()
                continue
            try:
                server = socket.create_connection(("127.0.0.1", self.target_port))
            except OSError:
                client.close()
                continue
            link = Link(client, server)
            with self.lock:
                self.links.append(link)
                self.accepted += 1
            threading.Thread(target=self.upstream, args=(link,), daemon=True).start()
            threading.Thread(target=self.downstream, args=(link,), daemon=True).start()

    def upstream(self, link):
        try:
            while True:
                data = link.client.recv(65536)
                if not data:
                    break
                self.wait()
                with self.lock:
                    if link.held or link.broken == "stall":
                        continue
                    if self.cut_at is not None and self.cut_at in data.lower():
                        self.cut_at = None
                        link.close()
                        return
                    link.answered = 0
                    if self.result and self.result[2] in data:
                        link.primed = self.result[:2]
                        self.result = None
                    commit = is_commit(data)
                    if self.armed and commit:
                        armed, self.armed = self.armed, None
                        if armed == "commit-cut":
                            link.close()
                            return
                        link.swallow = True
                    if commit:
                        self.commits += 1
                link.server.sendall(data)
        except OSError:
            pass
        with self.lock:
            link.close()

    def downstream(self, link):
        try:
            while True:
                data = link.server.recv(65536)
                if not data:
                    break
                self.wait()
                cut = False
                with self.lock:
                    if link.swallow:
                        # The server has answered the COMMIT: it is done.
                        break
                    if link.broken == "stall":
                        continue
                    if link.broken == "garble":
                        data = bytes(b ^ 0x5A for b in data)
                    elif link.primed:
                        mode, size = link.primed
                        room = size - link.answered
                        link.answered += len(data)
                        if room < len(data):
                            link.primed = None
                            head, tail = data[:max(room, 0)], data[max(room, 0):]
                            if mode == "garble":
                                data = head + bytes(b ^ 0x5A for b in tail)
                                link.broken = "garble"
                            else:
                                data = head
                                cut = mode == "cut"
                                if mode == "stall":
                                    link.broken = "stall"
                link.client.sendall(data)
                if cut:
                    break
        except OSError:
            pass
        with self.lock:
            link.close()

    def wait(self):
        with self.lock:
            delay = self.delay
        if delay:
            time.sleep(delay)

    def command(self, line):
        words = line.split(" ", 3)
        with self.lock:
            if words[0] == "result" and len(words) == 4 and words[1] in ("cut", "stall", "garble"):
                self.result = (words[1], int(words[2]), words[3].encode())
                return "ok"
            if words[0] == "slow" and len(words) == 2:
                self.delay = int(words[1]) / 1000.0
                return "ok"
            self.links = [link for link in self.links if not link.closed]
            if line == "cut":
                for link in self.links:
                    link.close()
                return "ok"
            if line in ("commit-lost", "commit-cut"):
                self.armed = line
                return "ok"
            if line == "hold":
                for link in self.links:
                    link.held = True
                return "ok"
            if line in ("refuse", "accept"):
                self.refusing = line == "refuse"
                return "ok"
            verb, _, argument = line.partition(" ")
            if verb == "refuse-for":
                self.refuse_until = time.monotonic() + int(argument) / 1000.0
                return "ok"
            if line == "unlisten":
                try:
                    self.listener.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                self.listener.close()
                return "ok"
            if verb == "cut-at":
                self.cut_at = argument.lower().encode()
                return "ok"
            if line == "links":
                return "links %d" % self.accepted
            if line == "commits":
                return "commits %d" % self.commits
        return "unknown command: " + line


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    relay = Relay(int(sys.argv[1]))
    threading.Thread(target=relay.serve, daemon=True).start()
    print("port %d" % relay.port(), flush=True)
    # Each answer repeats the command's number, so an answer can never be
    # taken for another's.
    for line in sys.stdin:
        number, _, command = line.strip().partition(" ")
        print(number, relay.command(command), flush=True)


if __name__ == "__main__":
    main()
