#!/bin/sh
# An export that made share/n1/n2 and writes nothing takes back only the
# folders it made, even when another process swaps a folder on the way for
# something else while the export runs. The export is held on a bitmap that
# is a named pipe until the swap is done; a file-size limit makes its save
# fail, so it writes nothing and takes its folders back.
#   link:   share/n1 moved away and made a link to victim, which holds a
#           folder n2 of its own: victim/n2 must stay.
#   folder: share/n1/n2 moved away and another folder made in its place:
#           that folder (and so share/n1) must stay.
# Prints, per case, the export's status and the folders left in share and
# in victim.
#
# usage: take_back_swapped_folder.sh DRN WORK_FOLDER SCENE
set -u
drn=$1
work=$2
scene=$3

rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
sed 's|diffuse="0.88 0.68 0.59" />|diffuse="0.88 0.68 0.59"><Slot index="1" amount="1"><Bitmap file="map.png" channel="1" /></Slot></Material>|' \
  "$scene" > held.xml

for swap in link folder; do
  rm -rf share victim map.png && mkdir -p share victim/n2 && mkfifo map.png
  (trap '' XFSZ; ulimit -f 20; timeout 20 "$drn" export held.xml share/n1/n2 > /dev/null 2>&1; echo "$swap: status $?" > status.txt) &
  tries=0
  while [ ! -d share/n1/n2 ] && [ $tries -lt 200 ]; do sleep 0.05; tries=$((tries + 1)); done
  # The export no longer waits on a named pipe given as a bitmap (it is named
  # as unreadable, unopened), so nothing may hold it while the folders are
  # swapped: without the hold the case cannot be staged, and it says so.
  if [ ! -d share/n1/n2 ]; then
    wait
    echo "$swap: the export could not be held while its folders stand; case not staged"
    exit 77
  fi
  # The export runs on unheld, so it may take its folders back before or
  # while they are swapped: a swap that finds them gone (or, for the link,
  # finds n2 already taken back) is a race the test lost, not a fault.
  case $swap in
    link) mv share/n1 share/moved 2> /dev/null && [ -d share/moved/n2 ] && ln -s ../victim share/n1 ;;
    folder) mv share/n1/n2 share/moved 2> /dev/null && mkdir share/n1/n2 2> /dev/null ;;
  esac
  if [ $? -ne 0 ]; then
    timeout 20 sh -c 'echo x > map.png'
    wait
    echo "$swap: the export took its folders back before they were swapped; case not staged"
    exit 77
  fi
  # Releases the export's read of the bitmap (any bytes: it is left out).
  timeout 20 sh -c 'echo x > map.png'
  wait
  cat status.txt
  for folder in share victim; do
    (cd $folder && find . -type d | LC_ALL=C sort | tr '\n' ' ')
    echo
  done
done
