#!/usr/bin/env bash
# Installs what is missing, builds the programs the demo runs, sets up the
# controller with the setup commands, and runs it with two virtual boards.
# With a display and no argument: the full demo (run-panel-demo.sh), the
# boards as panels to click and the test module's windows. Otherwise the
# Level-D module on its SDK stand-in, headless (with its windows when asked
# for with `leveld` and a display is there).
#   run-demo.sh leveld             the Level-D demo
#   run-demo.sh simlink [MODULE]   runs a PMDG module (SimlinkNarrowbody by
#                                  default) against velt-simulator instead.
# Everything it writes stays in build/demo/: your own settings are not touched.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [ $# -eq 0 ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$VELT_ROOT/scripts/run-panel-demo.sh"
fi

mode=leveld
module=SdkbridgeClassic
if [ "${1:-}" = leveld ] && [ $# -eq 1 ]; then
  :
elif [ "${1:-}" = simlink ]; then
  mode=simlink
  module=${2:-SimlinkNarrowbody}
  case "$module" in
    SimlinkFourjet) area=PMDG_747QOTSII_Data; first_led=503; sides=3 ;;
    SimlinkWidebody) area=SimlinkWidebody_Data; first_led=377; sides=3 ;;
    SimlinkNarrowbody) area=PMDG_NGX_Data; first_led=377; sides=2 ;;
    SimlinkNarrowbodyPlus) area=PMDG_NG3_Data; first_led=385; sides=2 ;;
    *) echo "run-demo.sh: no such Simlink module: $module" >&2; exit 2 ;;
  esac
