#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, fuzz and
# run its server store suite. Safe to run again: when everything is present it
# changes nothing and needs no network.
set -euo pipefail

PACKAGES=(
    # build
    build-essential cmake pkg-config
    # the host layer's libraries
    unixodbc-dev odbcinst libpugixml-dev
    # tests, tools and the benchmark
    googletest libgtest-dev libcli11-dev nlohmann-json3-dev
    # the strict, namespace-aware parser the tests check exports with (also
    # zrmeta serve's request parser)
    libexpat1-dev
    # zrmeta serve (HTTP) and its client tests
    libcpp-httplib-dev python3 python3-owslib chromium
    # the server's answers validated against the official XML and JSON schemas
    libxml2-utils python3-jsonschema python3-yaml
    # a font for the browser test's screenshot (chromium only recommends one)
    fonts-dejavu-core
    # the catalogue clients the server is tested with: QGIS's MetaSearch
    # (headless) and GDAL's CSW driver
    qgis python3-qgis gdal-bin
    # the stores: SQLite through its ODBC driver, PostgreSQL through its own
    sqlite3 libsqlite3-dev libsqliteodbc
    postgresql odbc-postgresql
    # sanitizers and the fuzzer
    clang libclang-rt-14-dev
)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        echo "setup-deps: needs root or sudo to run: $*" >&2
        exit 1
    fi
}

missing_packages() {
    local package
    for package in "${PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            echo "$package"
        fi
    done
}

# The drivers register themselves when installed; a machine where that step
# was lost gets them registered from the packages' own templates.
register_driver() {
    local name=$1 template=$2
    if ! odbcinst -q -d -n "$name" >/dev/null 2>&1; then
        [ -f "$template" ] || { echo "setup-deps: no template $template for driver $name" >&2; exit 1; }
        as_root odbcinst -i -d -f "$template" >/dev/null
    fi
    odbcinst -q -d -n "$name" >/dev/null 2>&1 || { echo "setup-deps: ODBC driver \"$name\" is not registered" >&2; exit 1; }
}

mapfile -t missing < <(missing_packages)
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup-deps: installing ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

register_driver "SQLite3" /usr/share/sqliteodbc/unixodbc.ini
register_driver "PostgreSQL Unicode" /usr/share/psqlodbc/odbcinst.ini.template
