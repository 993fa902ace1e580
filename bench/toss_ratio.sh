#!/usr/bin/env bash
# The toss run beside its floor, in one invocation: the program and
# `syscall_loop DIR N flag` (the naive safe loop) run alternately on one
# generated outbound of N held systems, reset before every run; printed are
# the median wall time of each, their ratio, the time per AKA line and pass,
# the program's peak memory, and (with strace) the system calls per AKA line
# and pass of both: the difference between runs of 4,000 and 2,000 systems,
# halved per pass.
#
#   bash bench/toss_ratio.sh [BUILD_DIR] [SYSTEMS] [RUNS]
#
# BUILD_DIR is a benchmark build (default build-bench: -DVARDMOL_BENCH=ON,
# Release), SYSTEMS defaults to 10000, RUNS of each to 7. The outbound is
# made under TMPDIR (default /tmp): TMPDIR=/dev/shm measures tmpfs.
set -euo pipefail

build=$(cd "${1:-build-bench}" && pwd)
systems=${2:-10000}
runs=${3:-7}
program=$build/vardmol
make_outbound=$build/bench/make_outbound
loop=$build/bench/syscall_loop
for tool in "$program" "$make_outbound" "$loop"; do
  [[ -x $tool ]] || { echo "toss_ratio: $tool is missing (build with -DVARDMOL_BENCH=ON)" >&2; exit 2; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vardmol-ratio-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Microseconds that one command takes, run in dir with no output.
elapsed_us() {
  local dir=$1
  shift
  local start=$EPOCHREALTIME
  (cd "$dir" && "$@" >/dev/null 2>&1)
  local end=$EPOCHREALTIME
  echo $(((${end/./} - ${start/./})))
}

median() {
  printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'
}

dir=$scratch/t
mkdir "$dir"
"$make_outbound" "$dir" "$systems" "$program"
toss=() floor=()
for ((i = 0; i < runs; i++)); do
  "$make_outbound" "$dir" "$systems" reset
  toss+=("$(elapsed_us "$dir" ./vardmol)")
  "$make_outbound" "$dir" "$systems" reset
  floor+=("$(elapsed_us "$dir" "$loop" "$dir" "$systems" flag)")
done
t=$(median "${toss[@]}")
f=$(median "${floor[@]}")
awk -v t="$t" -v f="$f" -v n="$systems" -v r="$runs" 'BEGIN {
  printf "%d systems, median of %d runs each: toss run %.1f ms, floor %.1f ms, ratio %.3f\n",
         n, r, t / 1000, f / 1000, t / f
  printf "per AKA line and pass: toss run %.2f us, floor %.2f us\n", t / (2 * n), f / (2 * n)
}'
if command -v /usr/bin/time >/dev/null; then
  "$make_outbound" "$dir" "$systems" reset
  peak=$(cd "$dir" && /usr/bin/time -f %M ./vardmol 2>&1 >/dev/null | tail -n 1)
  echo "toss run peak memory: $peak KiB"
fi

if ! command -v strace >/dev/null; then
  echo "(no strace: system calls not counted)"
  exit 0
fi
# Calls of one run of `what` (toss or floor) over n systems.
calls() {
  local what=$1 n=$2 d=$scratch/c$2
  [[ -d $d ]] || { mkdir "$d" && "$make_outbound" "$d" "$n" "$program"; }
  "$make_outbound" "$d" "$n" reset
  local command=(./vardmol)
  [[ $what == floor ]] && command=("$loop" "$d" "$n" flag)
  (cd "$d" && strace -f -c -o "$scratch/strace.txt" "${command[@]}" >/dev/null 2>&1)
  awk '$NF == "total" {print $4 + 0; exit}' "$scratch/strace.txt"
}
for what in toss floor; do
  small=$(calls "$what" 2000)
  large=$(calls "$what" 4000)
  awk -v w="$what" -v s="$small" -v l="$large" \
    'BEGIN {printf "system calls per AKA line and pass, %s: %.2f\n", w == "toss" ? "toss run" : "floor", (l - s) / 2000 / 2}'
done
