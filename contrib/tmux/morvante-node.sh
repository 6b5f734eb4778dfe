#!/bin/sh
# Runs one node of the door in a detached tmux session, so that the sysop can
# watch the local screen and use the sysop keys. As the user morvante:
#
#   sudo -u morvante morvante-node.sh [node] [board directory] [port]
#   sudo -u morvante tmux attach -t morvante-1        # Ctrl-B d detaches
#   sudo -u morvante tmux kill-session -t morvante-1  # stops the node
#
# The pane serves one telnet caller after another on the port (default 2323;
# tcp:ADDR:0 in place of it picks a free port and writes it to the host log):
# it says while the door waits, shows the door's screen during a call, and
# starts the next door when a call ends. The host log of node N goes to
# /var/log/morvante/nodeN.log. The board (drive C of the door, default
# /var/lib/morvante/guest) is first written as that user with:
#   morvante-mkbbs /usr/share/doc/morvante/examples/board/guest-board.txt /var/lib/morvante/guest
set -eu

if [ "${1:-}" = --serve ]; then
  node=$2 board=$3 port=$4
  cd "$board/DOORS/MORVANTE"
  while :; do
    printf '\nmorvante node %s: waiting for a telnet caller on port %s (since %s)\n' "$node" "$port" "$(date '+%H:%M:%S')"
    code=0
    env DOOR_DRIVE_C="$board" TAVROX='C:\TAVROX' DOOR_COM1="tcp:0.0.0.0:$port" DOOR_CONSOLE=tty \
        DOOR_LOG="/var/log/morvante/node$node.log" morvante "$node" || code=$?
    printf '\nmorvante node %s: the door ended with exit code %s at %s\n' "$node" "$code" "$(date '+%H:%M:%S')"
    # A start-up failure fails again at once: its message stays a while
    # (the host log has it too) before the next try.
    if [ "$code" -eq 1 ]; then sleep 30; fi
  done
fi

node=${1:-1}
board=${2:-/var/lib/morvante/guest}
port=${3:-2323}
exec tmux new-session -d -s "morvante-$node" -x 80 -y 25 sh "$(readlink -f "$0")" --serve "$node" "$board" "$port"
