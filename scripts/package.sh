#!/usr/bin/env bash
# Builds the Debian package in its own build directory, so that build/ keeps
# the tests: the packaged program's paths (instance directory
# /var/lib/ftn/vardmol) and Debian's hardening flags. As root on Debian it
# installs what the build needs when it is missing; with lintian installed
# the package is checked with it.
#
#   bash scripts/package.sh        # then: apt install ./build-deb/vardmol_*.deb
#
# BUILD_DIR (default build-deb) and JOBS (default 2) as for test.sh.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-build-deb}"
jobs="${JOBS:-2}"
cd "$root"

# shellcheck source=scripts/packages.sh
source "$root/scripts/packages.sh"
need_packages cmake g++ make dpkg-dev -- lintian

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARDMOL_TESTS=OFF -DVARDMOL_PACKAGE_PATHS=ON "$@"
cmake --build "$build" -j"$jobs"
(cd "$build" && cpack -G DEB)
if command -v lintian >/dev/null; then
  # --pedantic: no hardening tag either; errors fail the build.
  lintian --pedantic --fail-on error "$build"/vardmol_*.deb
fi
ls "$build"/vardmol_*.deb
