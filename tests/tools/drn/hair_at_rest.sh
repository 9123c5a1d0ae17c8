#!/bin/sh
# Where a hair mesh stands at rest in the avatar: SCENE with a helper
# `KT_Hair` under `KT_Head` (placed by HAIR_LOCAL, twelve numbers, or
# nothing when empty) holding the mesh `KT_HairMesh` (placed by MESH_LOCAL)
# of the three points 0 0 10, 1 0 10 and 0 1 10, all weighted wholly on
# `KT_Head` by DEFORM: `skin`, `physique`, or `skin-without-weights` (a Skin
# listing the bone and no weight), exported into OUT.
#
# usage: sh hair_at_rest.sh DRN SCENE OUT DEFORM HAIR_LOCAL MESH_LOCAL
# Prints `exit N` for the export, the export's lines that name
# `KT_HairMesh`, and the mesh's three points as `drn eval` of the avatar
# places them at time 0, each coordinate to three decimals.
set -u
drn=$1
scene=$2
out=$3
deform=$4
hair_local=${5:+ local=\"$5\"}
mesh_local=${6:+ local=\"$6\"}
case $deform in
  skin)
    modifiers='<Skin><Bone node="KT_Head" /><Vertex i="0"><W bone="0" w="1" /></Vertex><Vertex i="1"><W bone="0" w="1" /></Vertex><Vertex i="2"><W bone="0" w="1" /></Vertex></Skin>' ;;
  physique)
    modifiers='<Physique><Vertex i="0" type="1"><W node="KT_Head" w="1" /></Vertex><Vertex i="1" type="1"><W node="KT_Head" w="1" /></Vertex><Vertex i="2" type="1"><W node="KT_Head" w="1" /></Vertex></Physique>' ;;
  skin-without-weights)
    modifiers='<Skin><Bone node="KT_Head" /></Skin>' ;;
  *) echo "hair_at_rest.sh: no deformer $deform" >&2; exit 2 ;;
esac
hair="<Node name=\"KT_Hair\" parent=\"KT_Head\"$hair_local><Helper /></Node>"
mesh="<Node name=\"KT_HairMesh\" parent=\"KT_Hair\" material=\"skin\"$mesh_local><Mesh><Verts>0 0 10  1 0 10  0 1 10</Verts><Face v=\"0 1 2\" /></Mesh><Modifiers>$modifiers</Modifiers></Node>"
awk -v nodes="$hair$mesh" '/<\/HostScene>/ { print nodes } { print }' "$scene" > "$out.xml"
rm -rf "$out"
"$drn" export "$out.xml" "$out" > /dev/null 2> "$out.log"
echo "exit $?"
grep '^drn export: .*KT_HairMesh' "$out.log"
"$drn" eval "$out/$out.zAvatar" 0 | grep -A11 'CTriMesh "KT_HairMesh"' | grep -o 'WorldXYZ = ([^)]*' | \
  awk -F'[(,]' '{
    line = "points"
    for (i = 2; i <= 10; ++i) {
      v = sprintf("%.3f", $i + 0)
      if (v == "-0.000") v = "0.000"
      line = line " " v
    }
    print line
  }'
