#!/usr/bin/env bash
# Builds the project and runs its tests. With no option: installs what is
# missing, configures, builds and runs the whole suite on the SQLite store,
# once reached natively and once through the SQLite3 ODBC driver.
#
#   --postgres   also run the suite on a throwaway PostgreSQL cluster
#   --sanitize   also build with AddressSanitizer and UndefinedBehaviorSanitizer
#                (clang) and run the suite there (on every store path);
#                any sanitizer report fails the run
#   --fuzz       also build the fuzz target and run it briefly on the project's
#                fixtures, on both SQLite paths (ZR_FUZZ_SECONDS each, 60 by default)
#   --no-setup   skip scripts/setup-deps.sh
#
# Build folders: $ZR_BUILD_DIR (default build) and $ZR_BUILD_DIR-sanitize.
# Exits non-zero when any build, test or fuzz run fails.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZR_BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
sanitize_build="$build-sanitize"
jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${ZR_FUZZ_SECONDS:-60}

postgres=0 sanitize=0 fuzz=0 setup=1
for arg in "$@"; do
    case "$arg" in
        --postgres) postgres=1 ;;
        --sanitize) sanitize=1 ;;
        --fuzz) fuzz=1 ;;
        --no-setup) setup=0 ;;
        -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "test.sh: unknown option $arg" >&2; exit 2 ;;
    esac
done

step() { printf '\n==== %s\n' "$*"; }

# Scratch space for the test stores and documents. The SQLite store commits
# after every row, which costs nothing on tmpfs. World-writable like /tmp:
# some tests run a child as another user.
make_scratch() {
    local parent=${TMPDIR:-/tmp} free
    if [ -d /dev/shm ] && [ -w /dev/shm ]; then
        free=$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')
        [ "${free:-0}" -lt $((4 * 1024 * 1024)) ] || parent=/dev/shm
    fi
    scratch=$(mktemp -d "$parent/zr-test-XXXXXX")
    chmod 1777 "$scratch"
}
scratch=""
trap '[ -z "$scratch" ] || rm -rf "$scratch"' EXIT

# Every stage runs even when an earlier one failed, so that one run shows
# every failure; the run fails at the end if any did. A failed build stops it.
failed=()
stage() {   # name command...
    local name=$1
    shift
    step "$name"
    "$@" || failed+=("$name")
}

suite() {   # build-dir store: the suite on one store path (sqlite, sqlite-odbc, postgres on a throwaway cluster)
    # A run that finds no test fails: it has shown nothing.
    local run=(env ZR_TEST_STORE="$2" ctest --test-dir "$1" -j"$jobs" --timeout 900
               --output-on-failure --no-tests=error)
    if [ "$2" = postgres ]; then
        "$root/scripts/pg-cluster.sh" run "${run[@]}"
    else
        "${run[@]}"
    fi
}

# Sanitizer reports go to files as well as failing the process, so that a
# report from a child process whose status a test ignores still fails the run.
sanitizer_env() {   # report-dir
    export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:log_path=$1/asan"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$1/ubsan"
    export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
}

no_sanitizer_reports() {   # report-dir
    local report found=0
    for report in "$1"/*; do
        [ -f "$report" ] || continue
        found=1
        echo "--- $report"
        cat "$report"
    done
    [ "$found" -eq 0 ]
}

build_in() {   # build-dir cmake-options...
    local dir=$1
    shift
    step "build ($(basename "$dir"))"
    # Whatever the folder was configured with before (the demo leaves build/
    # without tests), the suite and the tools it runs are built.
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DZR_BUILD_TESTS=ON -DZR_BUILD_TOOLS=ON \
        "$@" >/dev/null
    cmake --build "$dir" -j"$jobs"
}

if [ "$setup" -eq 1 ]; then
    step "dependencies"
    "$root/scripts/setup-deps.sh"
fi

make_scratch
export TMPDIR="$scratch"

# SQLite natively, SQLite through ODBC, and with --postgres PostgreSQL.
store_paths=(sqlite sqlite-odbc)
[ "$postgres" -eq 0 ] || store_paths+=(postgres)

build_in "$build"
for store in "${store_paths[@]}"; do
    stage "tests on $store ($(basename "$build"))" suite "$build" "$store"
done

if [ "$sanitize" -eq 1 ] || [ "$fuzz" -eq 1 ]; then
    build_in "$sanitize_build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DZR_SANITIZE=ON -DZR_FUZZ=$([ "$fuzz" -eq 1 ] && echo ON || echo OFF)
    reports="$scratch/sanitizer-reports"
    mkdir -m 1777 "$reports"
    sanitizer_env "$reports"
    if [ "$sanitize" -eq 1 ]; then
        for store in "${store_paths[@]}"; do
            stage "tests on $store ($(basename "$sanitize_build"))" suite "$sanitize_build" "$store"
        done
    fi
    if [ "$fuzz" -eq 1 ]; then
        for store in sqlite sqlite-odbc; do
            stage "fuzz smoke run on $store (${fuzz_seconds}s)" \
                env ZR_TEST_STORE="$store" "$root/fuzz/run.sh" "$sanitize_build" "$fuzz_seconds"
        done
    fi
    stage "sanitizer reports" no_sanitizer_reports "$reports"
fi

if [ ${#failed[@]} -gt 0 ]; then
    step "FAILED: ${failed[*]}"
    exit 1
fi
step "all green"
