#!/usr/bin/env bash
# Installs what is missing, builds, and starts the GUI on the virtual kit: the
# virtual D2XX library with an interface module carrying a VX7100.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
ROOT=$PWD
RUN_DIR=${RUN_DIR:-$ROOT/run}
mkdir -p "$RUN_DIR"
export TARN_FTD2XX_LIBRARY=$ROOT/build/lib/libvkit_ftd2xx.so
export VKIT_DEVICES=${VKIT_DEVICES:-module}
if [ -x build/bin/VX7100EVkit ]; then
  cd "$RUN_DIR"
  exec "$ROOT/build/bin/VX7100EVkit" "$@"
fi
# Until the GUI lands, show the programmer's help.
exec "$ROOT/build/bin/TarnJTAG_Standalone" -?
