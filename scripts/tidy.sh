#!/usr/bin/env bash
# Static checks of the program's own sources (not tests, fuzz targets or
# benchmarks), each a failure on any finding:
#  - the layering of doc/architecture.md: nothing outside run/ includes a
#    run/ header, and each area includes only itself and the areas below it;
#  - clang-tidy with the repository's .clang-tidy.
# Usage: scripts/tidy.sh [build directory, default build]; the build
# directory must be configured (it holds compile_commands.json).
# TIDY_JOBS sets how many clang-tidy processes run at once (default 2).
set -euo pipefail

cd "$(dirname "$0")/.."
build="${1:-build}"
failed=0

if grep -rn '#include "run/' outbound/ log/ tui/ platform/ services/; then
  echo "tidy: a run/ header is included outside run/" >&2
  failed=1
fi

# The areas each area may include besides itself (the CMake area list).
declare -A below=(
  [services]=""
  [platform]="services"
  [tui]="platform services"
  [log]="services"
  [outbound]="log tui platform services"
  [run]="outbound log tui platform services"
)
for area in "${!below[@]}"; do
  allowed="$area ${below[$area]}"
  pattern="^#include \"($(echo "$allowed" | tr ' ' '|'))/"
  while IFS= read -r line; do
    if ! [[ "${line#*:*:}" =~ $pattern ]]; then
      echo "$line" >&2
      echo "tidy: $area/ includes an area it may not use" >&2
      failed=1
    fi
  done < <(grep -Hn '^#include "' "$area"/*.cpp "$area"/*.h 2>/dev/null |
    grep -Ev '^[^:]*_(test|fuzzer)\.cpp:' || true)
done

tidy="$(command -v clang-tidy-14 || command -v clang-tidy || true)"
if [ -z "$tidy" ]; then
  echo "tidy: clang-tidy is not installed" >&2
  exit 1
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "tidy: $build/compile_commands.json is missing: configure the build first" >&2
  exit 1
fi

mapfile -t sources < <(ls main.cpp {services,platform,tui,log,outbound,run}/*.cpp |
  grep -Ev '_(test|fuzzer)\.cpp$')
# Compiler warnings are the build's business (-Werror there); here only the
# checks of .clang-tidy count.
if ! printf '%s\n' "${sources[@]}" |
  xargs -P "${TIDY_JOBS:-2}" -n 4 "$tidy" -p "$build" --quiet --extra-arg=-Wno-everything; then
  echo "tidy: clang-tidy found something (see above)" >&2
  failed=1
fi
exit "$failed"
