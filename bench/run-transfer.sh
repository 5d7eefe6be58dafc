#!/bin/sh
# Transfer benchmark in one command: builds the client and the test server, serves synthetic trees
# from the test server on loopback and prints our pulls and uploads beside curl (and tar, sha256sum)
# on the same data.
#   bench/run-transfer.sh [small files] [big file MiB] [uploads]   (default 100000 2048 1000)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-bench}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target transfer-bench tessary-testserver-bin -j4 >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/tessary-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
"$build/bench/transfer-bench" "$work" "$build/testserver/tessary-testserver" "${1:-100000}" "${2:-2048}" "${3:-1000}"
