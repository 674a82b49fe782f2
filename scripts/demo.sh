#!/usr/bin/env bash
# Starts the program against a demo portal on this machine: synthetic cameras
# streamed by the stream server (test patterns of several sizes, one H.265
# camera, some with sound, a grey archive clip for archive requests), the
# fake portal serving them with motion events for the archive panel's
# timeline, and the client logged in, showing a 2x2 grid.
# The client's settings go to a private folder, so the user's own settings
# are left alone. Quitting the client stops everything.
#
#   bash scripts/demo.sh [extra client arguments]
# Needs a built tree (VANTREL_BUILD_DIR, default build) and a display.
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
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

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

"$bin/vantrel-streamserver" --port 0 "${streams[@]}" >"$work/streamserver.out" 2>"$work/streamserver.err" &
pids+=($!)
first_url=$(wait_line "$work/streamserver.out" '^http://')
stream_base=${first_url%/*}
echo "Stream server: $stream_base"

python3 scripts/demo_scenario.py password "$work" "$bin/scramble.key"
python3 scripts/demo_scenario.py scenario "$work" "$stream_base"
"$bin/fakeportal" --scenario "$work/scenario.json" --port 0 >"$work/portal.out" 2>"$work/portal.err" &
pids+=($!)
portal_port=$(wait_line "$work/portal.out" '^listening on port [0-9]+' | awk '{print $4}')
echo "Demo portal: http://127.0.0.1:$portal_port (login demo)"

python3 scripts/demo_scenario.py settings "$work" "127.0.0.1:$portal_port"
export XDG_CONFIG_HOME="$work/config"
# The client runs in the background so that an interrupt reaches the trap
# at once; the demo ends when the client quits.
"$bin/vantrel" 0 "$@" &
client=$!
pids=("$client" "${pids[@]}")
status=0
wait "$client" || status=$?
exit "$status"
