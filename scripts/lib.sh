# shellcheck shell=bash
# Shared set-up functions for scripts/demo and scripts/test. Source it; it
# defines functions and $tb_root (the checkout) and changes nothing else.
# Everything here is idempotent: calling a function twice is harmless.

tb_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

tb_log() { printf '[%s] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }
tb_die() { printf 'error: %s\n' "$*" >&2; exit 1; }

# Runs a command as root: directly when we are root, else through sudo.
tb_as_root() {
    if [[ $(id -u) -eq 0 ]]; then
        "$@"
    else
        sudo "$@"
    fi
}

# Everything the build, the suite, the demo and the end-to-end harness use.
# libqt6test6 carries the Qt6Test library; its CMake config comes with
# qt6-base-dev on Debian 12. ibus: the input-method test runs a private
# daemon of its own (the program itself never needs it). The package test
# builds a .deb (dpkg-dev works out its library dependencies, cpack needs
# `file`), checks it with lintian and its files with the desktop's own
# validators (desktop-file-utils, appstream, man-db). The density test sets
# Xft.dpi with xrdb (x11-xserver-utils). The accessibility test reads the program's tree over a private
# D-Bus session (dbus, at-spi2-core, python3-dbus). The end-to-end driver
# sends window-manager messages and maps keys through python3-xlib.
# openbox: the end-to-end test of the window's place after a maximised or
# minimised start needs a real window manager. galera-4, rsync and haproxy: the suite's replicated
# MariaDB cluster (scripts/cluster.sh).
tb_packages=(
    cmake ninja-build g++ ccache pkg-config
    qt6-base-dev qt6-base-dev-tools libqt6test6
    unixodbc unixodbc-dev odbc-mariadb libsqliteodbc odbc-postgresql
    mariadb-server mariadb-client postgresql
    galera-4 rsync haproxy
    xvfb xdotool x11-utils x11-xserver-utils imagemagick python3 python3-xlib fonts-dejavu-core openbox
    ibus
    libgtest-dev googletest libbenchmark-dev
    dpkg-dev file lintian desktop-file-utils appstream man-db
    dbus at-spi2-core python3-dbus
)

tb_ensure_packages() {
    local missing=() pkg installed
    # One query for all; unknown packages print nothing (and an error).
    installed=" $(dpkg-query -W -f='${db:Status-Abbrev}${Package} ' "${tb_packages[@]}" 2>/dev/null \
        | grep -o 'ii [^ ]*' | cut -c4- | tr '\n' ' ' || true) "
    for pkg in "${tb_packages[@]}"; do
        if [[ $installed != *" $pkg "* ]]; then
            missing+=("$pkg")
        fi
    done
    if [[ ${#missing[@]} -eq 0 ]]; then
        return 0
    fi
    tb_log "installing: ${missing[*]}"
    # The server package would start a system-wide MariaDB from its
    # maintainer scripts; we run private servers only. A policy-rc.d that
    # answers 101 ("action forbidden") keeps invoke-rc.d and
    # deb-systemd-invoke from starting it. An existing policy is left alone.
    local policy=/usr/sbin/policy-rc.d placed_policy=0
    if [[ ! -e $policy ]]; then
        printf '#!/bin/sh\nexit 101\n' | tb_as_root tee "$policy" >/dev/null
        tb_as_root chmod 755 "$policy"
        placed_policy=1
    fi
    local rc=0
    tb_as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q || rc=$?
    if [[ $rc -eq 0 ]]; then
        tb_as_root env DEBIAN_FRONTEND=noninteractive \
            apt-get install -y -q --no-install-recommends \
            -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold \
            "${missing[@]}" </dev/null || rc=$?
    fi
    if [[ $placed_policy -eq 1 ]]; then
        tb_as_root rm -f "$policy"
    fi
    [[ $rc -eq 0 ]] || tb_die "package installation failed (apt-get exit $rc)"
}

# tb_free_port: prints a TCP port on 127.0.0.1 that nothing listens on now
# (bound for a moment to make sure, released at once).
tb_free_port() {
    tb_free_ports 1
}

# tb_free_ports N: N such ports, all different (held at once while chosen).
tb_free_ports() {
    python3 -c 'import random, socket, sys
# Below the range the system takes the local ports of outgoing connections
# from: a port bound only later (a Galera node binds its state-transfer
# ports only when it rejoins) cannot meanwhile be taken by a client
# connection of its own or of another test.
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
held, tried = [], set()
while len(held) < int(sys.argv[1]):
    s = socket.socket()
    if low - 10000 < 1000 or len(tried) > 5000:
        s.bind(("127.0.0.1", 0))
    else:
        port = random.randrange(10000, low)
        if port in tried:
            s.close()
            continue
        tried.add(port)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            s.close()
            continue
    held.append(s)
print(" ".join(str(s.getsockname()[1]) for s in held))
for s in held:
    s.close()' "$1"
}

# tb_build [--target T] DIR [cmake args...]: configures DIR once (later
# builds re-run CMake by themselves when a CMakeLists changes), then builds
# everything, or only target T and what it needs.
tb_build() {
    local target=()
    if [[ ${1:-} == --target ]]; then
        target=(--target "$2")
        shift 2
    fi
    local dir=$1
    shift
    # Compiler cache keyed by paths relative to the checkout, so another
    # checkout of the same sources reuses the objects.
    export CCACHE_BASEDIR=$tb_root CCACHE_NOHASHDIR=1
    if [[ ! -f $dir/CMakeCache.txt ]]; then
        cmake -S "$tb_root" -B "$dir" -G Ninja "$@" || return
    fi
    cmake --build "$dir" -j2 "${target[@]}"
}

# The server's socket. A Unix socket path may not exceed 107 bytes, and a
# checkout can live deep in the file system; then the socket goes to /tmp
# under a name derived from the data folder, so start and stop agree.
tb_mariadb_socket() {
    local datadir=$1 sock="$1/mysqld.sock"
    if [[ ${#sock} -gt 100 ]]; then
        sock="${TMPDIR:-/tmp}/tb-mariadb-$(printf '%s' "$datadir" | cksum | cut -d' ' -f1).sock"
    fi
    printf '%s\n' "$sock"
}

# tb_mariadb_sql DATADIR [client args...]: the client as root over the
# socket of the server run from DATADIR.
tb_mariadb_sql() {
    local datadir=$1
    shift
    mariadb --no-defaults -uroot --socket="$(tb_mariadb_socket "$datadir")" "$@"
}

tb_mariadb_answers() {
    tb_mariadb_sql "$1" --connect-timeout=2 -N -e 'select 1' >/dev/null 2>&1
}

# The pid in DATADIR's pid file, printed only when that process is alive
# and really is a server on this data folder (pids get reused).
tb_mariadb_pid() {
    local datadir=$1 pid
    pid=$(cat "$datadir/mysqld.pid" 2>/dev/null || true)
    if [[ $pid =~ ^[0-9]+$ ]] && [[ -r /proc/$pid/cmdline ]] \
        && tr '\0' '\n' <"/proc/$pid/cmdline" | grep -qxF -- "--datadir=$datadir"; then
        printf '%s\n' "$pid"
    fi
}

# tb_mariadb_start DATADIR PORT: a private server on 127.0.0.1:PORT and on
# the socket from tb_mariadb_socket, data in DATADIR. Reuses a server that
# already answers there. Root logs in with an empty password.
tb_mariadb_start() {
    local datadir port sock user
    datadir=$(mkdir -p "$1" && cd "$1" && pwd) || tb_die "cannot create $1"
    port=$2
    sock=$(tb_mariadb_socket "$datadir")
    user=$(id -un)

    if tb_mariadb_answers "$datadir"; then
        tb_log "MariaDB already running on $sock"
        return 0
    fi
    if [[ -n $(tb_mariadb_pid "$datadir") ]]; then
        # Alive but not answering: still starting, or stuck shutting down.
        tb_mariadb_stop "$datadir"
    fi
    # Leftovers of a server that was killed would stop the new one starting.
    rm -f "$datadir/mysqld.pid" "$sock" "$sock.lock"

    # A temporary folder of the server's own: a starting server deletes
    # every temporary table it finds in its folder, and with /tmp shared,
    # one starting beside another (the cluster's nodes) broke its set-up.
    local tmp=$datadir.tmp
    mkdir -p "$tmp"
    chown "$user" "$tmp" 2>/dev/null || true
    if [[ ! -d $datadir/mysql ]]; then
        tb_log "creating MariaDB data folder $datadir"
        TMPDIR=$tmp mariadb-install-db --no-defaults --user="$user" \
            --auth-root-authentication-method=normal --skip-test-db \
            --datadir="$datadir" >"$datadir/install.log" 2>&1 \
            || { cat "$datadir/install.log" >&2; tb_die "mariadb-install-db failed"; }
    fi

    tb_log "starting MariaDB on 127.0.0.1:$port ($datadir)"
    # Own session: the server outlives the demo script (which execs the
    # program) and a Ctrl+C in the terminal does not reach it.
    setsid mariadbd --no-defaults --user="$user" --datadir="$datadir" \
        --socket="$sock" --pid-file="$datadir/mysqld.pid" --tmpdir="$tmp" \
        --bind-address=127.0.0.1 --port="$port" \
        --log-error="$datadir/error.log" \
        --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci \
        </dev/null >/dev/null 2>&1 &
    local launcher=$! i
    for ((i = 0; i < 300; i++)); do
        if tb_mariadb_answers "$datadir"; then
            break
        fi
        if ! kill -0 "$launcher" 2>/dev/null && [[ -z $(tb_mariadb_pid "$datadir") ]]; then
            tail -n 20 "$datadir/error.log" >&2 || true
            tb_die "MariaDB exited during start-up (port $port in use?)"
        fi
        sleep 0.1
    done
    if ! tb_mariadb_answers "$datadir"; then
        tail -n 20 "$datadir/error.log" >&2 || true
        tb_die "MariaDB did not answer within 30 s"
    fi
    # The ODBC driver connects over TCP, where the account is matched by
    # host; make sure root is reachable there without a password.
    if ! mariadb --no-defaults -uroot --protocol=TCP -h127.0.0.1 -P"$port" \
        --connect-timeout=5 -N -e 'select 1' >/dev/null 2>&1; then
        tb_die "MariaDB on 127.0.0.1:$port refuses root without a password over TCP"
    fi
}

# tb_mariadb_stop DATADIR: stops the server run from DATADIR, if any.
tb_mariadb_stop() {
    local datadir pid i
    datadir=$(cd "$1" 2>/dev/null && pwd) || return 0
    pid=$(tb_mariadb_pid "$datadir")
    if [[ -z $pid ]]; then
        return 0
    fi
    mariadb-admin --no-defaults -uroot --socket="$(tb_mariadb_socket "$datadir")" \
        --connect-timeout=5 shutdown >/dev/null 2>&1 || kill -TERM "$pid" 2>/dev/null || true
    for ((i = 0; i < 300; i++)); do
        if ! kill -0 "$pid" 2>/dev/null; then
            return 0
        fi
        if ((i == 150)); then
            kill -TERM "$pid" 2>/dev/null || true
        fi
        sleep 0.1
    done
    tb_log "MariaDB (pid $pid) ignored shutdown; killing it"
    kill -KILL "$pid" 2>/dev/null || true
}

# The newest installed PostgreSQL server's programs (initdb, pg_ctl).
tb_pg_bindir() {
    local dir
    dir=$(printf '%s\n' /usr/lib/postgresql/*/bin | grep -v '\*' | sort -V | tail -n 1)
    [[ -n $dir ]] || tb_die "no PostgreSQL server found under /usr/lib/postgresql"
    printf '%s\n' "$dir"
}

# initdb and pg_ctl refuse to run as root; as root they run as the
# postgres account, which then owns the data folder.
tb_pg_as_owner() {
    if [[ $(id -u) -eq 0 ]]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

# The folder for the server's socket: the data folder unless its socket path
# would pass the 107-byte limit (see tb_mariadb_socket).
tb_pg_socket_dir() {
    local datadir=$1
    if [[ $((${#datadir} + 20)) -gt 100 ]]; then
        printf '%s\n' "${TMPDIR:-/tmp}/tb-pg-$(printf '%s' "$datadir" | cksum | cut -d' ' -f1)"
    else
        printf '%s\n' "$datadir"
    fi
}

# tb_pg_sql DATADIR PORT [psql args...]: psql as the superuser postgres
# over the socket of the server run from DATADIR.
tb_pg_sql() {
    local datadir=$1 port=$2
    shift 2
    psql -X -q -v ON_ERROR_STOP=1 -h "$(tb_pg_socket_dir "$datadir")" -p "$port" -U postgres "$@"
}

# tb_pg_start DATADIR PORT: a private PostgreSQL cluster listening on
# 127.0.0.1:PORT only (and on a socket in tb_pg_socket_dir), data in
# DATADIR. The superuser postgres logs in without a password on the socket
# and over TCP; every other role must give its password (scram-sha-256),
# so tests can see that a password arrives as written.
tb_pg_start() {
    local datadir=$1 port=$2 bin sockdir owner=postgres
    bin=$(tb_pg_bindir)
    [[ $(id -u) -eq 0 ]] || owner=$(id -un)
    mkdir -p "$datadir" || tb_die "cannot create $datadir"
    datadir=$(cd "$datadir" && pwd)
    sockdir=$(tb_pg_socket_dir "$datadir")
    mkdir -p "$sockdir"
    # initdb wants an empty folder of its own; the log sits beside it.
    local cluster=$datadir/data
    if [[ ! -f $cluster/PG_VERSION ]]; then
        tb_log "creating PostgreSQL cluster $cluster"
        chown "$owner" "$datadir" "$sockdir"
        tb_pg_as_owner "$bin/initdb" -D "$cluster" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 \
            >"$datadir/initdb.log" 2>&1 \
            || { cat "$datadir/initdb.log" >&2; tb_die "initdb failed"; }
        cat >"$cluster/pg_hba.conf" <<'HBA'
local all all trust
local replication postgres trust
host replication postgres 127.0.0.1/32 trust
host all postgres 127.0.0.1/32 trust
host all all 127.0.0.1/32 scram-sha-256
HBA
        chown "$owner" "$cluster/pg_hba.conf"
    fi
    tb_log "starting PostgreSQL on 127.0.0.1:$port ($cluster)"
    # setsid: like the MariaDB server, out of reach of the terminal's Ctrl+C.
    tb_pg_as_owner setsid "$bin/pg_ctl" -D "$cluster" -l "$datadir/server.log" -w -t 60 \
        -o "-c listen_addresses=127.0.0.1 -p $port -k $sockdir" start </dev/null >/dev/null 2>&1 \
        || { tail -n 20 "$datadir/server.log" >&2 || true; tb_die "PostgreSQL did not start (port $port in use?)"; }
}

# tb_pg_stop DATADIR: stops the cluster run from DATADIR, if any.
tb_pg_stop() {
    local datadir bin
    datadir=$(cd "$1" 2>/dev/null && pwd) || return 0
    [[ -f $datadir/data/postmaster.pid ]] || return 0
    bin=$(tb_pg_bindir)
    tb_pg_as_owner "$bin/pg_ctl" -D "$datadir/data" -m fast -w -t 30 stop >/dev/null 2>&1 || true
}

# Where this machine keeps ODBC drivers, e.g. /usr/lib/x86_64-linux-gnu/odbc.
tb_odbc_driver_dir() {
    local multiarch
    multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
    printf '/usr/lib/%s/odbc\n' "$multiarch"
}

# tb_write_odbc_ini DIR SOCKET PORT DATABASE DSNNAME...: a private
# odbcinst.ini with the MariaDB and SQLite3 drivers and an odbc.ini with one
# MariaDB DSN per name. Use with ODBCSYSINI=DIR ODBCINI=DIR/odbc.ini.
# The DSNs use TCP on loopback, as a user's DSN would; with PORT empty they
# use the socket instead.
tb_write_odbc_ini() {
    local dir=$1 sock=$2 port=$3 database=$4
    shift 4
    local drivers
    drivers=$(tb_odbc_driver_dir)
    # Debian's own odbcinst.ini names bare library files (and for SQLite3
    # one that the package does not ship); full paths leave no doubt.
    local maodbc=$drivers/libmaodbc.so sqlite=$drivers/libsqlite3odbc.so
    [[ -f $maodbc ]] || tb_die "MariaDB ODBC driver not found at $maodbc"
    [[ -f $sqlite ]] || tb_die "SQLite3 ODBC driver not found at $sqlite"
    mkdir -p "$dir" || tb_die "cannot create $dir"
    cat >"$dir/odbcinst.ini" <<EOF
[MariaDB]
Description=MariaDB Connector/ODBC
Driver=$maodbc

[SQLite3]
Description=SQLite3 ODBC driver
Driver=$sqlite
EOF
    local dsn
    {
        for dsn in "$@"; do
            printf '[%s]\n' "$dsn"
            printf 'Description=private MariaDB, database %s\n' "$database"
            printf 'Driver=MariaDB\n'
            if [[ -n $port ]]; then
                printf 'SERVER=127.0.0.1\nPORT=%s\n' "$port"
            else
                printf 'SERVER=localhost\nSOCKET=%s\n' "$sock"
            fi
            printf 'DATABASE=%s\nUSER=root\nPASSWORD=\n\n' "$database"
        done
    } >"$dir/odbc.ini"
}

# tb_add_odbc_pg DIR PORT DATABASE DSN: adds the PostgreSQL Unicode driver
# to DIR/odbcinst.ini and a data source DSN for database DATABASE on
# 127.0.0.1:PORT, as the superuser postgres, to DIR/odbc.ini (both written
# by tb_write_odbc_ini first).
tb_add_odbc_pg() {
    local dir=$1 port=$2 database=$3 dsn=$4 psqlodbc
    psqlodbc=$(tb_odbc_driver_dir)/psqlodbcw.so
    [[ -f $psqlodbc ]] || tb_die "PostgreSQL ODBC driver not found at $psqlodbc"
    if ! grep -qx '\[PostgreSQL\]' "$dir/odbcinst.ini"; then
        printf '\n[PostgreSQL]\nDescription=PostgreSQL ODBC driver (Unicode)\nDriver=%s\n' "$psqlodbc" \
            >>"$dir/odbcinst.ini"
    fi
    printf '[%s]\nDescription=private PostgreSQL, database %s\nDriver=PostgreSQL\n' "$dsn" "$database" >>"$dir/odbc.ini"
    printf 'Servername=127.0.0.1\nPort=%s\nDatabase=%s\nUsername=postgres\nPassword=\n\n' "$port" "$database" \
        >>"$dir/odbc.ini"
}

# tb_add_odbc_pg_hosts DIR DATABASE DSN PORT...: adds a PostgreSQL data
# source that names several servers on 127.0.0.1 in the order given, as a
# client of a primary with standbys does; libpq connects to the first one
# that takes writes. The hosts go in pqopt, with no Servername or Port
# beside them (the driver refuses the pair).
tb_add_odbc_pg_hosts() {
    local dir=$1 database=$2 dsn=$3 hosts ports
    shift 3
    hosts=$(printf '127.0.0.1,%.0s' "$@")
    ports=$(IFS=,; printf '%s' "$*")
    printf '[%s]\nDescription=private PostgreSQL servers, database %s\nDriver=PostgreSQL\n' "$dsn" "$database" \
        >>"$dir/odbc.ini"
    printf 'Database=%s\nUsername=postgres\nPassword=\npqopt=host=%s port=%s target_session_attrs=read-write\n\n' \
        "$database" "${hosts%,}" "$ports" >>"$dir/odbc.ini"
}

# tb_odbc_check DIR DSN [USER]: connects through the driver manager to DSN
# as USER (root by default) with an empty password, and to an SQLite file,
# with the private ini files in DIR.
tb_odbc_check() {
    local dir=$1 dsn=$2 user=${3:-root} out
    if ! out=$(echo 'select 1' | ODBCSYSINI=$dir ODBCINI=$dir/odbc.ini isql -b -v "$dsn" "$user" '' 2>&1); then
        printf '%s\n' "$out" >&2
        tb_die "ODBC data source $dsn does not connect"
    fi
    if ! out=$(echo 'select 1' | ODBCSYSINI=$dir ODBCINI=$dir/odbc.ini \
        isql -b -v -k "Driver=SQLite3;Database=$dir/probe.sqlite" 2>&1); then
        printf '%s\n' "$out" >&2
        tb_die "SQLite3 ODBC driver does not load"
    fi
    rm -f "$dir/probe.sqlite"
}

# tb_xvfb_start: a virtual X display; sets and exports DISPLAY and
# TB_XVFB_PID. The server picks a free display number itself (-displayfd),
# so parallel runs cannot race for one. -noreset: by default the server
# resets when its last client disconnects, and a program connecting during
# that reset is refused ("could not connect to display").
tb_xvfb_start() {
    local numfile i num=""
    numfile=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$numfile" \
        </dev/null >/dev/null 2>&1 &
    TB_XVFB_PID=$!
    for ((i = 0; i < 100; i++)); do
        num=$(tr -dc '0-9' <"$numfile")
        if [[ -n $num ]]; then
            break
        fi
        kill -0 "$TB_XVFB_PID" 2>/dev/null || break
        sleep 0.1
    done
    rm -f "$numfile"
    [[ -n $num ]] || { tb_xvfb_stop; tb_die "Xvfb did not start"; }
    export DISPLAY=":$num" TB_XVFB_PID
    for ((i = 0; i < 100; i++)); do
        if xdpyinfo >/dev/null 2>&1; then
            tb_log "Xvfb on $DISPLAY"
            return 0
        fi
        sleep 0.1
    done
    tb_xvfb_stop
    tb_die "Xvfb on $DISPLAY does not answer"
}

tb_xvfb_stop() {
    local pid=${TB_XVFB_PID:-} i
    if [[ -z $pid ]]; then
        return 0
    fi
    kill -TERM "$pid" 2>/dev/null || true
    for ((i = 0; i < 50; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    TB_XVFB_PID=""
}

# shellcheck source=scripts/cluster.sh
source "$tb_root/scripts/cluster.sh"
