#!/bin/sh
# Every way the folders of OUT_FOLDER can be refused names the folder at
# fault before the reason, unless it is OUT_FOLDER itself. The exports run
# as nobody (root may search and write anywhere) in a child process:
# under a folder nobody may not search (at once, deeper, through a link),
# in or at a folder nobody may not write, under a file, through a link
# loop; and a folder on the way that stops taking new folders while the
# export makes them (held before its second folder, DRN_TEST_HOLD). Cases,
# one a line: OUT and, for the last, the hold. Prints each export's
# standard error and status, then what is left of the folders it made.
#
# usage: out_folder_refusals.sh DRN WORK_FOLDER SCENE
set -u
. "$(dirname "$0")/hold_support.sh"
drn=$1
work=$2
scene=$3

[ -d "$work" ] && chmod -R u+rwx "$work"
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
chmod 755 .
cp "$scene" scene.xml && chmod 644 scene.xml
as_nobody="setpriv --reuid=65534 --regid=65534 --clear-groups"
mkdir -m 700 nosearch && mkdir -m 755 open && mkdir -m 700 open/nosearch && ln -s nosearch to-nosearch
mkdir -m 555 readonly && touch file && ln -s loop loop
mkdir -m 777 share


while read -r out hold; do
  if [ -z "$hold" ]; then
    $as_nobody "$drn" export scene.xml "$out" < /dev/null > /dev/null 2> err.txt
    status=$?
    echo "$(cat err.txt) (status $status)"
    continue
  fi
  DRN_TEST_HOLD=$hold $as_nobody "$drn" export scene.xml "$out" < /dev/null > /dev/null 2> err.txt &
  pid=$!
  held_or_ended $pid "$out at $hold" || continue
  chmod 555 share/n1
  kill -CONT $pid
  wait $pid
  status=$?
  echo "$(cat err.txt) (status $status)"
  echo "left in share: $(cd share && find . | LC_ALL=C sort | tr '\n' ' ')"
done << 'EOF'
nosearch/o
nosearch/a/b
open/nosearch/o
to-nosearch/o
readonly/o
readonly
file/o
loop/o
share/n1/n2/n3 make:2
EOF
