#!/usr/bin/env bash
# Installs what is missing, builds everything (the tests and the benchmarks
# included) and runs the whole test suite. Exits non-zero on any failure.
# BUILD_DIR and extra cmake arguments as for build.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh -DTARN_BUILD_TESTS=ON -DTARN_BUILD_BENCH=ON "$@"
cd "${BUILD_DIR:-build}"
# The suite must never touch this machine's own serial ports.
export TARN_SERIAL_PORTS=virtual
export QT_QPA_PLATFORM=offscreen
ctest --output-on-failure -j"$(nproc)" --timeout 300
