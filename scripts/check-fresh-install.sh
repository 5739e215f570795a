#!/usr/bin/env bash
# Installs the Debian package on a fresh, minimal Debian 12 (debootstrap's minbase, from Debian's
# archive) with apt, runs what a user would run first (versions, a thumbnail of each of our own
# readers' fixtures, a HEIF decode in the locked-down helper, a scan from SANE's test backend),
# removes it with apt, and checks that nothing of it is left. Needs root and the network to
# Debian's archive; the test command does not run it, since it downloads a system.
# usage: scripts/check-fresh-install.sh [ROOT]   (default: a new temporary folder, removed at the end;
#        a ROOT given is kept and reused)
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "run as root (debootstrap and chroot)"; exit 1; }
command -v debootstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
scripts/package.sh >/dev/null # the package of the tree as it is

root=${1:-}
keep=1
if [ -z "$root" ]; then
  root=$(mktemp -d /var/tmp/zerimo-fresh.XXXXXX)
  keep=0
fi
cleanup() {
  umount "$root/proc" 2>/dev/null || true
  [ "$keep" = 1 ] || rm -rf "$root"
}
trap cleanup EXIT
[ -x "$root/usr/bin/apt-get" ] || debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >/dev/null
mount -t proc proc "$root/proc"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/tmp/check"
cp build/zerimo_1.84_amd64.deb tests/data/tga/ctc24.tga tests/data/psd/psd_rgb_8.psd tests/data/pcx/im-palette8.pcx \
  tests/data/heif/three.heic "$root/tmp/check/"

chroot "$root" /bin/bash -euo pipefail -c '
  export DEBIAN_FRONTEND=noninteractive
  cd /tmp/check
  apt-get update -qq
  apt-get install -y -qq ./zerimo_1.84_amd64.deb >/dev/null 2>&1
  echo "installed: $(dpkg-query -W -f="\${Package} \${Version}" zerimo)"
  zerimo --version
  zerimo-cli --version
  for f in ctc24.tga psd_rgb_8.psd im-palette8.pcx three.heic; do
    zerimo-cli thumbnail -s 64 "$f" "thumb-$f.png"
    echo "thumbnail of $f: $(stat -c %s "thumb-$f.png") bytes of PNG"
  done
  zerimo-cli decode three.heic
  mkdir -p sane && echo test >sane/dll.conf
  SANE_CONFIG_DIR=$PWD/sane zerimo-cli scan --device test:0 scan.png
  echo "scanned: $(stat -c %s scan.png) bytes"
  apt-get remove -y -qq zerimo >/dev/null 2>&1
  if dpkg-query -W zerimo >/dev/null 2>&1 || ls /usr/bin/zerimo* /usr/share/thumbnailers/zerimo.thumbnailer >/dev/null 2>&1; then
    echo "zerimo is still there after apt remove"
    exit 1
  fi
  echo "removed: no trace in dpkg or /usr"
'
