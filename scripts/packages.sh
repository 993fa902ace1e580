# Sourced by demo.sh and test.sh: installs the Debian packages a script
# needs when they are missing, with apt-get as root, and otherwise names them.
#
#   need_packages REQUIRED... [-- OPTIONAL...]
#
# Returns 1 when a required package is still missing afterwards; an optional
# one that cannot be had is named, and the tests that need it skip.

# True when the package is installed (dpkg's view).
package_installed() {
  dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q ' installed$'
}

need_packages() {
  local required=() optional=() missing=() missing_optional=() package
  while [ $# -gt 0 ]; do
    if [ "$1" = "--" ]; then
      shift
      optional=("$@")
      break
    fi
    required+=("$1")
    shift
  done
  if ! command -v dpkg-query >/dev/null; then
    echo "note: not a Debian system; make sure these are installed: ${required[*]} ${optional[*]}" >&2
    return 0
  fi
  for package in "${required[@]}"; do
    package_installed "$package" || missing+=("$package")
  done
  for package in "${optional[@]}"; do
    package_installed "$package" || missing_optional+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && [ ${#missing_optional[@]} -eq 0 ] && return 0

  if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
    if [ ${#missing[@]} -gt 0 ]; then
      echo "missing packages: ${missing[*]}" >&2
      echo "install them as root: apt-get install ${missing[*]}" >&2
    fi
    if [ ${#missing_optional[@]} -gt 0 ]; then
      echo "note: without ${missing_optional[*]} some tests skip (apt-get install ${missing_optional[*]})" >&2
    fi
    [ ${#missing[@]} -eq 0 ]
    return
  fi

  echo "== installing ${missing[*]} ${missing_optional[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  if [ ${#missing[@]} -gt 0 ]; then
    apt-get install -y -qq --no-install-recommends "${missing[@]}" || return 1
  fi
  # Some mirrors lack an optional package: each one alone, so one missing
  # package does not keep the others out.
  for package in "${missing_optional[@]}"; do
    apt-get install -y -qq --no-install-recommends "$package" ||
      echo "note: $package is not available; the tests that need it skip" >&2
  done
}
