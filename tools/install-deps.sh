#!/usr/bin/env bash
# Installs the Debian packages the build needs, when missing.
#
#   tools/install-deps.sh demo   what building the door and the demo board and
#                                running the demo take (make demo), nothing more
#   tools/install-deps.sh deb    that and what making the package takes (make deb)
#   tools/install-deps.sh        all of it and what the tests, benchmarks and
#                                fuzz targets take besides (make test)
set -euo pipefail
demo=(g++ cmake make pkg-config libncurses-dev libtelnet-dev nettle-dev zlib1g-dev telnet)
deb=(dpkg-dev file)
tests=(clang libgtest-dev libgmock-dev libbenchmark-dev tmux faketime systemd python3-pyte stress-ng
       openssh-server openssh-client chromium)
options=()
case "${1:-all}" in
  demo) packages=("${demo[@]}"); options=(--no-install-recommends) ;;
  deb) packages=("${demo[@]}" "${deb[@]}"); options=(--no-install-recommends) ;;
  all) packages=("${demo[@]}" "${deb[@]}" "${tests[@]}") ;;
  *) echo "usage: $0 [demo|deb]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js and npm for the browser test's driver, from Debian when the machine has none.
[ "${1:-all}" = all ] && ! command -v npm >/dev/null && missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq "${options[@]}" "${missing[@]}"
fi
[ "${1:-all}" = all ] || exit 0
# The browser test's driver (puppeteer-core), as its lock file pins it.
web_tests="$(dirname "$0")/../tests/e2e_web"
if [ ! -d "$web_tests/node_modules/puppeteer-core" ]; then
  echo "installing the browser test's node modules"
  (cd "$web_tests" && npm ci --no-audit --no-fund --loglevel=error)
fi
