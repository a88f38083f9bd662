#!/usr/bin/env bash
# The main job on a fresh machine: installs what is missing, builds zrmeta in
# build/, and runs it on the example catalogue into ./metadata.db.
# Run it again and the load finds every document already stored; remove
# metadata.db to start over.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake pkg-config unixodbc-dev libsqliteodbc libpugixml-dev
          libcli11-dev nlohmann-json3-dev libcpp-httplib-dev libexpat1-dev libsqlite3-dev)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "demo: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
    sudo=sudo
  fi
  echo "demo: installing ${missing[*]}"
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZR_BUILD_TESTS=OFF -DZR_BUILD_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target zrmeta >/dev/null

zrmeta=build/tools/zrmeta
run() {
  printf '\n$ zrmeta %s\n' "$*"
  "$zrmeta" "$@"
}
run init
run load examples/manifest.json
run list
run find label Bodensee
run find bounds 9.70,47.52,9.74,47.49
run export --source gis-sql01 --dataset gauging_stations -o gauging_stations.xml
