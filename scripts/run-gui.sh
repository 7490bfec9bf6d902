#!/usr/bin/env bash
# Installs what is missing, builds, and starts VX7100EVkit on the virtual kit:
# the virtual D2XX library with an interface module carrying a VX7100.
#
# The program runs in $RUN_DIR (default run/), which holds what it reads from
# its working folder: VX7100.ini (written at exit), the register map
# VX7100_registerMap.xml and the help document. Without a display it runs under
# xvfb-run and saves a screenshot. Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
ROOT=$PWD
BUILD=$ROOT/${BUILD_DIR:-build}
RUN_DIR=${RUN_DIR:-$ROOT/run}
mkdir -p "$RUN_DIR"
export TARN_FTD2XX_LIBRARY=$BUILD/lib/libvkit_ftd2xx.so
export VKIT_DEVICES=${VKIT_DEVICES:-module}

# The working folder's files; an edited copy already there is kept.
for f in resources/VX7100_registerMap.xml regmap/VX7100_registerMap.xml resources/help/help.html; do
  [ -f "$f" ] && [ ! -e "$RUN_DIR/$(basename "$f")" ] && cp "$f" "$RUN_DIR/"
done

PROGRAM=$BUILD/bin/VX7100EVkit
cd "$RUN_DIR"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$PROGRAM" "$@"
fi

SHOT=$RUN_DIR/screenshot.png
echo "No display (DISPLAY is not set): running on a virtual X server (xvfb-run)." >&2
echo "A screenshot goes to $SHOT after 8 s; stop the program with Ctrl-C." >&2
exec xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
  "$0" "$@" & pid=$!
  trap "kill $pid 2>/dev/null" INT TERM
  sleep 8
  if command -v import >/dev/null; then
    import -window root "'"$SHOT"'" && echo "Screenshot: '"$SHOT"'" >&2
  elif command -v xwd >/dev/null && command -v convert >/dev/null; then
    xwd -root -silent | convert xwd:- "'"$SHOT"'" && echo "Screenshot: '"$SHOT"'" >&2
  fi
  wait $pid' "$PROGRAM" "$@"
