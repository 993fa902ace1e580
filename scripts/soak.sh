#!/usr/bin/env bash
# Long soak: the real program in a loop of toss and release runs beside two
# simulated mailers and a simulated TIC processor, then the checks that
# nothing was lost, doubled, left busy or renamed under a held busy flag.
#
#   scripts/soak.sh [RUNS] [BUILD_DIR]      (defaults: 1000 runs, build-soak)
set -euo pipefail

cd "$(dirname "$0")/.."
runs="${1:-1000}"
build="${2:-build-soak}"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target vardmol mailer_sim reliability_tests -j2 >/dev/null

start=$(date +%s)
VARDMOL_BIN="$build/vardmol" MAILER_SIM_BIN="$build/tests/mailer_sim" VARDMOL_SOAK_RUNS="$runs" \
  "$build/tests/reliability_tests" --gtest_filter='Soak.*'
echo "soak.sh: $runs runs, $(( $(date +%s) - start )) s wall clock"
