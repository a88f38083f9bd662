#!/usr/bin/env bash
# Builds the benchmark (Release, in build-bench) and runs it. The table goes to
# the terminal, the same figures to bench/results.json.
#
#   scripts/bench.sh [--postgres] [zr_bench options...]
#
#   --postgres   also measure on PostgreSQL (import, export, scale, serve): starts a
#                throwaway cluster on a free loopback port, with the server's
#                default durability settings, and stops and removes it at the end
#   other options go to zr_bench (--sizes, --catalogues, --memory-mb, --only,
#   --json instead of bench/results.json; zr_bench --help lists them)
#
# Build folder: $ZR_BENCH_BUILD_DIR (default build-bench). The serve
# section's SQLite catalogues are kept between runs in $ZR_BENCH_SERVE_CACHE
# (default serve-cache in the build folder); remove it to build them anew.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZR_BENCH_BUILD_DIR:-$root/build-bench}
jobs=${ZR_BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}
export ZR_BENCH_SERVE_CACHE=${ZR_BENCH_SERVE_CACHE-$build/serve-cache}

postgres=0
json=("--json" "$root/bench/results.json")
args=()
for arg in "$@"; do
    case "$arg" in
        --postgres) postgres=1; args+=("$arg") ;;
        --json|--json=*) json=(); args+=("$arg") ;;
        -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) args+=("$arg") ;;
    esac
done

# The tools too: the serve section runs zrmeta serve.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZR_BUILD_TESTS=OFF \
    -DZR_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" -j"$jobs" --target zr_bench >/dev/null

as_owner() {   # initdb and the server refuse to run as root
    if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

cluster=""
stop_cluster() {
    [ -n "$cluster" ] || return 0
    if [ -f "$cluster/data/postmaster.pid" ]; then
        as_owner "$pgbin/pg_ctl" -D "$cluster/data" -m fast -w -t 60 stop >/dev/null 2>&1 || true
    fi
    rm -rf "$cluster"
}

start_cluster() {
    pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
    [ -x "$pgbin/initdb" ] || { echo "bench.sh: no PostgreSQL server installed" >&2; exit 1; }
    cluster=$(mktemp -d "${TMPDIR:-/tmp}/zr-bench-pg-XXXXXX")
    trap stop_cluster EXIT
    trap 'exit 130' INT TERM
    chmod 0755 "$cluster"
    mkdir "$cluster/data"
    [ "$(id -u)" -ne 0 ] || chown postgres: "$cluster" "$cluster/data"
    as_owner "$pgbin/initdb" -D "$cluster/data" -U postgres -E UTF8 --no-locale -A trust \
        >"$cluster/initdb.log" 2>&1 || { cat "$cluster/initdb.log" >&2; exit 1; }
    local port attempt
    for attempt in $(seq 1 20); do
        port=$(( 20000 + (RANDOM % 20000) ))
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && continue
        if as_owner "$pgbin/pg_ctl" -D "$cluster/data" -l "$cluster/server.log" -w -t 60 \
            -o "-p $port -k $cluster -c listen_addresses=127.0.0.1" start >/dev/null; then
            break
        fi
        port=""
    done
    [ -n "$port" ] || { cat "$cluster/server.log" >&2; exit 1; }
    as_owner "$pgbin/createdb" -h "$cluster" -p "$port" -U postgres zrbench
    export ZR_BENCH_PG_SERVER="127.0.0.1:$port" ZR_BENCH_PG_DATABASE=zrbench
    export ZR_BENCH_PG_USER=postgres ZR_BENCH_PG_PASSWORD=""
}

[ "$postgres" -eq 0 ] || start_cluster
"$build/bench/zr_bench" ${json[@]+"${json[@]}"} ${args[@]+"${args[@]}"}
