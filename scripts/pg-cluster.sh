#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the server store tests.
#
#   scripts/pg-cluster.sh run COMMAND [ARGS...]
#       Creates a cluster in a temporary folder, starts it on a free loopback
#       port, runs COMMAND with the ZR_TEST_PG_* variables set, then stops and
#       removes the cluster whatever happened. Exits with COMMAND's status.
#   scripts/pg-cluster.sh start
#       Same set-up, but leaves the cluster running and prints the variables
#       as shell assignments:  eval "$(scripts/pg-cluster.sh start)"
#   scripts/pg-cluster.sh stop DIR
#       Stops and removes a cluster made by start (DIR is $ZR_TEST_PG_DIR),
#       its standby with it.
#   scripts/pg-cluster.sh standby DIR
#       Starts a hot standby of the cluster in DIR, once: later calls find it
#       running. Prints its port as a shell assignment.
#
# With ZR_TEST_PG_STANDBY=1, run and start also start the standby at once.
# Otherwise only a test that asks for one ("$ZR_TEST_PG_CTL standby") gets
# it: replaying every other test's writes would cost the whole suite.
#
# Variables given to the tests:
#   ZR_TEST_PG_SERVER, ZR_TEST_PG_PORT  loopback address and port
#   ZR_TEST_PG_DATABASE                 the test database
#   ZR_TEST_PG_USER, ZR_TEST_PG_PASSWORD
#                                       a role that may create roles and end
#                                       their sessions; each test store gets
#                                       its own role and schema
#   ZR_TEST_PG_CTL                      "$ZR_TEST_PG_CTL stop" kills the server
#                                       at once, "... start" brings it back
#                                       ("... standby" starts the standby,
#                                       or finds it, and prints its port)
#   ZR_TEST_PG_DIR                      the cluster's folder
#   ZR_TEST_PG_STANDBY_PORT             the standby's port, when it was
#                                       started with the cluster
#
# The standby streams from the primary through a replication slot, so it
# never falls too far behind to catch up; hot_standby_feedback keeps the
# primary from vacuuming away rows a query on the standby still reads.
set -euo pipefail

die() { echo "pg-cluster: $*" >&2; exit 1; }

# The ctl file calls back into this script for the standby.
script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")

pg_bindir() {
    local dir
    dir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
    [ -n "$dir" ] && [ -x "$dir/initdb" ] || die "no PostgreSQL server found (run scripts/setup-deps.sh)"
    echo "$dir"
}

# initdb and the server refuse to run as root: run them as the postgres user.
as_owner() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

port_in_use() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

write_ctl() {
    local dir=$1 bin=$2 ctl="$1/ctl"
    cat >"$ctl" <<EOF
#!/usr/bin/env bash
# stop: immediate shutdown, as a crash would be; start: bring the server back;
# standby: start the hot standby, or find it running, and print its port.
set -eu
as_owner() { if [ "\$(id -u)" -eq 0 ]; then runuser -u postgres -- "\$@"; else "\$@"; fi; }
case "\${1:-}" in
  stop)  as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w -t 30 stop >/dev/null ;;
  start) as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start >/dev/null ;;
  standby) exec "$script" standby "$dir" ;;
  *) echo "usage: \$0 stop|start|standby" >&2; exit 2 ;;
esac
EOF
    chmod 0755 "$ctl"
}

# Starts the server of a data folder on a free loopback port; prints the port.
start_server() {   # bin data-dir log
    local bin=$1 data=$2 log=$3 port attempt
    for attempt in $(seq 1 20); do
        port=$(( 20000 + (RANDOM % 20000) ))
        port_in_use "$port" && continue
        sed -i "/^port = /d" "$data/postgresql.conf"
        echo "port = $port" >>"$data/postgresql.conf"
        # The server must not inherit the standby's lock (fd 9): it would hold it.
        if as_owner "$bin/pg_ctl" -D "$data" -l "$log" -w -t 60 start >/dev/null 9>&-; then
            echo "$port"
            return 0
        fi
    done
    return 1
}

# Sets up and starts a cluster; prints its folder on stdout.
start_cluster() {
    local bin dir port password
    bin=$(pg_bindir)
    dir=$(mktemp -d "${TMPDIR:-/tmp}/zr-pg-XXXXXX")
    chmod 0755 "$dir"
    mkdir "$dir/data"
    [ "$(id -u)" -ne 0 ] || chown postgres: "$dir" "$dir/data"
    password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
    printf '%s\n' "$password" >"$dir/pwfile"
    [ "$(id -u)" -ne 0 ] || chown postgres: "$dir/pwfile"
    as_owner "$bin/initdb" -D "$dir/data" -U postgres -E UTF8 --no-locale \
        --auth-local=trust --auth-host=scram-sha-256 >"$dir/initdb.log" 2>&1 \
        || { cat "$dir/initdb.log" >&2; rm -rf "$dir"; die "initdb failed"; }
    # Surviving a crash of the machine is worthless for a throwaway cluster.
    # Surviving a crash of the server is not: the fault tests stop it at once
    # and expect every commit back, so commits stay synchronous.
    cat >>"$dir/data/postgresql.conf" <<EOF
listen_addresses = '127.0.0.1'
unix_socket_directories = '$dir'
max_connections = 300
fsync = off
full_page_writes = off
EOF
    port=$(start_server "$bin" "$dir/data" "$dir/server.log") \
        || { cat "$dir/server.log" >&2; rm -rf "$dir"; die "the server did not start"; }
    as_owner "$bin/psql" -h "$dir" -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 -q \
        -c "CREATE ROLE zrtest LOGIN CREATEROLE PASSWORD '$password'" \
        -c "GRANT pg_signal_backend TO zrtest" \
        -c "CREATE DATABASE zrtest OWNER zrtest" >/dev/null \
        || { stop_cluster "$dir"; die "could not create the test role and database"; }
    write_ctl "$dir" "$bin"
    echo "$port" >"$dir/port"
    echo "$dir"
}

