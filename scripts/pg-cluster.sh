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
#       Stops and removes a cluster made by start (DIR is $ZR_TEST_PG_DIR).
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
#   ZR_TEST_PG_DIR                      the cluster's folder
set -euo pipefail

die() { echo "pg-cluster: $*" >&2; exit 1; }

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
# stop: immediate shutdown, as a crash would be; start: bring the server back.
set -eu
as_owner() { if [ "\$(id -u)" -eq 0 ]; then runuser -u postgres -- "\$@"; else "\$@"; fi; }
case "\${1:-}" in
  stop)  as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w -t 30 stop >/dev/null ;;
  start) as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start >/dev/null ;;
  *) echo "usage: \$0 stop|start" >&2; exit 2 ;;
esac
EOF
    chmod 0755 "$ctl"
}

# Sets up and starts a cluster; prints its folder on stdout.
start_cluster() {
    local bin dir port password attempt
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
    for attempt in $(seq 1 20); do
        port=$(( 20000 + (RANDOM % 20000) ))
        port_in_use "$port" && continue
        sed -i "/^port = /d" "$dir/data/postgresql.conf"
        echo "port = $port" >>"$dir/data/postgresql.conf"
        if as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start >/dev/null; then
            break
        fi
        port=""
    done
    [ -n "$port" ] || { cat "$dir/server.log" >&2; rm -rf "$dir"; die "the server did not start"; }
    as_owner "$bin/psql" -h "$dir" -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 -q \
        -c "CREATE ROLE zrtest LOGIN CREATEROLE PASSWORD '$password'" \
        -c "GRANT pg_signal_backend TO zrtest" \
        -c "CREATE DATABASE zrtest OWNER zrtest" >/dev/null \
        || { stop_cluster "$dir"; die "could not create the test role and database"; }
    write_ctl "$dir" "$bin"
    echo "$port" >"$dir/port"
    echo "$dir"
}

stop_cluster() {
    local dir=$1 bin
    [ -d "$dir/data" ] || die "$dir is not a cluster folder"
    bin=$(pg_bindir)
    if [ -f "$dir/data/postmaster.pid" ]; then
        as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w -t 30 stop >/dev/null 2>&1 || true
    fi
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
}

case "${1:-}" in
    run)
        shift
        [ $# -gt 0 ] || die "run needs a command"
        dir=$(start_cluster)
        trap 'stop_cluster "$dir"' EXIT
        trap 'exit 130' INT TERM
        eval "$(print_env "$dir")"
        status=0
        "$@" || status=$?
        exit "$status"
        ;;
    start)
        dir=$(start_cluster)
        print_env "$dir"
        ;;
    stop)
        [ $# -eq 2 ] || die "stop needs the cluster folder"
        stop_cluster "$2"
        ;;
    *)
        sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//' >&2
        exit 2
        ;;
esac
