#!/bin/sh
# Executor benchmark in one command: status and pull end to end against the test server, beside
# git status and the transfer engine alone.
#   bench/run-executor.sh [files]   (default 100000)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-bench}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench-executor -j4 >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/tessary-bench-XXXXXX")
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT INT TERM
"$build/bench/executor/bench-executor" "$work" "${1:-100000}"
