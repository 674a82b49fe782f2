#!/usr/bin/env bash
# Installs what is needed, builds and starts the demo: the program logged in
# to a demo portal on this machine with synthetic cameras (scripts/demo.sh).
# Without a display the demo starts a virtual one of its own (Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
VANTREL_BUILD_DIR=${VANTREL_BUILD_DIR:-build} bash scripts/demo.sh "$@"
