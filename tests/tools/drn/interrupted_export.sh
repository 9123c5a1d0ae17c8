#!/bin/sh
# An interruption ends an export with the signal's usual status and leaves
# none of the folders it made for OUT_FOLDER, whenever it comes: while the
# save writes into them (the temporary file goes first), while a folder is
# being made, while they are taken back, and at a depth of 1,100 folders
# under a limit of 1,024 descriptors. SIGPIPE (what a write to a pipe whose
# reader has gone sends, as in `drn export ... 2>&1 | head`) is one too, and
# so is SIGXCPU (a CPU-time limit reached: `ulimit -S -t`). The export is held at a fixed point
# (DRN_TEST_HOLD), sent the signal, then let go on (SIGCONT). Cases, one a
# line: NAME HOLD SIGNAL OUT TYPE (13 writes a character, 9 nothing).
# Prints, per case, the export's status and the count of what is left in
# share.
#
# usage: interrupted_export.sh DRN WORK_FOLDER CHARACTER_SCENE MOTION_SCENE
set -u
. "$(dirname "$0")/hold_support.sh"
drn=$1
work=$2
character=$3
motion=$4

rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
deep=share/$(printf 'a/%.0s' $(seq 1100))


while read -r name hold signal out type; do
  rm -rf share && mkdir share
  [ "$out" = deep ] && out=$deep
  scene=$motion
  [ "$type" = 13 ] && scene=$character
  # A job the shell starts in the background ignores SIGINT and SIGQUIT:
  # the export is given them at their default, as from a terminal (and
  # SIGPIPE and SIGXCPU, which a runner may ignore, at their own).
  (ulimit -n 1024 && ulimit -c 0 &&
    exec env --default-signal=INT,QUIT,PIPE,XCPU DRN_TEST_HOLD=$hold "$drn" export "$scene" "$out" --type "$type" \
      < /dev/null > /dev/null 2>&1) &
  pid=$!
  held_or_ended $pid "$name at $hold" || continue
  kill -s "$signal" $pid
  kill -s CONT $pid
  wait $pid 2> /dev/null
  echo "$name: status $?, left in share: $(cd share && find . -mindepth 1 | wc -l)"
done << 'EOF'
save-int write INT share/n1/n2 13
save-term write TERM share/n1/n2 13
save-hup write HUP share/n1/n2 13
save-quit write QUIT share/n1/n2 13
making-int made:2 INT share/n1/n2 9
taking-back-int took-back:1 INT share/n1/n2 9
deep-int take-back INT deep 9
save-pipe write PIPE share/n1/n2 13
making-pipe made:2 PIPE share/n1/n2 9
taking-back-pipe took-back:1 PIPE share/n1/n2 9
save-xcpu write XCPU share/n1/n2 13
making-xcpu made:2 XCPU share/n1/n2 9
taking-back-xcpu took-back:1 XCPU share/n1/n2 9
EOF
