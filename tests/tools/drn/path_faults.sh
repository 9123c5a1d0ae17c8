#!/bin/sh
# Every path argument of every drn verb, given a path the system cannot look
# at: one under a folder the user may not search (run as nobody in a child
# process), one through a symbolic-link loop, one with a 256-byte component.
# Each must give exactly one line on standard error naming the path with the
# system's reason, nothing on standard output, and the verb's status.
#
# usage: path_faults.sh DRN WORK_FOLDER HOST_FOLDER SCENE
# Prints one line per case that differs from the table, then a summary.
set -u
drn=$1
work=$2
host=$3
scene=$4

[ -d "$work/locked" ] && chmod 700 "$work/locked"
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
chmod 777 "$work"
# The inputs the verbs read besides the faulty path, readable by anyone.
"$drn" sample in.drn > /dev/null && "$drn" sample --tree in.spt || exit 1
printf '#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n\200\100\040\201' > in.hdr
cp "$scene" in.xml
chmod 644 in.drn in.spt in.hdr in.xml
# A folder no one but root may search (root is run as nobody below); a link
# that names itself; a name one byte longer than the file system takes.
mkdir -p locked && touch locked/x && chmod 000 locked
ln -sf loop loop
long=$(printf '%0256d' 0)

unprivileged=""
if [ "$(id -u)" = 0 ]; then
  unprivileged="setpriv --reuid=nobody --regid=nogroup --clear-groups"
fi

failed=0
cases=0
prints=
# check KIND EXPECTED_STATUS EXPECTED_LINE ARGS...: runs drn ARGS (as nobody
# for the kind "locked"), compares its standard error and status with the
# expected ones; standard output must stay empty unless `prints` is set
# (the verbs that print their result line or what they computed before the
# failed read or write).
check() {
  kind=$1
  want_status=$2
  want_line=$3
  shift 3
  cases=$((cases + 1))
  runner=""
  [ "$kind" = locked ] && runner=$unprivileged
  $runner "$drn" "$@" > out.txt 2> err.txt
  status=$?
  got_line=$(cat err.txt)
  if [ "$status" != "$want_status" ] || [ "$got_line" != "$want_line" ] || { [ -z "$prints" ] && [ -s out.txt ]; }; then
    failed=$((failed + 1))
    printf 'differs: drn %s (%s): status %s, stderr [%s], stdout %s bytes; wanted status %s, [%s]\n' \
      "$*" "$kind" "$status" "$got_line" "$(wc -c < out.txt)" "$want_status" "$want_line"
  fi
}

for kind in locked loop long; do
  case $kind in
    locked) p=locked/x; reason="Permission denied" ;;
    loop) p=loop/x; reason="Too many levels of symbolic links" ;;
    long) p=$long/x; reason="File name too long" ;;
  esac
  check $kind 1 "error: cannot read $p: $reason" info "$p"
  check $kind 1 "error: cannot read $p: $reason" dump "$p"
  check $kind 1 "error: cannot read $p: $reason" eval "$p" 0
  check $kind 1 "error: cannot read $p: $reason" copy "$p" copied.drn
  check $kind 1 "error: cannot read $p: $reason" tree "$p"
  prints=yes
  check $kind 1 "error: cannot read $p: $reason" image "$p"
  check $kind 1 "error: cannot write $p.spt: $reason" tree in.spt --save "$p.spt"
  check $kind 1 "error: cannot write $p.obj: $reason" tree in.spt --obj "$p.obj"
  check $kind 1 "error: cannot write $p.drn: $reason" copy in.drn "$p.drn"
  check $kind 1 "error: cannot write $p.drn: $reason" sample "$p.drn"
  check $kind 1 "error: cannot write $p.bmp: $reason" image in.hdr --out "$p.bmp"
  prints=
  check $kind 1 "drn host: $p: $reason" host "$p"
  check $kind 2 "drn export: $p: $reason" export "$p" out-$kind
  check $kind 1 "error: cannot write $p.spt: $reason" sample --tree "$p.spt"
  # The export's own paths: refused before the scene is read.
  check $kind 2 "drn export: OUT_FOLDER $p: ${p%/x}: $reason" export in.xml "$p" --host-folder "$host"
  check $kind 2 "drn export: --thumbnail $p: $reason" export in.xml out-$kind --thumbnail "$p" --host-folder "$host"
  check $kind 2 "drn export: --host-folder $p: $reason" export in.xml out-$kind --host-folder "$p"
done
# Nothing was made by the refused exports.
ls -d out-* 2> /dev/null
echo "path faults: $failed of $cases cases differ"
