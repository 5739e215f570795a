#!/usr/bin/env bash
# Sets up a fresh machine, builds Zerimo and makes its Debian package in build/ (zerimo_VERSION_ARCH.deb),
# whose dependencies dpkg-shlibdeps finds from the linked libraries. Install it with
# `apt install ./build/zerimo_*.deb`.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
scripts/build.sh
cd build
cpack -G DEB >/dev/null
ls "$PWD"/zerimo_*.deb
