#!/usr/bin/env bash
# CPU share of VX7100EVkit with auto-read on at 200 ms against the virtual
# interface module (VKIT_LATENCY_MS=1 unless set): the program's user + system
# time over a measuring window, divided by the wall time.
#
#   bench/gui_autoread_cpu.sh [build-dir] [seconds]
#
# Runs offscreen (no display needed) in a scratch working folder and settings store.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
SECONDS_TO_MEASURE=${2:-10}
WORK=$(mktemp -d)
trap 'kill "$PID" 2>/dev/null || true; rm -rf "$WORK"' EXIT

mkdir -p "$WORK/config/Orvane Integrated"
printf '[General]\nShowSplash=FALSE\n' >"$WORK/config/Orvane Integrated/VX7100.conf"
printf '[Application]\nautoRead=true\nautoreadTimeout=200\n' >"$WORK/VX7100.ini"

cd "$WORK"
QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$WORK/config" TARN_SERIAL_PORTS=virtual \
  TARN_VIRTUAL_PORTS_DIR="$WORK/ports" \
  TARN_FTD2XX_LIBRARY="$BUILD/lib/libvkit_ftd2xx.so" VKIT_DEVICES=module \
  VKIT_LATENCY_MS="${VKIT_LATENCY_MS:-1}" \
  "$BUILD/bin/VX7100EVkit" >"$WORK/out.log" 2>&1 &
PID=$!
sleep 3  # connect and first read-all

ticks() { awk '{print $14 + $15}' "/proc/$PID/stat"; }
HZ=$(getconf CLK_TCK)
t0=$(date +%s.%N); c0=$(ticks)
sleep "$SECONDS_TO_MEASURE"
t1=$(date +%s.%N); c1=$(ticks)
awk -v c="$((c1 - c0))" -v hz="$HZ" -v t0="$t0" -v t1="$t1" 'BEGIN {
  cpu = c / hz; wall = t1 - t0
  printf "VX7100EVkit auto-read 200 ms, VKIT_LATENCY_MS=%s: %.2f s CPU in %.2f s = %.1f %% of a core\n",
         ENVIRON["VKIT_LATENCY_MS"] == "" ? 1 : ENVIRON["VKIT_LATENCY_MS"], cpu, wall, 100 * cpu / wall }'
