#!/usr/bin/env bash
# Runs the whole suite N times from a fresh clone of this checkout's HEAD,
# with the machine loaded beside it, and prints the tests that failed in any
# run. What is not committed is not in the clone.
#
#   tests/stress.sh [--cores LIST] [--jobs N] [--load stress-ng|build|none] [--keep] N
#
#   --cores LIST  the suite and the load run under taskset -c LIST (e.g. 0,1
#                 for a two-core machine); the build before them does not
#   --jobs N      ctest -j and the build's -j (default: the cores there are)
#   --load KIND   stress-ng (default when installed): one CPU hog a core;
#                 build: a clean build of the same tree in a loop, -j cores
#   --keep        keep the clone and the logs (they are kept anyway when a
#                 run failed)
set -euo pipefail
# Job control: each background job (the load, a run) is a process group of
# its own, which is stopped as a whole.
set -m

# All of it is one function, read whole before it runs: a checkout that
# changes under a run (a rebase, an edit) does not change the running script.
main() {
usage() { sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }

cores="" jobs="" load="" keep=0 runs=""
while [ $# -gt 0 ]; do
  case "$1" in
    --cores) cores="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --load) load="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) usage ;;
    *) [ -z "$runs" ] || usage; runs="$1"; shift ;;
  esac
done
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || usage

# The cores the suite gets: those of the list, or all of them.
if [ -n "$cores" ]; then
  ncores=$(taskset -c "$cores" nproc)
  pin=(taskset -c "$cores")
else
  ncores=$(nproc)
  pin=()
fi
jobs=${jobs:-$ncores}
if [ -z "$load" ]; then
  if command -v stress-ng >/dev/null; then load=stress-ng; else load=build; fi
fi
case "$load" in stress-ng|build|none) ;; *) usage ;; esac

repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
head=$(git -C "$repo" rev-parse HEAD)
work=$(mktemp -d "${TMPDIR:-/tmp}/morvante-stress-XXXXXX")
# The SSH test's session runs the built door as an account of its own, which
# must reach it: mktemp makes the directory for its owner alone.
chmod 755 "$work"
logs="$work/logs"
mkdir -p "$logs"

load_pid="" run_pid=""
stop_load() {
  if [ -n "$load_pid" ]; then
    kill -TERM -- "-$load_pid" 2>/dev/null || true
    wait "$load_pid" 2>/dev/null || true
    load_pid=""
  fi
}
# Interrupted: the run in progress ends too, not only the load.
stop_all() {
  if [ -n "$run_pid" ]; then kill -TERM -- "-$run_pid" 2>/dev/null || true; wait "$run_pid" 2>/dev/null || true; fi
  stop_load
}
trap stop_all EXIT
trap 'exit 130' INT TERM

echo "stress: $runs runs of $(git -C "$repo" log -1 --format='%h %s' "$head")"
echo "stress: in $work; cores ${cores:-all ($ncores)}, ctest -j $jobs, load $load"
if ! git -C "$repo" diff --quiet HEAD 2>/dev/null; then
  echo "stress: note: the checkout has changes that are not committed; the clone has HEAD only"
fi

git clone -q "$repo" "$work/src"
git -C "$work/src" checkout -q --detach "$head"
start=$(date +%s)
if ! { cmake -S "$work/src" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
       cmake --build "$work/build" -j "$jobs"; } >"$logs/build.log" 2>&1; then
  tail -30 "$logs/build.log"
  echo "stress: the build failed; its log is $logs/build.log"
  exit 1
fi
echo "stress: built in $(( $(date +%s) - start )) s"

start_load() {
  case "$load" in
    stress-ng)
      "${pin[@]}" stress-ng --cpu "$ncores" --timeout 0 --quiet >"$logs/load.log" 2>&1 &
      load_pid=$! ;;
    build)
      cmake -S "$work/src" -B "$work/load-build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
      bash -c 'while :; do "$@" >/dev/null 2>&1 || sleep 1; done' load \
        "${pin[@]}" cmake --build "$work/load-build" -j "$ncores" --clean-first >"$logs/load.log" 2>&1 &
      load_pid=$! ;;
    none) ;;
  esac
}

declare -A failures=()
bad_runs=0
start_load
for run in $(seq 1 "$runs"); do
  log="$logs/run-$run.log"
  start=$(date +%s)
  set +e
  (cd "$work/build" && exec "${pin[@]}" ctest --output-on-failure -j "$jobs" --timeout 600) >"$log" 2>&1 &
  run_pid=$!
  wait "$run_pid"
  rc=$?
  run_pid=""
  set -e
  seconds=$(( $(date +%s) - start ))
  total=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$log" | tail -1)
  # ctest lists each failed test as "<tab>  NN - Name (Failed)" at the end.
  mapfile -t failed < <(sed -n '/^The following tests FAILED:/,$p' "$log" |
                        sed -n 's/^[[:space:]]*[0-9]\{1,\} - \(.*\) (\(.*\))$/\1 (\2)/p')
  for t in "${failed[@]}"; do failures["$t"]=$(( ${failures["$t"]:-0} + 1 )); done
  if [ "$rc" -ne 0 ] || [ ${#failed[@]} -gt 0 ]; then bad_runs=$((bad_runs + 1)); fi
  echo "stress: run $run/$runs: ${total:-?} tests, ${#failed[@]} failed, ctest exit $rc, ${seconds} s"
done
stop_load

if [ ${#failures[@]} -eq 0 ] && [ "$bad_runs" -eq 0 ]; then
  echo "stress: $runs of $runs runs green"
  if [ "$keep" -eq 0 ]; then rm -rf "$work"; else echo "stress: kept $work"; fi
  exit 0
fi
echo "stress: $((runs - bad_runs)) of $runs runs green; failed (runs):"
for t in "${!failures[@]}"; do printf '  %s: %d of %d\n' "$t" "${failures[$t]}" "$runs"; done | sort
echo "stress: logs in $logs"
exit 1
}

main "$@"
exit
