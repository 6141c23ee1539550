#!/usr/bin/env bash
# The full demo on a desktop: velt-vboard --gui shows a "3302" CDU board
# (0000082E) and a "331A" one (00001234) as panels to click, and velt-cdu
# runs the test module PanelTester for both, whose test windows light each key
# pressed on a panel and switch the panels' lamps. Needs a display;
# ./scripts/run-demo.sh starts it when there is one.
# Installs what is missing and builds the programs it runs first. Everything
# it writes stays in build/demo/: your own settings are not touched.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run-panel-demo.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set);" \
       "./scripts/run-demo.sh runs the headless demo" >&2
  exit 1
fi

build="$VELT_ROOT/build"
bin="$build/bin"
demo="$build/demo"
log="$build/demo-build.log"

velt_install_packages
targets=(velt-cdu velt-vboard PanelTester)
velt_build_targets "$build" "$log" "${targets[@]}"

rm -rf "$demo"
mkdir -p "$demo/config/Quillmark Limited/VELT-CDU" "$demo/run"
chmod 700 "$demo/run"
export XDG_CONFIG_HOME="$demo/config" XDG_RUNTIME_DIR="$demo/run"
boards_dir="$demo/run/velt-cdu/vboards"
printf '[Configuration]\nDebug=1\n' > "$demo/config/Quillmark Limited/VELT-CDU/VELT-CDU.INI"

# Ends velt-cdu first (it switches the outputs off), then the boards. Ctrl+C
# reaches both programs too: a second stop request would cut velt-cdu's
# shutdown short, so after Ctrl+C each gets a moment to end by itself.
# A program that has already ended must not turn the demo's exit status
# into a failure: errexit is off here.
interrupted=0
ends_by_itself() {  # PID
  local _
  [ "$interrupted" = 1 ] || return 1
  for _ in $(seq 50); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}
cleanup() {
  set +e
  trap '' PIPE
  if [ -n "${cdu_pid:-}" ]; then
    ends_by_itself "$cdu_pid" || kill -TERM "$cdu_pid" 2>/dev/null
    wait "$cdu_pid" 2>/dev/null
  fi
  if [ -n "${vboard_pid:-}" ]; then
    ends_by_itself "$vboard_pid" || { echo quit >&3; } 2>/dev/null
    wait "$vboard_pid" 2>/dev/null
  fi
  return 0
}
trap cleanup EXIT
trap 'interrupted=1; exit 130' INT
trap 'exit 143' TERM

# The boards come first, so the setup commands and the controller find them.
# Their control lines come through a FIFO that this script holds open.
fifo="$demo/vboard.in"
mkfifo "$fifo"
"$bin/velt-vboard" --gui 3302:0000082E 331A:00001234 < "$fifo" &
vboard_pid=$!
exec 3> "$fifo"
for serial in 0000082E 00001234; do
  until [ -e "$boards_dir/$serial.board" ]; do
    if ! kill -0 "$vboard_pid" 2>/dev/null; then
      echo "== velt-vboard --gui ended; see its message above"
      exit 1
    fi
    sleep 0.05
  done
done

run() {
  echo "\$ velt-cdu $*"
  "$bin/velt-cdu" "$@"
}
echo
echo "== Setting up the controller"
run --set-module PanelTester
run --assign "0000082E=CDU 1" --assign "00001234=CDU 2"

if ! kill -0 "$vboard_pid" 2>/dev/null; then
  echo "== velt-vboard --gui ended; see its message above"
  exit 1
fi

cat <<TEXT

== The demo
Two virtual panels ("3302 0000082E - velt-vboard", "331A 00001234 -
velt-vboard") and a test window for each ("Pultrix Test Module - Device 2094
- Type 1" for the "3302", "... Device 4660 - Type 2" for the "331A").
  - Click a key on a virtual panel (or type a letter or digit while the
    panel has the focus): the same key turns green in its test window and
    the counter goes up.
  - Tick "LED 3" (or any LED box, or click a lamp) in a test window: the
    lamp lights on that virtual panel. "LCD" switches the display output,
    "Back Lighting" the keys' light (on the "331A"); "Reset" clears all.
  - Move a panel's "Light" slider: the "331A" test window shows the level.
The boards' outputs from another terminal: $bin/velt-vboard ctl --dir $boards_dir state 00001234
Closing both panels, or Exit in velt-cdu's tray menu (Shutdown in its
window when there is no tray), or Ctrl+C here ends the demo.
The controller's log: $demo/config/Quillmark Limited/VELT-CDU/VELT-CDU.LOG

TEXT
"$bin/velt-cdu" &
cdu_pid=$!
# Whichever ends first, the other follows (cleanup).
wait -n "$vboard_pid" "$cdu_pid" || true
if ! kill -0 "$vboard_pid" 2>/dev/null; then
  echo "== velt-vboard has ended"
else
  echo "== velt-cdu has ended"
fi
