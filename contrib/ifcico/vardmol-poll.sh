#!/bin/sh
# vardmol-poll.sh: release the mail vardmol holds for a node, then call the
# node with ifcico. ifcico has no hook at the handshake, so held mail goes to
# a node only on a call made this way (or after a release run by hand).
#
#   vardmol-poll.sh ADDRESS [IFCICO-OPTION...]
#   vardmol-poll.sh 2:200/17 -a bbs.example.org:60179
#
# ADDRESS is zone:net/node[.point]; ifcico gets it in its own form
# (p3.f17.n200.z2.fidonet). The environment may set, else the defaults:
#   VARDMOL_BIN    /usr/bin/vardmol
#   VARDMOL_DIR    /var/lib/ftn/vardmol (VARDMOL.INI, VARDMOL.CFG)
#   VARDMOL_LOG    /var/log/ifmail/vardmol-release.log
#   VARDMOL_FLAG   $VARDMOL_DIR/release.flag (the release run's FILE)
#   IFCICO         /usr/lib/ifmail/ifcico
#   IFCICO_DOMAIN  fidonet
# Run it as the user ifcico runs as (ftn on Debian). Exit status: ifcico's;
# 64 for an address it cannot read, without a release run or a call.

bin=${VARDMOL_BIN:-/usr/bin/vardmol}
dir=${VARDMOL_DIR:-/var/lib/ftn/vardmol}
log=${VARDMOL_LOG:-/var/log/ifmail/vardmol-release.log}
flag=${VARDMOL_FLAG:-$dir/release.flag}
ifcico=${IFCICO:-/usr/lib/ifmail/ifcico}
domain=${IFCICO_DOMAIN:-fidonet}

if [ $# -lt 1 ]; then
  echo "usage: vardmol-poll.sh ADDRESS [IFCICO-OPTION...]" >&2
  exit 64
fi
address=$1
shift

number() { case $1 in '' | *[!0-9]*) return 1 ;; esac; }
zone=${address%%:*}
rest=${address#*:}
net=${rest%%/*}
rest=${rest#*/}
node=${rest%%.*}
point=0
case $rest in *.*) point=${rest#*.} ;; esac
if [ "$zone" = "$address" ] || [ "$net" = "${address#*:}" ] ||
  ! number "$zone" || ! number "$net" || ! number "$node" || ! number "$point"; then
  echo "vardmol-poll: not an address: $address" >&2
  exit 64
fi
target=f$node.n$net.z$zone.$domain
[ "$point" -ne 0 ] && target=p$point.$target

# A release run that cannot open its FILE would be a toss run (the TIC
# processor, every held system shown and hidden again): none then, and why.
if (: >>"$flag") 2>/dev/null; then
  "$bin" --dir "$dir" "$log" "$address" 2 "$flag" >/dev/null
else
  if [ -e "$flag" ]; then
    echo "vardmol-poll: cannot write the release file $flag: it belongs to" \
      "$(stat -c %U "$flag"), this runs as $(id -un); no release run" >&2
  elif [ -d "$(dirname "$flag")" ]; then
    echo "vardmol-poll: cannot make the release file $flag: its directory belongs to" \
      "$(stat -c %U "$(dirname "$flag")"), this runs as $(id -un); no release run" >&2
  else
    echo "vardmol-poll: cannot make the release file $flag: its directory" \
      "$(dirname "$flag") is missing; no release run" >&2
  fi
fi
exec "$ifcico" "$@" "$target"
