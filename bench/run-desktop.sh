#!/bin/sh
# Desktop command layer benchmark in one command: builds the dispatcher in Release, writes a
# synthetic 100,000-file workspace and prints the dispatcher's figures beside a plain scan and git,
# and its pull from the test server beside the transfer engine alone.
#   bench/run-desktop.sh [files] [status|pull]     (default 100000 files; status or pull: those
#                                                   figures alone)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-bench}-desktop
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target desktop-bench -j3 >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/tessary-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
"$build/bench/desktop/desktop-bench" "$work" "${1:-100000}" ${2:+"$2"}
