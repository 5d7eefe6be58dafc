#!/usr/bin/env bash
# The status computation and its web UI bridge beside the plain scan.
set -euo pipefail
"${BUILD_DIR:?}/bench/status/bench-status"
