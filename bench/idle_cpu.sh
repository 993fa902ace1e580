#!/usr/bin/env bash
# Processor time the toolkit demo uses while it waits for a key on a real
# terminal (a tmux pane): read from /proc/<pid> before and after an idle
# spell, together with the number of times the process was woken.
#
#   bash bench/idle_cpu.sh [build-dir]      (default build-bench)
#   IDLE_SECONDS=30 bash bench/idle_cpu.sh  (default 10 s)
set -euo pipefail

build=${1:-build-bench}
seconds=${IDLE_SECONDS:-10}
demo=$build/tests/ui_demo

if [ ! -x "$demo" ]; then
  echo "idle_cpu: $demo not found; build the tree first (see README.md, Benchmarks)" >&2
  exit 1
fi
if ! command -v tmux >/dev/null 2>&1; then
  echo "idle_cpu: tmux is needed to give the demo a terminal" >&2
  exit 1
fi

demo=$(realpath "$demo")
work=$(mktemp -d)
socket=vardmol-idle-$$
tmux_() { tmux -L "$socket" -f /dev/null "$@"; }
trap 'tmux_ kill-server >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

printf 'echo $$ > pid.tmp; mv pid.tmp pid; exec "$1" 300\n' >"$work/run.sh"
tmux_ new-session -d -s idle -x 100 -y 30 -c "$work" "sh run.sh $(printf %q "$demo")"

# Wait until the demo has drawn everything and sits at its key wait.
for _ in $(seq 100); do
  if [ -e "$work/pid" ] && tmux_ capture-pane -p -t idle | grep -q 'Press a key to end.'; then
    break
  fi
  sleep 0.1
done
pid=$(cat "$work/pid")
tmux_ capture-pane -p -t idle | grep -q 'Press a key to end.' || {
  echo "idle_cpu: the demo did not reach its key wait" >&2
  exit 1
}
sleep 1

# utime + stime in clock ticks (fields 14 and 15; the name in parentheses may
# hold blanks, so count from after it).
ticks() { sed 's/^.*) //' "/proc/$pid/stat" | awk '{ print $12 + $13 }'; }
# Time on the processor in nanoseconds, where the kernel keeps it.
run_ns() { [ -r "/proc/$pid/schedstat" ] && awk '{ print $1 }' "/proc/$pid/schedstat" || echo 0; }
switches() { awk '/^(non)?voluntary_ctxt_switches/ { s += $2 } END { print s }' "/proc/$pid/status"; }

t0=$(ticks) n0=$(run_ns) w0=$(switches)
sleep "$seconds"
t1=$(ticks) n1=$(run_ns) w1=$(switches)

hz=$(getconf CLK_TCK)
echo "ui_demo idle at its key wait for ${seconds} s (pid $pid):"
echo "  CPU time (utime+stime): $(((t1 - t0) * 1000 / hz)) ms"
if [ "$n1" != 0 ]; then
  echo "  CPU time (schedstat):   $(((n1 - n0) / 1000)) us"
fi
echo "  context switches:       $((w1 - w0))"

tmux_ send-keys -t idle q
for _ in $(seq 50); do
  kill -0 "$pid" 2>/dev/null || exit 0
  sleep 0.1
done
echo "idle_cpu: the demo did not end after its key" >&2
exit 1
