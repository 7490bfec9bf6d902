#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the GUI run need,
# only those that are missing. Works as root or through sudo.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  # qtbase5-dev brings Qt Core, Gui, Widgets, Test and Xml (the register-map readers)
  qtbase5-dev libqt5serialport5-dev libqt5charts5-dev qttools5-dev-tools
  libgtest-dev libgmock-dev googletest
  xvfb xauth x11-utils
  python3 binutils srecord
  # the Python module's `pip install .` (offline: --no-build-isolation) and venvs
  python3-pip python3-setuptools python3-wheel python3-venv
  # the open-source FTDI backend (libtarn_ftdi.so) and the virtual USB bus it is tested on
  libftdi1-dev libusb-1.0-0-dev
  # the package and CI's install check: dpkg-shlibdeps (dpkg-dev) and file for
  # cpack's dependencies, desktop-file-validate, strace to see which data files
  # the installed program reads
  dpkg-dev file desktop-file-utils strace
  # the fuzz targets (scripts/fuzz.sh, -DTARN_FUZZ=ON): clang, and libFuzzer's
  # runtime libclang_rt.fuzzer, which Debian ships in libclang-rt-<version>-dev
  clang libclang-rt-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  SUDO=sudo
fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
