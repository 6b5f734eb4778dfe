#!/usr/bin/env bash
# make demo: writes the demo board into ./demo-board/ and runs the door for
# node 1 in this terminal, as a local node with the sysop status line shown.
#
# Keys while it runs: Enter answers the prompts; F10 hides and shows the
# status line; Alt-1..Alt-0 pick its second row; F1 or F2 start a line chat
# and F3 the split-screen chat (Esc ends a chat); Alt-Q writes a capture file
# into the board's log directory; PgUp/PgDn give or take five minutes (take
# them all and the door ends with the NOTIME screen); Alt-H ends the door.
# `morvante --help` lists every key.
#
# DEMO_PORT=2323 makes node 1 a remote node on COM1 instead: the door listens
# on 127.0.0.1:2323 and waits for a telnet caller (telnet 127.0.0.1 2323 from
# another terminal) while this terminal shows the sysop's screen.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
ENTRIES=${ENTRIES:-30}
BOARD=$PWD/demo-board

if [ ! -t 1 ]; then
  echo "demo: run this in a terminal (it shows the sysop's local screen)" >&2
  exit 1
fi

# The caller's time starts when mkbbs writes the board (TimeBase = now).
description=$(mktemp)
trap 'rm -f "$description"' EXIT
line_settings=()
edits=(-e "")
if [ -n "${DEMO_PORT:-}" ]; then
  edits+=(-e "s/^ComSpeed = 0$/ComSpeed = 38400/" -e "s/^LocalOnly = 1$/LocalOnly = 0/")
  line_settings=("DOOR_COM1=tcp:127.0.0.1:$DEMO_PORT")
  echo "demo: node 1 waits for a telnet caller on 127.0.0.1:$DEMO_PORT" >&2
fi
sed "${edits[@]}" tools/demo-board.txt >"$description"
rm -rf "$BOARD"
"$BUILD_DIR/mkbbs" "$description" "$BOARD" >/dev/null

# The door reads MORVANTE.INI from its working directory, the board's door
# directory C:\DOORS\MORVANTE.
cd "$BOARD/DOORS/MORVANTE"
set +e
env "${line_settings[@]}" DOOR_DRIVE_C="$BOARD" TAVROX='C:\TAVROX' DOOR_CONSOLE=tty \
  "$OLDPWD/$BUILD_DIR/morvante" 1 "$ENTRIES"
code=$?
set -e
echo
echo "demo: the door ended with exit code $code; the board is in $BOARD"
