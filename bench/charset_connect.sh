#!/usr/bin/env bash
# The time a caller waits at connect, from starting the stock telnet client
# in a UTF-8 tmux pane to the door's final prompt ("Press [Enter] to continue") on it, for a door line
# without a character set option, with ,utf8 and with ,auto: what ,auto adds
# is the time of its questions and of the cursor-position probe.
#
#   bench/charset_connect.sh [RUNS]          (build/ must hold morvante and mkbbs)
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${1:-5}
BUILD_DIR=${BUILD_DIR:-build}
work=$(mktemp -d)
sock="charset-bench-$$"
trap 'tmux -L "$sock" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT

sed -e "s/^TimeBase = .*/TimeBase = $(date +%H:%M:%S)/" -e "s/^ComSpeed = 0$/ComSpeed = 38400/" \
    -e "s/^LocalOnly = 1$/LocalOnly = 0/" tools/demo-board.txt >"$work/board.txt"
"$BUILD_DIR/mkbbs" "$work/board.txt" "$work/board" >/dev/null
door=$PWD/$BUILD_DIR/morvante
tmux -L "$sock" -f /dev/null new-session -d -x 80 -y 25 -s bench "sleep 100000"

now_ms() { date +%s%3N; }

for option in "" ",utf8" ",auto"; do
  times=()
  for ((i = 0; i < RUNS; i++)); do
    port=$((20000 + RANDOM % 20000))
    (cd "$work/board/DOORS/MORVANTE" &&
      exec env DOOR_COM1="tcp:127.0.0.1:$port$option" DOOR_DRIVE_C="$work/board" TAVROX='C:\TAVROX' \
        DOOR_CONSOLE=none "$door" 1 5 >/dev/null 2>&1) &
    pid=$!
    for _ in $(seq 200); do
      [[ "$(ss -ltn 2>/dev/null)" == *"127.0.0.1:$port "* ]] && break
      sleep 0.02
    done
    start=$(now_ms)
    tmux -L "$sock" new-window -d -n caller "telnet 127.0.0.1 $port; sleep 100"
    until [[ "$(tmux -L "$sock" capture-pane -p -t caller 2>/dev/null)" == *"to continue"* ]]; do
      [ $(($(now_ms) - start)) -gt 20000 ] && { echo "no prompt within 20 s" >&2; break; }
    done
    times+=($(($(now_ms) - start)))
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    tmux -L "$sock" kill-window -t caller 2>/dev/null || true
  done
  sorted=($(printf '%s\n' "${times[@]}" | sort -n))
  printf 'DOOR_COM1=tcp:...%-6s median %4d ms  (runs: %s)\n' "$option" "${sorted[$((RUNS / 2))]}" "${times[*]}"
done