# Drops the standby's replication slot on the primary, so that it keeps no
# WAL for a standby that is gone.
drop_standby_slot() {   # bin dir
    as_owner "$1/psql" -h "$2" -p "$(cat "$2/port")" -U postgres -d postgres -q -X \
        -c "Select pg_drop_replication_slot('zr_standby') From pg_replication_slots
            Where slot_name = 'zr_standby'" >/dev/null 2>&1 || true
}

# A base backup of the primary, replayed and kept up by streaming, open for
# reading on its own port. Only one caller at a time makes it; the others
# wait and find it.
start_standby() {   # dir
    local dir=$1 bin port
    [ -f "$dir/port" ] || die "$dir is not a cluster folder"
    bin=$(pg_bindir)
    exec 9>>"$dir/standby.lock"
    flock 9 || die "cannot lock $dir/standby.lock"
    if [ -f "$dir/standby-port" ] && [ -f "$dir/standby/postmaster.pid" ]; then
        cat "$dir/standby-port"
        return 0
    fi
    rm -rf "$dir/standby"
    drop_standby_slot "$bin" "$dir"
    as_owner "$bin/pg_basebackup" -h "$dir" -p "$(cat "$dir/port")" -U postgres \
        -D "$dir/standby" -R -X stream -C -S zr_standby --checkpoint=fast \
        >"$dir/basebackup.log" 2>&1 \
        || { cat "$dir/basebackup.log" >&2; rm -rf "$dir/standby"; drop_standby_slot "$bin" "$dir"
             die "the base backup for the standby failed"; }
    cat >>"$dir/standby/postgresql.conf" <<EOF
hot_standby = on
hot_standby_feedback = on
EOF
    port=$(start_server "$bin" "$dir/standby" "$dir/standby.log") \
        || { cat "$dir/standby.log" >&2; rm -rf "$dir/standby"; drop_standby_slot "$bin" "$dir"
             die "the standby did not start"; }
    echo "$port" >"$dir/standby-port"
    echo "$port"
}

stop_cluster() {
    local dir=$1 bin data
    [ -d "$dir/data" ] || die "$dir is not a cluster folder"
    bin=$(pg_bindir)
    for data in "$dir/standby" "$dir/data"; do
        if [ -f "$data/postmaster.pid" ]; then
            as_owner "$bin/pg_ctl" -D "$data" -m immediate -w -t 30 stop >/dev/null 2>&1 || true
        fi
    done
    rm -rf "$dir"
}

print_env() {
    local dir=$1
    cat <<EOF
export ZR_TEST_PG_SERVER=127.0.0.1
export ZR_TEST_PG_PORT=$(cat "$dir/port")
export ZR_TEST_PG_DATABASE=zrtest
export ZR_TEST_PG_USER=zrtest
export ZR_TEST_PG_PASSWORD=$(cat "$dir/pwfile")
export ZR_TEST_PG_CTL=$dir/ctl
export ZR_TEST_PG_DIR=$dir
EOF
    [ ! -f "$dir/standby-port" ] || echo "export ZR_TEST_PG_STANDBY_PORT=$(cat "$dir/standby-port")"
}

# Starts the standby when ZR_TEST_PG_STANDBY=1 asks for it up front.
standby_if_asked() {   # dir
    [ "${ZR_TEST_PG_STANDBY:-0}" = 1 ] || return 0
    (start_standby "$1") >/dev/null || { stop_cluster "$1"; die "no standby"; }
}

case "${1:-}" in
    run)
        shift
        [ $# -gt 0 ] || die "run needs a command"
        dir=$(start_cluster)
        trap 'stop_cluster "$dir"' EXIT
        trap 'exit 130' INT TERM
        standby_if_asked "$dir"
        eval "$(print_env "$dir")"
        status=0
        "$@" || status=$?
        exit "$status"
        ;;
    start)
        dir=$(start_cluster)
        standby_if_asked "$dir"
        print_env "$dir"
        ;;
    stop)
        [ $# -eq 2 ] || die "stop needs the cluster folder"
        stop_cluster "$2"
        ;;
    standby)
        [ $# -eq 2 ] || die "standby needs the cluster folder"
        port=$(start_standby "$2")
        echo "export ZR_TEST_PG_STANDBY_PORT=$port"
        ;;
    *)
        sed -n '2,39p' "$0" | sed 's/^# \{0,1\}//' >&2
        exit 2
        ;;
esac
