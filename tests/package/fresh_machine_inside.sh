#!/bin/bash
# Run by fresh_machine.sh inside the fresh root (chroot, own network): every
# command is shown with "$ " before its output; a step that does not do what
# it should ends the run with "FAILED: ...".
set -uo pipefail
examples=/usr/share/doc/morvante/examples

run() { echo "\$ $*"; "$@" 2>&1; local code=$?; [ "$code" -eq 0 ] || echo "(exit code $code)"; return "$code"; }
fail() { echo "FAILED: $*"; exit 1; }
step() { echo; echo "=== $*"; }

# Waits up to the seconds given for the command's output to hold the text.
wait_for() { # seconds text command...
  local limit=$(($1 * 5)) text=$2
  shift 2
  for ((i = 0; i < limit; i++)); do
    "$@" 2>/dev/null | grep -qF -- "$text" && return 0
    sleep 0.2
  done
  return 1
}
listening() { # port: someone listens on it (any address)
  awk -v p="$(printf ':%04X' "$1")" '$4 == "0A" && substr($2, length($2) - 4) == p {found = 1} END {exit !found}' /proc/net/tcp /proc/net/tcp6
}
wait_listening() { for ((i = 0; i < 150; i++)); do listening "$1" && return 0; sleep 0.2; done; return 1; }
pane() { tmux capture-pane -p -t "$1" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'; }
node_pane() { runuser -u morvante -- tmux capture-pane -p -t morvante-2323 | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'; }

# A telnet caller in a terminal of its own (a tmux pane of root's server):
# call_start waits for the door's last prompt and shows the screen;
# call_end presses Enter, waits for the door to hang up and shows the
# screen again. call does both.
call_start() { # name port
  local s=$1
  echo "\$ telnet 127.0.0.1 $2    # the caller $s, in a terminal of its own"
  tmux new-session -d -s "$s" -x 80 -y 25 "telnet 127.0.0.1 $2; echo '[telnet ended]'; sleep 3600"
  wait_for 30 "Press [Enter]" tmux capture-pane -p -t "$s" || { pane "$s"; fail "$s: no list and prompt within 30 s"; }
  echo "--- the screen of $s at the prompt:"
  pane "$s"
}
call_end() { # name
  local s=$1
  tmux send-keys -t "$s" Enter
  wait_for 30 "[telnet ended]" tmux capture-pane -p -t "$s" || { pane "$s"; fail "$s: the door did not hang up"; }
  echo "--- the screen of $s after Enter (the door hangs up):"
  pane "$s" | tail -4
  tmux kill-session -t "$s"
}
call() { # name port [command that shows the node's side during the call]
  call_start "$1" "$2"
  if [ -n "${3:-}" ]; then
    # The sysop's screen shows what the caller got once the door has drawn it.
    wait_for 10 "to continue" "$3" || true
    echo "--- the node's pane during the call:"
    $3
  fi
  call_end "$1"
}
# The pool at work: the log says the node and guest of each caller.
expect_nodes() { # log node...
  local log=$1
  shift
  for n in "$@"; do
    grep -q "node $n: start: .*caller Guest $n," "$log" || fail "no caller Guest $n on node $n in $log"
  done
}

step "the machine"
run cat /etc/debian_version
run dpkg-query -W -f='${Package}\n' openbsd-inetd tmux telnet systemd
getent passwd morvante && fail "a user morvante before the package"

step "dpkg -i the package (its dependencies are in the minimal system)"
run dpkg -i /root/morvante.deb || { run apt-get -f install -y || fail "dependencies"; }
run dpkg-deb -f /root/morvante.deb Depends Homepage
dpkg-deb -f /root/morvante.deb Homepage | grep -q . && fail "a Homepage field"
run getent passwd morvante || fail "no user morvante"
run getent group morvante || fail "no group morvante"
run ls -ld /var/lib/morvante /var/log/morvante /etc/morvante/board.txt /etc/logrotate.d/morvante
[ "$(stat -c %U:%G:%a /var/lib/morvante)" = morvante:morvante:750 ] || fail "owner or mode of /var/lib/morvante"
[ "$(stat -c %U:%G:%a /var/log/morvante)" = morvante:adm:2750 ] || fail "owner or mode of /var/log/morvante"
run dpkg-query -W -f='${Conffiles}\n' morvante
for f in /etc/morvante/board.txt /etc/logrotate.d/morvante; do
  dpkg-query -W -f='${Conffiles}\n' morvante | grep -q " $f " || fail "$f is not a conffile"
done
uid=$(id -u morvante)

step "dpkg -i again: the user is kept, not made twice"
run dpkg -i /root/morvante.deb || fail "the second install"
[ "$(id -u morvante)" = "$uid" ] && [ "$(getent passwd | grep -c '^morvante:')" = 1 ] || fail "the user changed"
echo "user morvante: uid $(id -u morvante) both times"

step "the programs, the sample board description and the guest board, as the user morvante"
run morvante --version
run morvante-watch --version
run morvante-mkbbs --help
run runuser -u morvante -- morvante-mkbbs /etc/morvante/board.txt /tmp/board-check || fail "the sample board description is refused"
run runuser -u morvante -- morvante-mkbbs $examples/board/guest-board.txt /var/lib/morvante/guest || fail "the guest board"
run ls /usr/share/man/man1/morvante.1.gz /usr/share/man/man1/morvante-watch.1.gz /usr/share/man/man1/morvante-mkbbs.1.gz ||
  fail "a man page is missing"

step "inetd: the example's line in /etc/inetd.conf, inetd started, a telnet caller"
grep -v '^#' $examples/inetd/morvante.inetd | grep . >>/etc/inetd.conf
run tail -1 /etc/inetd.conf
/usr/sbin/inetd -d /etc/inetd.conf >/tmp/inetd.out 2>&1 &
inetd=$!
echo "\$ /usr/sbin/inetd -d /etc/inetd.conf &    # pid $inetd"
wait_listening 2323 || { cat /tmp/inetd.out; fail "inetd does not listen on 2323"; }
echo "--- two callers at once: each gets a node of the pool and its guest"
call_start inetd-caller-1 2323
call_start inetd-caller-2 2323
call_end inetd-caller-1
call_end inetd-caller-2
wait_for 10 "end: exit code" cat /var/log/morvante/host.log || fail "no end line in the host log"
for ((i = 0; i < 50; i++)); do [ "$(grep -c 'end: exit code 0' /var/log/morvante/host.log)" = 2 ] && break; sleep 0.2; done
run ls -l /var/log/morvante
run cat /var/log/morvante/host.log
[ "$(grep -c 'end: exit code 0' /var/log/morvante/host.log)" = 2 ] || fail "the inetd doors did not both end normally"
expect_nodes /var/log/morvante/host.log 1 2
kill "$inetd"; wait "$inetd" 2>/dev/null
echo "(inetd, pid $inetd, stopped)"

step "systemd: the units verified, the service's ExecStart run as the unit runs it, the socket on fd 3"
cp $examples/systemd/morvante.socket $examples/systemd/morvante@.service /etc/systemd/system/
run systemd-analyze verify /etc/systemd/system/morvante.socket /etc/systemd/system/morvante@.service ||
  fail "systemd-analyze verify"
# What systemd does for morvante@.service: the accepted connection on fd 3,
# User= and Group= morvante, WorkingDirectory=, Environment=, standard input
# /dev/null, standard error a journal stream (JOURNAL_STREAM names it; here
# a file, since no journal runs in a chroot).
unit=/etc/systemd/system/morvante@.service
workdir=$(sed -n 's/^WorkingDirectory=//p' $unit)
mapfile -t envs < <(sed -n 's/^Environment=//p' $unit | sed 's/\\\\/\\/g')
execstart=$(sed -n 's/^ExecStart=//p' $unit)
: >/tmp/journal.txt
journal=$(stat -c '%d:%i' /tmp/journal.txt)
activate_args=(-l 2323 -a)
for e in "${envs[@]}"; do activate_args+=(-E "$e"); done
echo "\$ systemd-socket-activate ${activate_args[*]} -E JOURNAL_STREAM=$journal sh -c 'exec \"\$@\" </dev/null 2>>/tmp/journal.txt' sh setpriv --reuid=morvante --regid=morvante --init-groups env -C $workdir $execstart 2>/tmp/activate.log &"
systemd-socket-activate "${activate_args[@]}" -E JOURNAL_STREAM="$journal" \
  sh -c 'exec "$@" </dev/null 2>>/tmp/journal.txt' sh \
  setpriv --reuid=morvante --regid=morvante --init-groups env -C "$workdir" $execstart 2>/tmp/activate.log &
activator=$!
wait_listening 2323 || fail "systemd-socket-activate does not listen"
call systemd-caller 2323
wait_for 10 "end: exit code" cat /tmp/journal.txt || fail "no end line in the journal stream"
echo "--- what the journal receives (it adds the time and the program itself):"
run cat /tmp/journal.txt
run cat /tmp/activate.log
grep -q "^node 1: end: exit code 0" /tmp/journal.txt || fail "the service's door did not end normally, or stamped its lines"
expect_nodes /tmp/journal.txt 1
kill "$activator"; wait "$activator" 2>/dev/null
echo "(systemd-socket-activate, pid $activator, stopped)"

step "tmux: the example run by the user morvante, two callers one after the other"
run runuser -u morvante -- $examples/tmux/morvante-node.sh || fail "morvante-node.sh"
# The script says in the pane that it starts a door; the door's own screen
# then shows the node waiting, and where.
tmux_log=/var/log/morvante/tmux-2323.log
ended() { [ "$(grep -c 'end: exit code 0' $tmux_log 2>/dev/null)" -ge "$1" ]; }
wait_ended() { for ((i = 0; i < 100; i++)); do ended "$1" && return 0; sleep 0.2; done; return 1; }
wait_for 20 "waits for a caller" node_pane || { node_pane; fail "the pane does not show the node waiting"; }
wait_listening 2323 || fail "the node does not listen on 2323"
echo "--- the node's pane while it waits:"
node_pane
call tmux-caller-1 2323 node_pane
wait_ended 1 || { node_pane; fail "the first call did not end normally"; }
wait_for 20 "waits for a caller" node_pane || { node_pane; fail "the pane does not show the next door waiting"; }
wait_listening 2323 || { node_pane; fail "no door waits for the next caller"; }
echo "--- the node's pane after the first call, waiting again:"
node_pane
call tmux-caller-2 2323
wait_ended 2 || { node_pane; fail "the second call did not end normally"; }
wait_for 20 "waits for a caller" node_pane || fail "the pane after the second call"
echo "--- the node's pane after the second call:"
node_pane
run cat /var/log/morvante/tmux-2323.log
[ "$(grep -c 'end: exit code 0' /var/log/morvante/tmux-2323.log)" = 2 ] || fail "two calls did not both end normally"
expect_nodes /var/log/morvante/tmux-2323.log 1
run runuser -u morvante -- tmux kill-session -t morvante-2323
# The purge takes the user only once nothing runs as it.
user_runs() { for d in /proc/[0-9]*; do [ "$(stat -c %u "$d" 2>/dev/null)" = "$uid" ] && return 0; done; return 1; }
for ((i = 0; i < 50; i++)); do user_runs || break; sleep 0.2; done

step "a board of today's launch as the user morvante, with the sample board description"
if morvante --help | grep -q -- '--dropfile'; then
  # The board accepts the caller (here systemd-socket-activate, the socket
  # on fd 3), writes DOOR32.SYS naming that socket and starts the door with
  # its path; the node's record comes from /etc/morvante/board.txt, the
  # callers list is the door's own in /var/lib/morvante.
  cat >/tmp/board-launch.sh <<'LAUNCH'
#!/bin/sh
set -eu
drop=$(mktemp /tmp/door32.XXXXXX)
printf '2\r\n3\r\n38400\r\nMy Board\r\n7\r\nBea Caller\r\nBea\r\n20\r\n60\r\n1\r\n1\r\n' >"$drop"
code=0
morvante --dropfile "$drop" || code=$?
rm -f "$drop"
exit "$code"
LAUNCH
  chmod 755 /tmp/board-launch.sh
  run cat /tmp/board-launch.sh
  echo "\$ systemd-socket-activate -l 2323 -a -E DOOR_CONSOLE=none setpriv --reuid=morvante --regid=morvante --init-groups /tmp/board-launch.sh 2>/tmp/board.log &"
  systemd-socket-activate -l 2323 -a -E DOOR_CONSOLE=none \
    setpriv --reuid=morvante --regid=morvante --init-groups /tmp/board-launch.sh 2>/tmp/board.log &
  board=$!
  wait_listening 2323 || fail "the board does not listen"
  call board-caller 2323
  wait_for 10 "end: exit code" cat /tmp/board.log || fail "no end line from the drop-file door"
  run cat /tmp/board.log
  grep -q "end: exit code 0" /tmp/board.log || fail "the drop-file door did not end normally"
  run ls -l /var/lib/morvante
  grep -aq "Bea" /var/lib/morvante/LASTCALL.DAT || fail "the caller is not in the door's callers list"
  [ "$(stat -c %U /var/lib/morvante/LASTCALL.DAT)" = morvante ] || fail "the callers list is not the user's"
  kill "$board"; wait "$board" 2>/dev/null
  echo "(the board, pid $board, stopped)"
else
  echo "skipped: this door has no --dropfile"
fi

step "dpkg -r: the user and the directories stay"
run dpkg -r morvante || fail "dpkg -r"
run getent passwd morvante || fail "dpkg -r took the user"
run ls -ld /var/lib/morvante /var/log/morvante || fail "dpkg -r took the directories"

step "dpkg --purge: the user, the group, the directories and the conffile are gone"
run dpkg --purge morvante || fail "dpkg --purge"
run getent passwd morvante && fail "the user is still there"
run getent group morvante && fail "the group is still there"
run ls -ld /var/lib/morvante /var/log/morvante /etc/morvante /etc/logrotate.d/morvante && fail "a directory or conffile is still there"
echo
echo "all steps passed"
