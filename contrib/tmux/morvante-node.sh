#!/bin/sh
# Runs a node of the door in a detached tmux session, so that the sysop can
# watch the local screen and use the sysop keys. As the user morvante:
#
#   sudo -u morvante morvante-node.sh [nodes] [board directory] [port]
#   sudo -u morvante tmux attach -t morvante-2323        # Ctrl-B d detaches
#   sudo -u morvante tmux kill-session -t morvante-2323  # stops it
#
# The pane serves one telnet caller after another on the port (default 2323;
# tcp:ADDR:0 in place of it picks a free port and writes it to the host log):
# it says while the door waits, shows the door's screen during a call, and
# starts the next door when a call ends. Each door takes the first free node
# of the pool (default 1-4, the nodes of the guest board) and holds it while
# it waits and during the call; the other examples take the pool's other
# nodes, and a pane that finds them all taken says so and tries again. The
# host log goes to /var/log/morvante/tmux-<port>.log. The board (drive C of
# the door, default /var/lib/morvante/guest) is first written as that user
# with:
#   morvante-mkbbs /usr/share/doc/morvante/examples/board/guest-board.txt /var/lib/morvante/guest
set -eu

if [ "${1:-}" = --serve ]; then
  nodes=$2 board=$3 port=$4
  cd "$board/DOORS/MORVANTE"
  while :; do
    printf '\nmorvante, nodes %s: waiting for a telnet caller on port %s (since %s)\n' "$nodes" "$port" "$(date '+%H:%M:%S')"
    code=0
    env DOOR_DRIVE_C="$board" TAVROX='C:\TAVROX' DOOR_COM1="tcp:0.0.0.0:$port" DOOR_CONSOLE=tty \
        DOOR_LOG="/var/log/morvante/tmux-$port.log" morvante --nodes "$nodes" || code=$?
    printf '\nmorvante, nodes %s: the door ended with exit code %s at %s\n' "$nodes" "$code" "$(date '+%H:%M:%S')"
    # A start-up failure (a full pool among them) fails again at once: its
    # message stays a while (the host log has it too) before the next try.
    if [ "$code" -eq 1 ]; then sleep 30; fi
  done
fi

nodes=${1:-1-4}
board=${2:-/var/lib/morvante/guest}
port=${3:-2323}
exec tmux new-session -d -s "morvante-$port" -x 80 -y 25 sh "$(readlink -f "$0")" --serve "$nodes" "$board" "$port"
