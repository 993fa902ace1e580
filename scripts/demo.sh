#!/usr/bin/env bash
# Builds vardmol, sets up a small demo outbound in demo/ beside a copy of the
# program, runs two toss runs and a release run on it and shows the logs.
# Run as root on Debian, it installs what the build needs when it is missing
# (cmake, g++, make); otherwise it names the packages.
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-demo"
demo="$root/demo"

# shellcheck source=scripts/packages.sh
source "$root/scripts/packages.sh"
if ! need_packages cmake g++ make; then
  echo "demo.sh: the build needs cmake, g++ and make" >&2
  exit 1
fi

echo "== building vardmol"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARDMOL_TESTS=OFF >/dev/null
cmake --build "$build" --target vardmol -j2 >/dev/null

rm -rf "$demo"
mkdir -p "$demo"
cp "$build/vardmol" "$demo/vardmol"
cd "$demo"

if [ ${#demo} -gt 110 ]; then
  echo "demo.sh: the path $demo is too long for the 128-character settings" >&2
  exit 1
fi

# VARDMOL.INI: the 408-byte settings record. Main AKA 2:200/1 (each component
# as its written digits, one per 4 bits, little-endian), then four counted
# strings: Outbound (128), Logfile (128), Flow Ext (4), Execute (128).
counted() {  # capacity text
  local cap=$1 text=$2
  printf "\\$(printf '%03o' "${#text}")"
  printf '%s' "$text"
  head -c $((cap - ${#text})) /dev/zero
}
{
  printf '\002\000\000\000\000\002\000\000\001\000\000\000\000\000\000\000'
  counted 128 "$demo/out"
  counted 128 "$demo/vardmol.log"
  counted 4 ".HID"
  counted 128 "find out* -iname '*.?lo' | sort > processor-saw.txt"
} > VARDMOL.INI

cat > VARDMOL.CFG <<'CFG'
; VARDMOL.CFG for the demo: mail for these systems is held back from the
; mailer and released when they call.

; A boss node and its point, in our own zone 2.
GROUP 2:200/17
2:200/17    .HLO
2:200/17.3  .HLO     ; the point has its own flow file
END

; A node that is in a session right now (its busy flag is present).
GROUP 2:200/18
2:200/18    .CLO
END

; An uplink in zone 1, with its flow file in the outbound of zone 1.
GROUP 1:105/42
1:105/42    .HLO     % second zone
END
CFG

# The outbound as a mailer and a tosser on Linux leave it: flow files in
# lower case (one in upper case, from an older tool), waiting to be sent, and
# one system busy with its flow file hidden earlier.
mkdir -p out/00c80011.pnt out.001 files
for f in nodelist.z01 fileecho.tic point.pkt zone1.pkt; do
  echo "demo attach $f" > "files/$f"
done
printf '%s\n' "$demo/files/nodelist.z01" "^$demo/files/fileecho.tic" > out/00c80011.hlo
printf '%s\n' "$demo/files/point.pkt" > out/00c80011.pnt/00000003.hlo
printf '%s\n' "$demo/files/zone1.pkt" > out.001/0069002a.HLO
printf '%s\n' "$demo/files/nodelist.z01" > out/00c80012.HID
echo $$ > out/00c80012.bsy

show_outbound() {
  (find out out.001 -type f | sort | sed 's/^/    /')
}

toss_run() {  # what it is for
  echo
  echo "== toss run ($1): ./vardmol (headless, console lines below)"
  TERM=dumb ./vardmol | sed 's/^/    /'
  echo "   exit code ${PIPESTATUS[0]}"
  echo "   what the processor saw while the flow files were visible:"
  sed 's/^/    /' processor-saw.txt
  echo "   the outbound afterwards (hidden; the busy system untouched):"
  show_outbound
}

echo
echo "== outbound before the first toss run"
show_outbound

toss_run "the first: the flow files the tosser made are put on hold"
toss_run "after the next toss: shown for the processor, then hidden again"

echo
echo "== release run when 2:200/17 connects: ./vardmol release.log 2:200/17 2 session.flag"
TERM=dumb ./vardmol release.log 2:200/17 2 session.flag | sed 's/^/    /'

echo
echo "== outbound after the release run (2:200/17 and its point visible)"
show_outbound

echo
echo "== what is held now: ./vardmol --status (tab-separated when piped)"
./vardmol --status | sed 's/^/    /'
echo
echo "== ./vardmol --check"
./vardmol --check | sed 's/^/    /' || true

echo
echo "== vardmol.log (both toss runs: hide; show, hide; UTF-8, lines end in LF)"
sed 's/^/    /' vardmol.log
echo "== release.log (the release run: show)"
sed 's/^/    /' release.log
echo
echo "The demo lives in $demo; run it again with: bash scripts/demo.sh"
