#!/bin/sh
# Whether `drn host` and the exported file place every node alike: exports
# SCENE into OUT (an avatar, or with --motion CLIP the motions, CLIP.zMotion
# compared) and compares each node's world matrix at every TICK:MS pair,
# the host's at TICK with `drn eval` of the file at MS, with
# compare_world.awk beside this script. The rebuilt neck's twist bones
# (KT_NeckTwist01, KT_NeckTwist02) are left out: the export moves them on
# purpose; so is KT_Neck unless KT_WORLD_NECK is set (the rebuilt KT_Neck
# stands where the description's stands, but counts change with it).
#
# usage: world_agreement.sh DRN SCENE OUT [--motion CLIP] TICK:MS...
# Prints `exit N` for the export, then per pair `TICK:MS compared N nodes,
# D differ` after a line for each node that differs. KT_WORLD_TOLERANCE in
# the environment sets compare_world.awk's tolerance (1e-4 when unset): a
# time between sampled frames, where the file blends sampled keys linearly
# and the host evaluates its own keys, needs a looser one. KT_WORLD_SKIP
# names more nodes to leave out (a node a profile record corrects, which
# the export turns on purpose), and KT_EXPORT_HOST a host folder for the
# export (--host-folder).
set -u
drn=$1
scene=$2
out=$3
shift 3
here=$(dirname "$0")
clip=""
if [ "${1:-}" = "--motion" ]; then
  clip=$2
  shift 2
fi
rm -rf "$out"
host_folder=""
[ -n "${KT_EXPORT_HOST:-}" ] && host_folder="--host-folder ${KT_EXPORT_HOST}"
if [ -n "$clip" ]; then
  # shellcheck disable=SC2086
  "$drn" export "$scene" "$out" --option animation $host_folder > /dev/null 2>&1
  status=$?
  file="$out/$clip.zMotion"
else
  # shellcheck disable=SC2086
  "$drn" export "$scene" "$out" $host_folder > /dev/null 2>&1
  status=$?
  file="$out/$(basename "$scene" .xml).zAvatar"
fi
echo "exit $status"
neck="KT_Neck,"
[ -n "${KT_WORLD_NECK:-}" ] && neck=""
for pair in "$@"; do
  tick=${pair%%:*}
  ms=${pair#*:}
  "$drn" host "$scene" "$tick" > "$out.host.txt"
  "$drn" eval "$file" "$ms" > "$out.eval.txt"
  awk -f "$here/compare_world.awk" -v label="$pair" \
    -v skip="${neck}KT_NeckTwist01,KT_NeckTwist02${KT_WORLD_SKIP:+,$KT_WORLD_SKIP}" \
    -v tolerance="${KT_WORLD_TOLERANCE:-1e-4}" \
    "$out.host.txt" "$out.eval.txt"
done
