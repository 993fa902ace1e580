#!/usr/bin/env bash
# Installs what the tests need (as root, with apt-get, when it is missing;
# otherwise names the packages), builds the program and its tests and runs
# the whole suite.
#
#   bash scripts/test.sh [CMAKE_ARGS...]
#
# BUILD_DIR (default build) is the build directory, JOBS (default 2) the
# parallel build and test jobs; CMAKE_ARGS go to the configure step, e.g.
# -DCMAKE_CXX_FLAGS=-Werror or -DVARDMOL_SANITIZE=ON.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-build}"
jobs="${JOBS:-2}"
cd "$root"

# shellcheck source=scripts/packages.sh
source "$root/scripts/packages.sh"

# What builds and runs the tests; binkd for the tests against a real mailer
# and its Perl hooks, dpkg-dev for the Debian package and its test, tmux for
# the terminal tests, strace for the kill sweep.
REQUIRED=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev tmux clang
  binkd dpkg-dev strace)
# Some mirrors lack these; the tests that need them skip without them.
OPTIONAL=(libvterm-dev lintian logrotate crashmail ifcico)

need_packages "${REQUIRED[@]}" -- "${OPTIONAL[@]}"

# VARDMOL_TESTS=ON: a tree configured without the tests gets them back.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARDMOL_TESTS=ON "$@"
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs"
