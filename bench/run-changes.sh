#!/bin/sh
# Submit and checkout through the executor against the test server, beside the upload engine alone
# and the checkout request sent with curl.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-bench}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench-changes -j4 >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/tessary-bench-XXXXXX")
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT INT TERM
"$build/bench/changes/bench-changes" "$work"
