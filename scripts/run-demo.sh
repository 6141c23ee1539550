#!/usr/bin/env bash
# Installs what is missing, builds, and runs the controller from the build
# tree with two virtual boards and the Level-D module on its SDK stand-in.
# Everything it writes stays in build/demo/: your own settings are not touched.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

velt_install_packages
velt_build "$VELT_ROOT/build"

bin="$VELT_ROOT/build/bin"
demo="$VELT_ROOT/build/demo"
rm -rf "$demo"
mkdir -p "$demo/config/Quillmark Limited/VELT-CDU" "$demo/leveld" "$demo/run"
chmod 700 "$demo/run"
export XDG_CONFIG_HOME="$demo/config" XDG_RUNTIME_DIR="$demo/run"
export LVLDSDK_EMULATOR_DIR="$demo/leveld"
# The FMC data block the stand-in hands the module: 1720 bytes, annunciators
# at offsets 736 (LED 1) and 740 (LED 4).
head -c 1720 /dev/zero > "$demo/leveld/data.bin"
touch "$demo/leveld/calls.log"
cat > "$demo/config/Quillmark Limited/VELT-CDU/VELT-CDU.INI" <<INI
[Configuration]
Module=$VELT_ROOT/build/modules/SdkbridgeClassic.so
Debug=1
[Assignments]
0000082E=1
00001234=1
INI

cleanup() {
  [ -n "${cdu_pid:-}" ] && kill -TERM "$cdu_pid" 2>/dev/null && wait "$cdu_pid" 2>/dev/null
  [ -n "${tail_pid:-}" ] && kill "$tail_pid" 2>/dev/null
  true
}
trap cleanup EXIT

cat <<TEXT

== The demo
velt-vboard plays a "3302" CDU board (0000082E) and a "331A" one (00001234);
velt-cdu --headless drives them with the Level-D module (SdkbridgeClassic.so),
whose SDK stand-in writes every command it gets to $demo/leveld/calls.log
(shown below as it grows).

Type control lines for the boards here:
  press 0000082E 13      (EXEC on the Boeing layout: the module sends command 140)
  release 0000082E 13
  state 00001234         (ports, LED matrix, backlight chip of the board)
  unplug 0000082E, plug 0000082E, help, quit
Light an annunciator from another terminal, as the FMC would:
  printf '\\x01' | dd of=$demo/leveld/data.bin bs=1 seek=736 conv=notrunc
  then: build/bin/velt-vboard ctl --dir $demo/run/velt-cdu/vboards state 00001234
The controller's log: $demo/config/Quillmark Limited/VELT-CDU/VELT-CDU.LOG

TEXT

tail -n 0 -f "$demo/leveld/calls.log" | sed -u 's/^/[Level-D SDK] /' &
tail_pid=$!
# The boards come first, so the controller finds them at its start. They
# read the user's lines through a FIFO and answer on this terminal.
fifo="$demo/vboard.in"
mkfifo "$fifo"
"$bin/velt-vboard" 3302:0000082E 331A:00001234 < "$fifo" &
vboard_pid=$!
exec 3> "$fifo"
for serial in 0000082E 00001234; do
  until [ -e "$demo/run/velt-cdu/vboards/$serial.board" ]; do sleep 0.05; done
done
"$bin/velt-cdu" --headless &
cdu_pid=$!
while IFS= read -r line; do
  echo "$line" >&3
  [ "$line" = quit ] && break
done
echo quit >&3 2>/dev/null || true
exec 3>&-
wait "$vboard_pid" 2>/dev/null || true
