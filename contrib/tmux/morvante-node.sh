#!/bin/sh
# Runs one node of the door in a detached tmux session, so that the sysop can
# watch the local screen and use the sysop keys: tmux attach -t morvante-1.
# The door waits for one telnet caller on port 2323 (tcp:ADDR:0 picks a free
# port and writes it to the host log).
#
#   morvante-node.sh [node] [board directory] [port]
set -eu
node=${1:-1}
board=${2:-/srv/bbs}
port=${3:-2323}
session=morvante-$node
exec tmux new-session -d -s "$session" -x 80 -y 25 -c "$board/DOORS/MORVANTE" \
  env DOOR_DRIVE_C="$board" TAVROX='C:\TAVROX' DOOR_COM1="tcp:0.0.0.0:$port" DOOR_CONSOLE=tty \
      DOOR_LOG="$board/morvante-host.log" morvante "$node"
