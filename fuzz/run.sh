#!/usr/bin/env bash
# Runs the document import fuzz target.
#
#   fuzz/run.sh BUILD_DIR [SECONDS] [CORPUS_DIR]
#
# BUILD_DIR is a build configured with clang, ZR_SANITIZE=ON and ZR_FUZZ=ON
# (scripts/test.sh --fuzz makes one: build-sanitize). The seeds are the test
# fixtures and fuzz/seeds; inputs that reach new code go to CORPUS_DIR (by default a
# temporary folder, removed afterwards; give a folder of your own to keep and
# grow a corpus over long runs). A failing input is written to
# BUILD_DIR/fuzz-artifacts/ and the run exits non-zero.
set -euo pipefail

[ $# -ge 1 ] || { sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
seconds=${2:-60}
target="$build/fuzz/zr_fuzz_import"
[ -x "$target" ] || { echo "fuzz/run.sh: no $target (configure with ZR_FUZZ=ON)" >&2; exit 2; }

if [ $# -ge 3 ]; then
    corpus=$3
    mkdir -p "$corpus"
else
    corpus=$(mktemp -d "${TMPDIR:-/tmp}/zr-corpus-XXXXXX")
    trap 'rm -rf "$corpus"' EXIT
fi
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"

"$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -max_len=65536 \
    -dict="$root/fuzz/xml.dict" -artifact_prefix="$artifacts/" -print_final_stats=1 \
    "$corpus" "$root/tests/fixtures" "$root/fuzz/seeds"
