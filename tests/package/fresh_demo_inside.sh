#!/bin/bash
# Run by fresh_machine.sh --demo inside a fresh root: `make demo` from a copy
# of the checkout, in a terminal (a tmux pane), as the README says; then what
# it installed and what it did not.
set -uo pipefail
run() { echo "\$ $*"; "$@" 2>&1; local code=$?; [ "$code" -eq 0 ] || echo "(exit code $code)"; return "$code"; }
fail() { echo "FAILED: $*"; exit 1; }
pane() { tmux capture-pane -p -t demo | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'; }
wait_for() { # seconds text: false at once when make demo ended without it
  for ((i = 0; i < $1 * 5; i++)); do
    local screen
    screen=$(pane)
    grep -qF -- "$2" <<<"$screen" && return 0
    grep -qF "[make demo ended]" <<<"$screen" && return 1
    sleep 0.2
  done
  return 1
}

cd /root/src
for p in make g++ cmake libgtest-dev clang stress-ng; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" && fail "$p is there before make demo"
done
# The one package the README asks for before its commands.
run apt-get update -qq || fail "apt-get update"
run apt-get install -y -qq make || fail "apt-get install make"
echo "\$ make demo JOBS=4    # in a terminal of its own; its output in /tmp/demo.log"
# The pane's output is logged from its first byte: make starts once the pipe is on.
tmux new-session -d -s demo -x 80 -y 25 "until [ -e /tmp/demo.piped ]; do sleep 0.1; done; make demo JOBS=4; echo '[make demo ended]'; sleep 3600"
tmux pipe-pane -t demo 'cat >>/tmp/demo.log'
touch /tmp/demo.piped
# The build takes minutes; the door's screen shows when it runs.
wait_for 1800 "More?" || { tail -30 /tmp/demo.log; fail "the demo's list did not show"; }
echo "--- the demo's screen (the sysop's local screen) at the first page pause:"
pane
tmux send-keys -t demo n Enter
wait_for 60 "Press" || { pane; fail "no press-Enter prompt after n and Enter"; }
tmux send-keys -t demo Enter
wait_for 60 "[make demo ended]" || { pane; fail "the demo did not end"; }
echo "--- after n, Enter and Enter:"
pane | tail -4
grep -q "the door ended with exit code 0" /tmp/demo.log || fail "the demo's door did not end with 0"
run grep '^installing:' /tmp/demo.log
echo "--- not installed by make demo (the test toolchain):"
for p in clang libgtest-dev libgmock-dev libbenchmark-dev faketime stress-ng python3-pyte; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then fail "make demo installed $p"; fi
  echo "$p: not installed"
done
echo
echo "all steps passed"
