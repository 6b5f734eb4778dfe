#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail
packages=(g++ clang cmake make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libncurses-dev libtelnet-dev libssl-dev zlib1g-dev tmux telnet faketime systemd python3-pyte stress-ng
          chromium)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js and npm for the browser test's driver, from Debian when the machine has none.
command -v npm >/dev/null || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq "${missing[@]}"
fi
# The browser test's driver (puppeteer-core), as its lock file pins it.
web_tests="$(dirname "$0")/../tests/e2e_web"
if [ ! -d "$web_tests/node_modules/puppeteer-core" ]; then
  echo "installing the browser test's node modules"
  (cd "$web_tests" && npm ci --no-audit --no-fund --loglevel=error)
fi
