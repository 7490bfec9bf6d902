#!/usr/bin/env bash
# Builds the Debian package (cpack -G DEB) in $BUILD_DIR (default build/) and
# prints its path. Install it with: sudo apt install ./<that path>
# Extra arguments go to cmake, as for build.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
BUILD_DIR=${BUILD_DIR:-build}
# A package installs under /usr: the libraries go to Debian's multiarch folder.
scripts/build.sh -DCMAKE_INSTALL_PREFIX=/usr "$@"
cd "$BUILD_DIR"
rm -f vx7100-evkit_*.deb
cpack -G DEB >/dev/null
ls "$PWD"/vx7100-evkit_*.deb
