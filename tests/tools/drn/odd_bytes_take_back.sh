#!/bin/sh
# An export into share/NAME/n2/n3, NAME holding a control byte (0x01,
# 0x7F), that writes nothing (--type 9), held before its take-back while
# share/NAME/n2 is moved away: the lines that name the folders left show
# the byte as \xNN, the same when the export ends by itself as when
# SIGTERM comes there and the interruption handler says them.
# Prints, per name and ending, the status and the lines.
#
# usage: odd_bytes_take_back.sh DRN WORK_FOLDER SCENE
set -u
. "$(dirname "$0")/hold_support.sh"
drn=$1
work=$2
scene=$3

rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
for byte in 001 177; do
  name=$(printf "a\\${byte}b")
  for ending in by-itself by-a-signal; do
    rm -rf share && mkdir share
    DRN_TEST_HOLD=take-back "$drn" export "$scene" "share/$name/n2/n3" --type 9 < /dev/null > /dev/null 2> err.txt &
    pid=$!
    held_or_ended $pid "$byte $ending" || continue
    mv "share/$name/n2" share/away
    [ $ending = by-a-signal ] && kill -TERM $pid
    kill -CONT $pid
    wait $pid 2> /dev/null
    echo "$byte $ending: status $?"
    grep -a '^drn export: ' err.txt
  done
done
