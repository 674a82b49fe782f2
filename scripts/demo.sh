#!/usr/bin/env bash
# Starts the program against a demo portal on this machine: synthetic cameras
# streamed by the stream server (test patterns of several sizes, one H.265
# camera, some with sound, a grey archive clip for archive requests), the
# fake portal serving them with motion events for the archive panel's
# timeline and, every few seconds, an online event (a recognised face with
# its photo, analytics values) for the first cameras, an event source for
# the alarm screen (the archive panel's alarm button: a few motion events on
# every connection, the stream ends and the client asks again 30 s later)
# and one unavailable camera, analytics results over the video of the four
# cameras of the grid (their feed from the stream server, changing every few
# seconds), and the client logged in, showing a 2x2 grid.
# The client's settings go to a private folder, so the user's own settings
# are left alone. Quitting the client stops everything.
#
#   bash scripts/demo.sh [extra client arguments]
# Needs a built tree (VANTREL_BUILD_DIR, default build). Without a display
# (no DISPLAY) it starts a virtual one of its own (Xvfb) and stops it at the
# end.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${VANTREL_BUILD_DIR:-build}
bin="$build_dir/bin"
for program in vantrel vantrel-streamserver fakeportal; do
  if [ ! -x "$bin/$program" ]; then
    echo "missing $bin/$program: build first (bash scripts/build.sh)" >&2
    exit 1
  fi
done
if [ ! -f "$bin/scramble.key" ]; then
  echo "missing $bin/scramble.key: the demo login needs the build's key" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-demo.XXXXXX")
pids=()           # the client and the servers
display_pids=()   # the virtual display and its window manager, stopped last
stop_all() {
  local pid
  for pid in "$@"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "$@"; do
    wait "$pid" 2>/dev/null || true
  done
}
cleanup() {
  stop_all "${pids[@]}"
  stop_all "${display_pids[@]}"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A virtual display of its own: Xvfb picks a free display number and writes
# it to descriptor 3 once it accepts clients, so a display that is already
# taken (by another user or another demo) is never shared.
start_virtual_display() {
  if ! command -v Xvfb >/dev/null 2>&1; then
    echo "No display and no Xvfb: install the packages (bash scripts/install-deps.sh) or run on a desktop" >&2
    exit 1
  fi
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  local xvfb=$! i
  display_pids+=("$xvfb")
  for i in $(seq 1 100); do
    # The number is complete with its line end.
    if [ "$(wc -l <"$work/display")" -ge 1 ] || ! kill -0 "$xvfb" 2>/dev/null; then
      break
    fi
    sleep 0.1
  done
  local number
  number=$(head -n 1 "$work/display")
  if ! [[ "$number" =~ ^[0-9]+$ ]] || ! kill -0 "$xvfb" 2>/dev/null; then
    echo "The virtual display (Xvfb) did not start; its output:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY=":$number"
  # A window manager, so the main window opens maximised as on a desktop.
  if command -v openbox >/dev/null 2>&1; then
    openbox >/dev/null 2>&1 &
    display_pids+=($!)
  fi
  echo "No display: the program runs on the virtual display $DISPLAY"
}
if [ -z "${DISPLAY:-}" ]; then
  start_virtual_display
fi

# Waits (at most 20 s) for a line matching $2 in file $1 and prints it.
wait_line() {
  local i
  for i in $(seq 1 200); do
    if grep -m1 -E "$2" "$1" 2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  echo "timed out waiting for $1" >&2
  return 1
}

echo "Making the demo cameras' media in $work/media ..."
mapfile -t streams < <(python3 scripts/demo_scenario.py media "$work/media")

python3 scripts/demo_scenario.py feed "$work"
"$bin/vantrel-streamserver" --port 0 --feed "$work/feed.json" "${streams[@]}" >"$work/streamserver.out" 2>"$work/streamserver.err" &
pids+=($!)
first_url=$(wait_line "$work/streamserver.out" '^http://')
# Scheme, host and port only: some stream names have folders ("rtsp/...").
stream_base=$(grep -oE '^http://[^/]+' <<<"$first_url")
echo "Stream server: $stream_base"

python3 scripts/demo_scenario.py password "$work" "$bin/scramble.key"
python3 scripts/demo_scenario.py scenario "$work" "$stream_base"
"$bin/fakeportal" --scenario "$work/scenario.json" --port 0 --intercom >"$work/portal.out" 2>"$work/portal.err" &
pids+=($!)
portal_port=$(wait_line "$work/portal.out" '^listening on port [0-9]+' | awk '{print $4}')
echo "Demo portal: http://127.0.0.1:$portal_port (login demo)"
echo "Intercom: camera 'Вход'; play $work/media/door-chime.g711u from the intercom button (what the fake intercom receives: $work/portal.err)"

python3 scripts/demo_scenario.py settings "$work" "127.0.0.1:$portal_port"
export XDG_CONFIG_HOME="$work/config"
# The portal's pages (map, plans, server access) run in QtWebEngine, which
# as root starts only without its sandbox: the demo's own environment only.
if [ "$(id -u)" = 0 ]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
# The client runs in the background so that an interrupt reaches the trap
# at once; the demo ends when the client quits.
"$bin/vantrel" 0 "$@" &
client=$!
pids=("$client" "${pids[@]}")
status=0
wait "$client" || status=$?
exit "$status"
