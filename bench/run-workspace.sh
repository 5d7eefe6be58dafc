#!/bin/sh
# Workspace benchmark in one command: builds the client, makes synthetic trees in a temporary
# folder and prints our figures beside find, sha256sum, openssl and python3 on the same data.
#   bench/run-workspace.sh [files] [folders]     (default 100000 files in 1000 folders)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-bench}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target workspace-bench -j4 >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/tessary-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
"$build/bench/workspace-bench" "$work" "${1:-100000}" "${2:-1000}"
