#!/bin/sh
# An export into the new folders share/n1/n2 that writes nothing (--type 9)
# takes back only the folders it made, whatever another process or user
# does to them while the export is held at a fixed point: DRN_TEST_HOLD
# stops it there (SIGSTOP), the case acts, SIGCONT lets it go on. The same
# in every build. Cases, one a line: NAME HOLD ACTION
#   another process makes share/n1/n2 just before the export's mkdir;
#   share/n1/n2 is swapped for another folder, or a link to victim/n2, just
#   after the export's mkdir; share/n1 for nobody's folder as the mkdir
#   returns (within its clock tick): the making ends there;
#   after the save, share/n1 is swapped for a link to victim, or
#   share/n1/n2 for another folder (each folder made is named: moved away,
#   or left where the way up stops), share/n1 moved away (both named as
#   moved away), or share/n1/n2 removed (share/n1 goes all the same);
#   between two folders taken back (held after the first): share/n1 is
#   swapped for another folder, or (OUT share/n1/n2/n3) share/n1/n2 moved
#   up into share;
#   between the look at share/n1 and its removal (held there), nobody
#   moves share/n1 away and makes an empty share/n1 of its own: that one
#   goes in its place, and the folder made is named as left;
#   there, share/n1 is moved away and removed (nothing is left to name),
#   or (OUT share/n1/n2/n3) share/n1/n2 is (the way up goes on: share/n1
#   goes), or nobody moves share/n1 away and puts a folder of its own that
#   holds a file under the name (the removal fails on that folder; the
#   folder made is named as moved away);
#   there (OUT share/n1/n2/n3, held before share/n1/n2 goes), share/n1/n2
#   is moved away and share/n1 removed, or moved away too and another
#   folder that holds a file put under its name: only share/n1/n2 is named,
#   as moved away (nothing of the made share/n1 is at that name);
#   there, nobody moves share/n1 away and puts a file, or a link, under
#   its name: the folder made is named as moved away;
#   between two folders taken back, another process makes a folder in
#   share/n1: share/n1 stays, named with the error of its removal;
#   before the take-back, share/n1 is moved away and the folder in it
#   removed (share/n1 is named as gone from its name: nothing held of it
#   tells a move from a removal), or share/n1/n2 removed and a folder put
#   in share/n1 (named with the removal's error);
#   (OUT share/n1/n2/n3) held before share/n1/n2/n3 goes, it and
#   share/n1/n2 are removed and a folder put in place of share/n1/n2, or,
#   once share/n1/n2/n3 went, share/n1/n2 is removed and a folder or a file
#   put in its place: nothing is left of the folders removed, and
#   share/n1, which holds what was put there, is named with the error of
#   its removal;
#   nothing is done (every folder made goes).
# Prints, per case, the export's status, the folders left in share and in
# victim, and the lines that name folders made and left.
#
# usage: take_back_swapped_folder.sh DRN WORK_FOLDER SCENE
set -u
. "$(dirname "$0")/hold_support.sh"
drn=$1
work=$2
scene=$3

rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
as_nobody="setpriv --reuid=65534 --regid=65534 --clear-groups"


while read -r name hold out action; do
  rm -rf share victim && mkdir -p share victim/n2 && chmod 777 share
  DRN_TEST_HOLD=$hold "$drn" export "$scene" "$out" --type 9 < /dev/null > /dev/null 2> err.txt &
  pid=$!
  held_or_ended $pid "$name at $hold" || continue
  as_nobody=$as_nobody sh -c "$action" < /dev/null || echo "$name: the action failed"
  kill -CONT $pid
  wait $pid
  echo "$name: status $?"
  for folder in share victim; do
    (cd $folder && find . -type d | LC_ALL=C sort | tr '\n' ' ')
    echo
  done
  grep 'made for the export and left' err.txt
done << 'EOF'
made-by-another make:2 share/n1/n2 mkdir share/n1/n2
swapped-for-folder made:2 share/n1/n2 mv share/n1/n2 share/moved && mkdir share/n1/n2
swapped-for-link made:2 share/n1/n2 mv share/n1/n2 share/moved && ln -s ../../victim/n2 share/n1/n2
swapped-by-nobody-at-once mkdir:1 share/n1/n2 $as_nobody sh -c 'mv share/n1 share/moved && mkdir share/n1'
swapped-later-for-link take-back share/n1/n2 mv share/n1 share/moved && ln -s ../victim share/n1
swapped-later-for-folder take-back share/n1/n2 mv share/n1/n2 share/moved && mkdir share/n1/n2
moved-before-the-take-back take-back share/n1/n2 mv share/n1 share/moved
inner-removed-before-the-take-back take-back share/n1/n2 rmdir share/n1/n2
swapped-between-removals took-back:1 share/n1/n2 mv share/n1 share/moved && mkdir share/n1
moved-up-between-removals took-back:1 share/n1/n2/n3 mv share/n1/n2 share/n2
swapped-before-removal removing:2 share/n1/n2 $as_nobody sh -c 'mv share/n1 share/moved && mkdir share/n1'
moved-and-removed-before-removal removing:2 share/n1/n2 $as_nobody sh -c 'mv share/n1 share/moved && rmdir share/moved'
inner-moved-and-removed-before-removal removing:2 share/n1/n2/n3 mv share/n1/n2 share/n1/gone && rmdir share/n1/gone
swapped-for-a-full-folder-before-removal removing:2 share/n1/n2 $as_nobody sh -c 'mv share/n1 share/moved && mkdir share/n1 && touch share/n1/x'
swapped-for-a-file-before-removal removing:2 share/n1/n2 $as_nobody sh -c 'mv share/n1 share/moved && touch share/n1'
swapped-for-a-link-before-removal removing:2 share/n1/n2 $as_nobody sh -c 'mv share/n1 share/moved && ln -s ../victim share/n1'
filled-between-removals took-back:1 share/n1/n2 mkdir share/n1/n2
outer-removed-after-inner-moved removing:2 share/n1/n2/n3 mv share/n1/n2 share/moved && rmdir share/n1
outer-replaced-after-inner-moved removing:2 share/n1/n2/n3 mv share/n1/n2 share/moved && mv share/n1 share/moved2 && mkdir share/n1 && touch share/n1/x
moved-and-inner-removed-before-the-take-back take-back share/n1/n2 mv share/n1 share/moved && rmdir share/moved/n2
inner-removed-and-outer-filled-before-the-take-back take-back share/n1/n2 rmdir share/n1/n2 && mkdir share/n1/x
inner-removed-and-replaced-before-removal removing:1 share/n1/n2/n3 rmdir share/n1/n2/n3 share/n1/n2 && mkdir share/n1/n2
middle-removed-and-replaced-between-removals took-back:1 share/n1/n2/n3 rmdir share/n1/n2 && mkdir share/n1/n2
middle-replaced-by-a-file-between-removals took-back:1 share/n1/n2/n3 rmdir share/n1/n2 && touch share/n1/n2
left-alone take-back share/n1/n2 true
EOF
