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
# daemon of its own (the program itself never needs it).
# openbox: the end-to-end test of the window's place after a maximised
# or minimised start needs a real window manager.
tb_packages=(
    cmake ninja-build g++ ccache pkg-config
    qt6-base-dev qt6-base-dev-tools libqt6test6
    unixodbc unixodbc-dev odbc-mariadb libsqliteodbc
    mariadb-server mariadb-client
    xvfb xdotool x11-utils imagemagick python3 fonts-dejavu-core openbox
    ibus
    libgtest-dev googletest libbenchmark-dev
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
# (the kernel's choice for an ephemeral bind, released at once).
tb_free_port() {
    python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()'
}

# tb_build DIR [cmake args...]: configures DIR once (later builds re-run
# CMake by themselves when a CMakeLists changes), then builds it.
tb_build() {
    local dir=$1
    shift
    # Compiler cache keyed by paths relative to the checkout, so another
    # checkout of the same sources reuses the objects.
    export CCACHE_BASEDIR=$tb_root CCACHE_NOHASHDIR=1
    if [[ ! -f $dir/CMakeCache.txt ]]; then
        cmake -S "$tb_root" -B "$dir" -G Ninja "$@" || return
    fi
    cmake --build "$dir" -j2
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

    if [[ ! -d $datadir/mysql ]]; then
        tb_log "creating MariaDB data folder $datadir"
        mariadb-install-db --no-defaults --user="$user" \
            --auth-root-authentication-method=normal --skip-test-db \
            --datadir="$datadir" >"$datadir/install.log" 2>&1 \
            || { cat "$datadir/install.log" >&2; tb_die "mariadb-install-db failed"; }
    fi

    tb_log "starting MariaDB on 127.0.0.1:$port ($datadir)"
    # Own session: the server outlives the demo script (which execs the
    # program) and a Ctrl+C in the terminal does not reach it.
    setsid mariadbd --no-defaults --user="$user" --datadir="$datadir" \
        --socket="$sock" --pid-file="$datadir/mysqld.pid" \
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

# tb_odbc_check DIR DSN: connects through the driver manager to DSN and to
# an SQLite file, with the private ini files in DIR.
tb_odbc_check() {
    local dir=$1 dsn=$2 out
    if ! out=$(echo 'select 1' | ODBCSYSINI=$dir ODBCINI=$dir/odbc.ini isql -b -v "$dsn" root '' 2>&1); then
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
