#!/usr/bin/env bash
# Installs what is needed, builds and starts the demo: the program logged in
# to a demo portal on this machine with synthetic cameras (scripts/demo.sh).
# Without a display it starts a virtual one (Xvfb) first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
build_dir=${VANTREL_BUILD_DIR:-build}
if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=:${VANTREL_XVFB_DISPLAY:-97}
  Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  sleep 1
  # A window manager, so the main window opens maximised as on a desktop.
  openbox >/dev/null 2>&1 &
  wm_pid=$!
  trap 'kill $wm_pid $xvfb_pid 2>/dev/null || true' EXIT
  echo "No display: the program runs on the virtual display $DISPLAY"
fi
VANTREL_BUILD_DIR="$build_dir" bash scripts/demo.sh "$@"