elif [ $# -gt 0 ]; then
  echo "usage: run-demo.sh [leveld | simlink [SimlinkFourjet|SimlinkWidebody|SimlinkNarrowbody|SimlinkNarrowbodyPlus]]" >&2
  exit 2
fi

build="$VELT_ROOT/build"
bin="$build/bin"
demo="$build/demo"
log="$build/demo-build.log"

velt_install_packages
if [ "$mode" = simlink ]; then
  targets=(velt-cdu velt-vboard velt-simulator "$module")
else
  targets=(velt-cdu velt-vboard SdkbridgeClassic LVLDSDK)
fi
velt_build_targets "$build" "$log" "${targets[@]}"

rm -rf "$demo"
mkdir -p "$demo/config/Quillmark Limited/VELT-CDU" "$demo/leveld" "$demo/run"
chmod 700 "$demo/run"
export XDG_CONFIG_HOME="$demo/config" XDG_RUNTIME_DIR="$demo/run"
export LVLDSDK_EMULATOR_DIR="$demo/leveld"
boards_dir="$demo/run/velt-cdu/vboards"
# The FMC data block the stand-in hands the module: 1720 bytes, annunciators
# at offsets 736 (LED 1) and 740 (LED 4).
head -c 1720 /dev/zero > "$demo/leveld/data.bin"
touch "$demo/leveld/calls.log"
printf '[Configuration]\nDebug=1\n' > "$demo/config/Quillmark Limited/VELT-CDU/VELT-CDU.INI"

# A helper that has already ended must not turn the demo's exit status into
# a failure: errexit is off here.
cleanup() {
  set +e
  if [ -n "${cdu_pid:-}" ]; then
    kill -TERM "$cdu_pid" 2>/dev/null && wait "$cdu_pid" 2>/dev/null
  fi
  [ -n "${sim_pid:-}" ] && { echo quit >&4; wait "$sim_pid"; } 2>/dev/null
  for pid in ${tail_pid:-} ${lamps_pid:-} ${sim_tail_pid:-}; do
    kill "$pid" 2>/dev/null
  done
  return 0
}
trap cleanup EXIT

# The lit outputs of a board as words, from its state line: "LED 1 on" ...
# A "3302" board drives LEDs 1 to 5 with port 1 pins 0 to 4 and the display
# with pin 7 (low = on); a "331A" board drives LEDs 1 to 10 through its LED
# matrix and the display with port 0 pin 5.
lit_outputs() {  # SERIAL TYPE
  "$bin/velt-vboard" ctl --dir "$boards_dir" state "$1" 2>/dev/null | awk -v type="$2" '
    function bit(value, n) { return int(value / 2 ^ n) % 2 }
    /^\{/ {
      rest = substr($0, index($0, "\"ports\":[") + 9)
      split(substr(rest, 1, index(rest, "]") - 1), port, ",")
      rows = substr($0, index($0, "\"matrix_rows\":") + 14)
      rows = substr(rows, 1, index(rows, ",\"i2c_on\"") - 1)
      gsub(/[^0-9,]/, "", rows)
      split(rows, cell, ",")
      matrix_on = index($0, "\"matrix_on\":true") > 0
      split("1 2 4 3 5 9 10 11 12 13", position, " ")
      words = ""
      if (type == "3302") {
        for (led = 1; led <= 5; led++) if (!bit(port[2], led - 1)) words = words "LED " led " on\n"
        if (!bit(port[2], 7)) words = words "display on\n"
      } else {
        for (led = 1; led <= 10; led++) {
          n = position[led] - 1
          if (matrix_on && bit(cell[(n % 8) * 4 + 1], int(n / 8))) words = words "LED " led " on\n"
        }
        if (!bit(port[1], 5)) words = words "display on\n"
      }
      printf "%s", words
    }'
}

# Prints each output of the boards as it goes on or off.
watch_lamps() {
  declare -A before=()
  while sleep 0.3; do
    for board in 0000082E:3302 00001234:331A; do
      serial=${board%:*}
      now=$(lit_outputs "$serial" "${board#*:}")
      while IFS= read -r word; do
        [ -n "$word" ] && ! grep -qxF "$word" <<< "${before[$serial]:-}" && echo "[board $serial] $word"
      done <<< "$now"
      while IFS= read -r word; do
        [ -n "$word" ] && ! grep -qxF "$word" <<< "$now" && echo "[board $serial] ${word% on} off"
      done <<< "${before[$serial]:-}"
      before[$serial]=$now
    done
  done
}

# Sends the user's lines to the boards, or to the simulator when they start
# with "sim "; ends the boards at "quit" or at the end of input.
forward_input() {
  # Once a helper has ended, a write to its FIFO fails rather than killing
  # this script.
  trap '' PIPE
  quit_sent=0
  while IFS= read -r line; do
    if [ "$mode" = simlink ] && [ "${line#sim }" != "$line" ]; then
      echo "${line#sim }" >&4
      continue
    fi
    echo "$line" >&3
    if [ "$line" = quit ]; then
      quit_sent=1
      break
    fi
  done
  # End of input (Ctrl+D) ends the boards too.
  [ "$quit_sent" = 1 ] || echo quit >&3 2>/dev/null || true
  exec 3>&-
  wait "$vboard_pid" 2>/dev/null || true
}

# A PMDG module against velt-simulator, which plays Prepar3D with the
# aircraft loaded.
simlink_demo() {
  mkfifo "$demo/simulator.in"
  "$bin/velt-simulator" --listen 127.0.0.1:0 < "$demo/simulator.in" > "$demo/simulator.out" 2>&1 &
  sim_pid=$!
  exec 4> "$demo/simulator.in"
  until grep -q "listening on" "$demo/simulator.out" 2>/dev/null; do sleep 0.05; done
  SIMCONNECT_ADDRESS=$(sed -n 's/^velt-simulator: listening on //p' "$demo/simulator.out")
  export SIMCONNECT_ADDRESS
  tail -n +1 -f --pid="$sim_pid" "$demo/simulator.out" | sed -u 's/^/[simulator] /' &
  sim_tail_pid=$!
  right=$((first_led + 1))
  cat <<TEXT

== The demo
velt-vboard plays a "3302" CDU board (0000082E), assigned the left CDU, and a
"331A" one (00001234), assigned the right CDU; velt-cdu drives them
with $module.so, which reaches velt-simulator (playing Prepar3D) over
SimConnect at $SIMCONNECT_ADDRESS. Lamps that go on or off are shown as
[board ...] lines, the simulator's answers as [simulator] lines.

Type control lines for the boards here:
  press 0000082E 13      (the module sends the left CDU's "A" key)
  release 0000082E 13
  press 00001234 13      (the right CDU's "A" key)
  state 00001234, unplug 0000082E, plug 0000082E, help, quit
and for the simulator, after "sim ":
  sim events                        (the client events it received, with names)
  sim data $area $first_led 01     (LED 1 of the left CDU on; 00: off)
  sim data $area $right 01     (LED 1 of the right CDU on)
  sim drop                          (breaks the connection; the module reconnects)
  sim aircraft PATH, sim start, sim help
The annunciator flags are $sides bytes per LED from offset $first_led, LED 1 to 5.
The module's log: $demo/config/Quillmark Limited/VELT-CDU/$module.log

TEXT
  watch_lamps &
  lamps_pid=$!
  start_controller
  forward_input
}

# The boards come first, so the setup commands and the controller find them.
# They read the user's lines through a FIFO and answer on this terminal.
fifo="$demo/vboard.in"
mkfifo "$fifo"
"$bin/velt-vboard" 3302:0000082E 331A:00001234 < "$fifo" &
vboard_pid=$!
exec 3> "$fifo"
for serial in 0000082E 00001234; do
  until [ -e "$boards_dir/$serial.board" ]; do sleep 0.05; done
done

# With a display the controller opens its windows; when it cannot (it says
# why and ends with 1 at once) the demo runs it headless.
start_controller() {
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    "$bin/velt-cdu" &
    cdu_pid=$!
    for _ in $(seq 20); do
      kill -0 "$cdu_pid" 2>/dev/null || break
      sleep 0.05
    done
    if kill -0 "$cdu_pid" 2>/dev/null; then
      return
    fi
    wait "$cdu_pid" 2>/dev/null || true
    echo "== No windows; running velt-cdu --headless"
  fi
  "$bin/velt-cdu" --headless &
  cdu_pid=$!
}

run() {
  echo "\$ velt-cdu $*"
  "$bin/velt-cdu" "$@"
}
echo
echo "== Setting up the controller as on a headless box"
run --list-modules
run --set-module "$module"
run --list-boards
if [ "$mode" = simlink ]; then
  run --assign 0000082E=Left --assign 00001234=Right
  simlink_demo
  exit 0
fi
run --assign 0000082E=Captain --assign 00001234=Captain

cat <<TEXT

== The demo
velt-vboard plays a "3302" CDU board (0000082E) and a "331A" one (00001234);
velt-cdu drives them with the Level-D module (SdkbridgeClassic.so) - with its
main window and tray icon when there is a display, else with --headless -
whose SDK stand-in writes every command it gets to $demo/leveld/calls.log
(shown below as [Level-D SDK] lines, in milliseconds since the module opened
its SDK session). Lamps that go on or off are shown as [board ...] lines.

The keys mentioned here (switch number: the key's label, then the Level-D
command the module sends for it):
  13: A   command 140
  32: 1   command 128
  48: 7   command 134

Type control lines for the boards here:
  press 0000082E 13      (the module sends command 140)
  release 0000082E 13
  state 00001234         (ports, LED matrix, backlight chip of the board)
  unplug 0000082E, plug 0000082E, help, quit
Light annunciator LED 1 from another terminal, as the FMC would (write 0 to
switch it off again; offset 740 is LED 4):
  printf '\\x01' | dd of=$demo/leveld/data.bin bs=1 seek=736 conv=notrunc
The controller's log: $demo/config/Quillmark Limited/VELT-CDU/VELT-CDU.LOG

TEXT

# Each line: CLOCK_MONOTONIC nanoseconds, function, two arguments.
tail -n 0 -f "$demo/leveld/calls.log" | while read -r ns call first second; do
  start=${start:-$ns}
  printf '[Level-D SDK] %6d ms  %s %s %s\n' $(((ns - start) / 1000000)) "$call" "$first" "$second"
done &
tail_pid=$!
watch_lamps &
lamps_pid=$!
start_controller
forward_input
