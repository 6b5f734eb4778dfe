#!/usr/bin/env bash
# The package on a fresh Debian, as a sysop meets it: a clean bookworm root
# (debootstrap, cached), in a chroot with its own network, PID and mount
# namespaces (so port 2323 of the examples is its own): dpkg -i, each contrib
# example run as written by the user morvante with a telnet caller, a
# reinstall, dpkg -r, dpkg --purge. Every command and its output goes to the
# transcript.
#
#   sudo tests/package/fresh_machine.sh [DEB]
#   sudo tests/package/fresh_machine.sh --demo
#
# --demo instead runs `make demo` in a fresh root from a copy of this
# checkout's HEAD, in a terminal, and shows that it installed the door's
# build and nothing of the test toolchain (this one uses the host's network
# for apt; the build takes several minutes).
# DEB defaults to the package of this checkout (make deb, into build-deb/).
# Needs root, debootstrap, unshare and ip, and the Debian mirror for the
# first run (WORK/cache then holds the root); a run takes a few minutes.
# WORK defaults to /tmp/morvante-fresh; the transcript is WORK/transcript-package.txt
# (WORK/transcript-demo.txt with --demo).
# Not part of ctest: it needs root, the network and minutes.
set -euo pipefail
cd "$(dirname "$0")/../.."
WORK=${WORK:-/tmp/morvante-fresh}
SUITE=${SUITE:-bookworm}
[ "$(id -u)" -eq 0 ] || { echo "fresh_machine: run as root (debootstrap, chroot, namespaces)" >&2; exit 2; }
for tool in debootstrap unshare ip; do
  command -v "$tool" >/dev/null || { echo "fresh_machine: $tool is missing (apt-get install debootstrap util-linux iproute2)" >&2; exit 2; }
done

demo=false
if [ "${1:-}" = --demo ]; then demo=true; shift; fi
deb=${1:-}
if [ "$demo" = false ] && [ -z "$deb" ]; then
  make deb JOBS="${JOBS:-4}" >&2
  deb=$(ls -t build-deb/morvante_*.deb | head -1)
fi
[ "$demo" = true ] || [ -f "$deb" ] || { echo "fresh_machine: no package at $deb" >&2; exit 2; }

# The configured Debian mirror (deb822 sources or sources.list), else Debian's own.
mirror=$(sed -n 's/^URIs: *\([^ ]*debian\)$/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
[ -n "$mirror" ] || mirror=$(awk '$1 == "deb" && $2 ~ /debian\/?$/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
mirror=${mirror:-http://deb.debian.org/debian}

# The cache: a minimal root, then the same with what the examples run under
# (an inetd, tmux, systemd's tools, a telnet client), as a sysop installs them.
cache=$WORK/cache
mkdir -p "$cache"
if [ ! -f "$cache/$SUITE-examples.tar" ]; then
  rm -rf "$cache/root"
  echo "fresh_machine: debootstrap $SUITE from $mirror into $cache/root" >&2
  debootstrap --variant=minbase "$SUITE" "$cache/root" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
    { tail -20 "$cache/debootstrap.log" >&2; exit 1; }
  # Services are not started inside the chroot while packages install.
  printf '#!/bin/sh\nexit 101\n' >"$cache/root/usr/sbin/policy-rc.d"
  chmod 755 "$cache/root/usr/sbin/policy-rc.d"
  chroot "$cache/root" /bin/sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends openbsd-inetd tmux telnet systemd >/dev/null && apt-get clean' \
    >"$cache/tools.log" 2>&1 || { tail -20 "$cache/tools.log" >&2; exit 1; }
  tar -C "$cache/root" -cf "$cache/$SUITE-examples.tar.part" .
  mv "$cache/$SUITE-examples.tar.part" "$cache/$SUITE-examples.tar"
  rm -rf "$cache/root"
fi

mode=package
[ "$demo" = true ] && mode=demo
root=$WORK/root-$mode
rm -rf "$root"
mkdir -p "$root"
tar -C "$root" -xf "$cache/$SUITE-examples.tar"
transcript=$WORK/transcript-$mode.txt
# Runs /root/inside.sh in the root, in PID and mount namespaces of its own;
# "own-network" adds a network namespace with only the loopback up.
in_root() {
  local net=()
  [ "$1" = own-network ] && net=(--net)
  unshare "${net[@]}" --pid --fork --mount --propagation private /bin/sh -c '
    set -e
    root=$1
    [ "$2" = own-network ] && ip link set lo up
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount --rbind /sys "$root/sys"
    mount -t tmpfs tmpfs "$root/run"
    exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TERM=xterm LANG=C.UTF-8 /bin/bash /root/inside.sh
  ' sh "$root" "$1" 2>&1 | tee "$transcript"
  return "${PIPESTATUS[0]}"
}
set +e
if [ "$demo" = true ]; then
  mkdir -p "$root/root/src"
  git archive HEAD | tar -C "$root/root/src" -x
  cp tests/package/fresh_demo_inside.sh "$root/root/inside.sh"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  echo "fresh_machine: make demo in a $SUITE root; transcript in $transcript" >&2
  in_root host-network
else
  cp "$deb" "$root/root/morvante.deb"
  cp tests/package/fresh_machine_inside.sh "$root/root/inside.sh"
  echo "fresh_machine: $SUITE root from $mirror, package $(basename "$deb"); transcript in $transcript" >&2
  in_root own-network
fi
code=$?
set -e
if [ "$code" -eq 0 ]; then echo "fresh_machine: every step passed" >&2; else echo "fresh_machine: FAILED (exit $code); see $transcript" >&2; fi
exit "$code"
