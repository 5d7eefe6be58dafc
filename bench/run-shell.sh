#!/bin/sh
# Desktop start-up and asset table figures in one command: a Release build with the desktop
# program, run under a private session bus and a virtual display with software rendering.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR_SHELL:-$here/build-bench-shell}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARY_TESTS=OFF -DTESSARY_BENCH=ON >/dev/null
cmake --build "$build" --target shell-startup-bench -j4 >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/tessary-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
HOME="$work" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" \
TESSARY_CONFIG_DIR="$work/tessary" NO_AT_BRIDGE=1 TESSARY_SOFTWARE_RENDERING=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 \
  dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" "$build/desktop/src/shell/bench/shell-startup-bench"
