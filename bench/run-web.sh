#!/usr/bin/env bash
# The web benchmarks: builds the benchmark page (bench/web, which imports the page's modules from
# desktop/web/src) and times it in Debian's Chromium. A new benchmark file goes into bench/web
# with one import line in bench/web/suites.ts.
#   bash bench/run-web.sh [NAME_FILTER]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
web=$here/desktop/web
if [ ! -d "$web/node_modules" ]; then
  echo "desktop/web/node_modules is missing: run scripts/install-deps" >&2
  exit 1
fi
out=$(mktemp -d "${TMPDIR:-/tmp}/tessary-web-bench.XXXXXX")
trap 'rm -rf "$out"' EXIT
"$web/node_modules/.bin/vite" build "$here/bench/web" --config "$web/vite.config.ts" \
  --outDir "$out" --emptyOutDir --logLevel warn
node "$here/bench/web/run.mjs" "$out" "${1:-}"
