# shellcheck shell=bash
# Replicated servers for the test suite, sourced by lib.sh: a three-node
# MariaDB Galera cluster with HAProxy in front of it, and a streaming
# standby of a PostgreSQL cluster started by tb_pg_start. Everything runs
# on free loopback ports with its data in a folder of the caller's; each
# start function writes DIR/env, shell assignments of the ports and paths
# that tests and the ODBC set-up need.

tb_galera_nodes=(1 2 3)

# The Galera nodes run as the mysql account: the joiner's rsync daemon
# drops privileges, and as root it would write as "nobody" and fail.
tb_galera_user() {
    if [[ $(id -u) -eq 0 ]]; then
        printf 'mysql\n'
    else
        id -un
    fi
}

# tb_galera_sql DIR N [client args...]: the client as root on node N.
tb_galera_sql() {
    local dir=$1 n=$2
    shift 2
    tb_mariadb_sql "$dir/node$n" "$@"
}

# The pid of node N's server, printed only when it is alive and really
# runs from this node's configuration (pids get reused).
tb_galera_pid() {
    local dir=$1 n=$2 pid
    pid=$(cat "$dir/node$n/mysqld.pid" 2>/dev/null || true)
    if [[ $pid =~ ^[0-9]+$ ]] && [[ -r /proc/$pid/cmdline ]] \
        && tr '\0' '\n' <"/proc/$pid/cmdline" | grep -qxF -- "--defaults-file=$dir/node$n.cnf"; then
        printf '%s\n' "$pid"
    fi
}

# tb_galera_node_stop DIR N: a clean shutdown of node N, if it runs.
tb_galera_node_stop() {
    local dir=$1 n=$2 pid i
    pid=$(tb_galera_pid "$dir" "$n")
    [[ -n $pid ]] || return 0
    kill -TERM "$pid" 2>/dev/null || true
    for ((i = 0; i < 300; i++)); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    tb_log "Galera node $n (pid $pid) ignored shutdown; killing it"
    kill -KILL "$pid" 2>/dev/null || true
}

