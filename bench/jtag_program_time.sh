#!/bin/sh
# Programming time of a 16 KiB image with TarnJTAG_Standalone on the virtual TOLV
# targets, against the sum of the fixed waits the programming protocol prescribes.
# Usage: bench/jtag_program_time.sh [build-dir] [kib]   (default: build, 16)
# JTAG_BENCH_CASES limits the runs, e.g. "tolva1:-V+ tolvb2:-V-".
# JTAG_BENCH_BACKEND=open runs through libtarn_ftdi.so (libftdi1) on the virtual
# USB bus (build/lib/vkit-usb) instead of libvkit_ftd2xx.so.
set -eu
BUILD=$(cd "${1:-build}" && pwd)
KIB=${2:-16}
PROG="$BUILD/bin/TarnJTAG_Standalone"
LIB="$BUILD/lib/libvkit_ftd2xx.so"
[ -x "$PROG" ] && [ -f "$LIB" ] || { echo "build TarnJTAG_Standalone and vkit_ftd2xx in $BUILD first" >&2; exit 1; }
if [ "${JTAG_BENCH_BACKEND:-d2xx}" = open ]; then
    [ -f "$BUILD/lib/vkit-usb/libusb-1.0.so.0" ] && [ -f "$BUILD/lib/libtarn_ftdi.so.1" ] \
        || { echo "build tarn_ftdi and vkit_usb in $BUILD first" >&2; exit 1; }
    LIB=""  # the program chooses libtarn_ftdi.so itself
    export LD_LIBRARY_PATH="$BUILD/lib/vkit-usb${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
fi
echo "backend: ${LIB:-libtarn_ftdi.so on libftdi1, virtual USB bus}"
CASES=${JTAG_BENCH_CASES:-"tolva1:-V+ tolva1:-V- tolvb2:-V+ tolvb2:-V-"}

WORK=$(mktemp -d /tmp/jtag-bench-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
head -c $((KIB * 1024)) /dev/urandom > "$WORK/image.bin"
objcopy -I binary -O ihex "$WORK/image.bin" "$WORK/image.hex"

printf '%-8s %-4s %6s %10s %10s %8s\n' target mode chunks "measured" "waits" "other"
for c in $CASES; do
    target=${c%%:*}
    mode=${c#*:}
    rm -rf "$WORK/state" && mkdir "$WORK/state"
    start=$(date +%s%N)
    ( cd "$WORK" && TARN_FTD2XX_LIBRARY="$LIB" VKIT_DEVICES="$target" VKIT_STATE_DIR="$WORK/state" \
        "$PROG" "$mode" -Wimage.hex > "$WORK/out.txt" 2>&1 ) || { echo "$target $mode failed:"; tail -5 "$WORK/out.txt"; exit 1; }
    end=$(date +%s%N)
    grep -q "CRC-16 verified for entire device." "$WORK/out.txt" || { echo "$target $mode: no CRC match"; exit 1; }
    python3 - "$target" "$mode" "$KIB" "$start" "$end" <<'PY'
import sys
target, mode, kib, start, end = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
size = kib * 1024
verify = mode != "-V-"
fixed = target == "tolvb2"           # TOLVB2 loads fixed 16-byte chunks, TOLVA1 variable ones
chunk = 16 if fixed else (128 if verify else 254)
chunks = -(-size // chunk)
status = 50 + 10 + 50                 # Bootloader_Get_Status
enter = 3 * 100                       # EnterBootLoader
search = enter + status + 10          # adapter search: status, supported commands
checks = enter + status + 10 + 2 * status + 10 + 10
erase = 1000                          # the first prompt poll after a master erase
per_chunk = (10 + 10 + status) if verify else status
crc = 500 if fixed else 2 * 100       # whole-device CRC: fixed frame, or two 32 KiB frames
waits = search + checks + erase + chunks * per_chunk + crc
measured = (end - start) / 1e6
print(f"{target:<8} {mode:<4} {chunks:6d} {measured/1000:9.2f}s {waits/1000:9.2f}s {100*(measured-waits)/measured:7.1f}%")
PY
done
