#!/usr/bin/env bash
# Runs one fuzz target for a bounded time on the given seed folders.
#   run-fuzzer.sh FUZZER WORK_DIR SECONDS SEED_DIR...
# A crash leaves its input in WORK_DIR/artifacts; turn it into a named case
# of that parser's tests.
set -euo pipefail
fuzzer=$1 work=$2 seconds=$3
shift 3
mkdir -p "$work/corpus" "$work/artifacts"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=262144 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" "$@"