# Whether node N is a synced member of the primary component: only then
# does it take writes that reach the other nodes.
tb_galera_synced() {
    local state
    state=$(tb_galera_sql "$1" "$2" --connect-timeout=2 -N -e \
        "select variable_value from information_schema.global_status
         where variable_name = 'wsrep_local_state_comment'" 2>/dev/null) || return 1
    [[ $state == Synced ]]
}

# tb_galera_node_start DIR N [--wsrep-new-cluster]: starts node N from its
# configuration (written by tb_galera_start) and waits until it is synced:
# a new node copies the whole state from a member (rsync), a node that was
# killed catches up from a member's write-set cache.
tb_galera_node_start() {
    local dir=$1 n=$2 node launcher i attempt
    shift 2
    node=$dir/node$n
    if [[ -n $(tb_galera_pid "$dir" "$n") ]] && tb_galera_synced "$dir" "$n"; then
        return 0
    fi
    # A joiner whose state transfer fails ends itself ("restart required");
    # on a busy machine that happens now and then (the joiner's rsync daemon
    # gone before it listened), so it is started again, twice at the most.
    for attempt in 1 2 3; do
        rm -f "$node/mysqld.pid" "$(tb_mariadb_socket "$node")"
        # --defaults-file first: the state transfer scripts read the same file.
        setsid mariadbd --defaults-file="$dir/node$n.cnf" "$@" </dev/null >/dev/null 2>&1 &
        launcher=$!
        for ((i = 0; i < 1200; i++)); do
            if tb_galera_synced "$dir" "$n"; then
                return 0
            fi
            if ! kill -0 "$launcher" 2>/dev/null && [[ -z $(tb_galera_pid "$dir" "$n") ]]; then
                break
            fi
            sleep 0.1
        done
        ((i < 1200)) || break
        tb_log "Galera node $n ended before it joined (attempt $attempt)"
    done
    tail -n 30 "$node/error.log" >&2 || true
    tb_die "Galera node $n did not join the cluster (log: $node/error.log)"
}

# tb_galera_start DIR: a fresh three-node cluster with data under DIR and
# HAProxy in front of it, node 1 the server it routes to and the others its
# backups. Root logs in with an empty password on every node; the account
# haproxy (no password) serves the balancer's health check. DIR/env holds
# TB_GALERA_NODE_PORTS (the nodes' SQL ports, comma-separated) and
# TB_GALERA_HAPROXY_PORT.
tb_galera_start() {
    local dir user n
    mkdir -p "$1" || tb_die "cannot create $1"
    dir=$(cd "$1" && pwd)
    user=$(tb_galera_user)
    local -A sqlport gcomm ist sst check
    local address="" p free
    # Four ports a node: SQL, group communication, incremental and full
    # state transfer; one more for HAProxy, and one a node for its health
    # check.
    read -r -a free <<<"$(tb_free_ports 16)"
    [[ ${#free[@]} -eq 16 ]] || tb_die "no free TCP ports on 127.0.0.1"
    for n in "${tb_galera_nodes[@]}"; do
        sqlport[$n]=${free[4 * n - 4]} gcomm[$n]=${free[4 * n - 3]}
        ist[$n]=${free[4 * n - 2]} sst[$n]=${free[4 * n - 1]}
        check[$n]=${free[12 + n]}
        address+=${address:+,}127.0.0.1:${gcomm[$n]}
    done

    for n in "${tb_galera_nodes[@]}"; do
        local node=$dir/node$n
        # Each node's own temporary folder (see tb_mariadb_start).
        mkdir -p "$node" "$node.tmp"
        chown "$user" "$node" "$node.tmp"
        cat >"$dir/node$n.cnf" <<EOF
[mysqld]
user=$user
datadir=$node
socket=$(tb_mariadb_socket "$node")
pid-file=$node/mysqld.pid
tmpdir=$node.tmp
log-error=$node/error.log
bind-address=127.0.0.1
port=${sqlport[$n]}
character-set-server=utf8mb4
collation-server=utf8mb4_unicode_ci
# Small: three servers share a test machine.
innodb_buffer_pool_size=32M
innodb_log_file_size=32M
binlog_format=ROW
default_storage_engine=InnoDB
innodb_autoinc_lock_mode=2
wsrep_on=ON
wsrep_provider=/usr/lib/galera/libgalera_smm.so
wsrep_cluster_name=tbtest
wsrep_node_name=node$n
wsrep_node_address=127.0.0.1
wsrep_cluster_address=gcomm://$address
wsrep_provider_options="gmcast.listen_addr=tcp://127.0.0.1:${gcomm[$n]};ist.recv_addr=127.0.0.1:${ist[$n]};gcache.size=32M"
wsrep_sst_method=rsync
wsrep_sst_receive_address=127.0.0.1:${sst[$n]}
EOF
    done

    tb_log "creating Galera node 1 in $dir"
    TMPDIR=$dir/node1.tmp mariadb-install-db --no-defaults --user="$user" --auth-root-authentication-method=normal \
        --skip-test-db --datadir="$dir/node1" >"$dir/install.log" 2>&1 \
        || { cat "$dir/install.log" >&2; tb_die "mariadb-install-db failed for Galera node 1"; }
    tb_log "starting Galera node 1 on 127.0.0.1:${sqlport[1]}"
    tb_galera_node_start "$dir" 1 --wsrep-new-cluster
    tb_galera_sql "$dir" 1 -e "CREATE USER 'haproxy'@'127.0.0.1';
        CREATE DATABASE tbtest CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci" \
        || tb_die "cannot prepare Galera node 1"
    # Both joiners at once: each copies the state in a few seconds, most of
    # which the transfer scripts spend waiting.
    local joiners=()
    for n in 2 3; do
        tb_log "starting Galera node $n on 127.0.0.1:${sqlport[$n]}"
        tb_galera_node_start "$dir" "$n" &
        joiners+=($!)
    done
    for p in "${joiners[@]}"; do
        wait "$p" || tb_die "Galera cluster did not form"
    done
    local size
    size=$(tb_galera_sql "$dir" 3 -N -e "show status like 'wsrep_cluster_size'" | cut -f2)
    [[ $size == 3 ]] || tb_die "Galera cluster has $size nodes, expected 3"

    # The balancer's health check of each node: a node cut off from the
    # others (no quorum) still takes logins, which is all mysql-check sees.
    for n in "${tb_galera_nodes[@]}"; do
        setsid python3 "$tb_root/scripts/galera-status.py" "${check[$n]}" "${sqlport[$n]}" \
            </dev/null >/dev/null 2>&1 &
        printf '%s\n' "$!" >"$dir/check$n.pid"
    done
    local hport=${free[12]}
    cat >"$dir/haproxy.cfg" <<EOF
global
    maxconn 200

defaults
    mode tcp
    timeout connect 5s
    timeout client 50s
    timeout server 50s

listen galera
    bind 127.0.0.1:$hport
    option httpchk GET /
    http-check expect status 200
    default-server inter 1s fall 2 rise 2 on-marked-down shutdown-sessions
    server node1 127.0.0.1:${sqlport[1]} check port ${check[1]}
    server node2 127.0.0.1:${sqlport[2]} check port ${check[2]} backup
    server node3 127.0.0.1:${sqlport[3]} check port ${check[3]} backup
EOF
    tb_log "starting HAProxy on 127.0.0.1:$hport"
    haproxy -f "$dir/haproxy.cfg" -D -p "$dir/haproxy.pid" </dev/null >"$dir/haproxy.log" 2>&1 \
        || { cat "$dir/haproxy.log" >&2; tb_die "HAProxy did not start"; }
    local i
    for ((i = 0; i < 100; i++)); do
        if mariadb --no-defaults -uroot --protocol=TCP -h127.0.0.1 -P"$hport" \
            --connect-timeout=2 -N -e 'select 1' >/dev/null 2>&1; then
            break
        fi
        sleep 0.1
    done
    ((i < 100)) || tb_die "HAProxy on 127.0.0.1:$hport does not reach the cluster"
    cat >"$dir/env" <<EOF
TB_GALERA_NODE_PORTS=${sqlport[1]},${sqlport[2]},${sqlport[3]}
TB_GALERA_HAPROXY_PORT=$hport
TB_GALERA_CHECK_PORTS=${check[1]},${check[2]},${check[3]}
EOF
}

# tb_galera_stop DIR: stops HAProxy and every node run from DIR.
tb_galera_stop() {
    local dir pid n
    dir=$(cd "$1" 2>/dev/null && pwd) || return 0
    pid=$(cat "$dir/haproxy.pid" 2>/dev/null || true)
    if [[ $pid =~ ^[0-9]+$ ]] && grep -qx haproxy "/proc/$pid/comm" 2>/dev/null; then
        kill -TERM "$pid" 2>/dev/null || true
    fi
    rm -f "$dir/haproxy.pid"
    for n in "${tb_galera_nodes[@]}"; do
        pid=$(cat "$dir/check$n.pid" 2>/dev/null || true)
        if [[ $pid =~ ^[0-9]+$ ]] && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q galera-status.py; then
            kill -TERM "$pid" 2>/dev/null || true
        fi
        rm -f "$dir/check$n.pid"
    done
    # All at once: shutting nodes down one by one makes each of the others
    # wait for the group to settle.
    for n in "${tb_galera_nodes[@]}"; do
        tb_galera_node_stop "$dir" "$n" &
    done
    wait
}

# tb_pg_standby_start PRIMARY-DIR PRIMARY-PORT DIR PORT: a streaming standby
# of the cluster that tb_pg_start runs from PRIMARY-DIR, copied with
# pg_basebackup, on 127.0.0.1:PORT with data in DIR. It refuses writes.
tb_pg_standby_start() {
    local primary=$1 pport=$2 dir=$3 port=$4 bin owner=postgres
    bin=$(tb_pg_bindir)
    [[ $(id -u) -eq 0 ]] || owner=$(id -un)
    mkdir -p "$dir" || tb_die "cannot create $dir"
    dir=$(cd "$dir" && pwd)
    primary=$(cd "$primary" && pwd)
    chown "$owner" "$dir"
    if [[ ! -f $dir/data/PG_VERSION ]]; then
        tb_log "copying PostgreSQL primary to standby $dir/data"
        # -c fast: a checkpoint at once, not the next scheduled one.
        tb_pg_as_owner "$bin/pg_basebackup" -h "$(tb_pg_socket_dir "$primary")" -p "$pport" -U postgres \
            -D "$dir/data" -R -X stream -c fast >"$dir/basebackup.log" 2>&1 \
            || { cat "$dir/basebackup.log" >&2; tb_die "pg_basebackup failed"; }
    fi
    tb_pg_start "$dir" "$port"
}

# tb_add_odbc_mariadb DIR PORT DATABASE DSN: adds a MariaDB data source on
# 127.0.0.1:PORT, as root, to DIR/odbc.ini (written by tb_write_odbc_ini).
tb_add_odbc_mariadb() {
    local dir=$1 port=$2 database=$3 dsn=$4
    printf '[%s]\nDescription=private MariaDB, database %s\nDriver=MariaDB\n' "$dsn" "$database" >>"$dir/odbc.ini"
    printf 'SERVER=127.0.0.1\nPORT=%s\nDATABASE=%s\nUSER=root\nPASSWORD=\n\n' "$port" "$database" >>"$dir/odbc.ini"
}
