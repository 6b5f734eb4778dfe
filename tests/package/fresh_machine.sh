#!/usr/bin/env bash
# The package on a fresh Debian, as a sysop meets it: a clean bookworm root
# (debootstrap, cached), in a chroot with its own network, PID and mount
# namespaces (so port 2323 of the examples is its own): dpkg -i, each contrib
# example run as written by the user morvante with a telnet caller, a
# reinstall, dpkg -r, dpkg --purge. Every command and its output goes to the
# transcript.
#
#   sudo tests/package/fresh_machine.sh [DEB]
#
# DEB defaults to the package of this checkout (make deb, into build-deb/).
# Needs root, debootstrap, unshare and ip, and the Debian mirror for the
# first run (WORK/cache then holds the root); a run takes a few minutes.
# WORK defaults to /tmp/morvante-fresh; the transcript is WORK/transcript.txt.
# Not part of ctest: it needs root, the network and minutes.
set -euo pipefail
cd "$(dirname "$0")/../.."
WORK=${WORK:-/tmp/morvante-fresh}
SUITE=${SUITE:-bookworm}
[ "$(id -u)" -eq 0 ] || { echo "fresh_machine: run as root (debootstrap, chroot, namespaces)" >&2; exit 2; }
for tool in debootstrap unshare ip; do
  command -v "$tool" >/dev/null || { echo "fresh_machine: $tool is missing (apt-get install debootstrap util-linux iproute2)" >&2; exit 2; }
done

deb=${1:-}
if [ -z "$deb" ]; then
  make deb JOBS="${JOBS:-4}" >&2
  deb=$(ls -t build-deb/morvante_*.deb | head -1)
fi
[ -f "$deb" ] || { echo "fresh_machine: no package at $deb" >&2; exit 2; }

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

root=$WORK/root
rm -rf "$root"
mkdir -p "$root"
tar -C "$root" -xf "$cache/$SUITE-examples.tar"
cp "$deb" "$root/root/morvante.deb"
cp tests/package/fresh_machine_inside.sh "$root/root/inside.sh"

transcript=$WORK/transcript.txt
echo "fresh_machine: $SUITE root from $mirror, package $(basename "$deb"); transcript in $transcript" >&2
set +e
unshare --net --pid --fork --mount --propagation private /bin/sh -c '
  set -e
  root=$1
  ip link set lo up
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount --rbind /sys "$root/sys"
  mount -t tmpfs tmpfs "$root/run"
  exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TERM=xterm LANG=C.UTF-8 /bin/bash /root/inside.sh
' sh "$root" 2>&1 | tee "$transcript"
code=${PIPESTATUS[0]}
set -e
if [ "$code" -eq 0 ]; then echo "fresh_machine: every step passed" >&2; else echo "fresh_machine: FAILED (exit $code); see $transcript" >&2; fi
exit "$code"
