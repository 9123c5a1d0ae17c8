#!/bin/sh
# Whether the export puts every node and every skinned point where `drn
# host` puts them, in scenes a user writes by hand: the first character
# with one row's nodes added (names that repeat; skinned meshes under the
# helpers and bones the rig allows, placed plainly, turned, scaled or
# moved). Run in a scratch folder.
#
# usage: placed_as_described.sh DRN FIRST_CHARACTER ROW [SKIN...]
#
# ROW is one of
#   names-after-both, names-between, names-hair-first, names-hair-last:
#     two nodes "Kiste" and a child "Deckel" of that name (written after
#     both, between them, one Kiste in the hair written before or after the
#     other), compared node by node with the host (world_agreement.sh);
#   names-rig: a second "KT_Head" in the hair: the line refusing it and
#     the number of files written (none);
#   names-skin, names-physique: besides, a mesh written after both Kistes
#     weighted wholly on "Kiste" by a Skin or a Physique, at rest;
#   names-refused: one Kiste at the top, one on KT_Spine02 (where the rig
#     wants no such node) and "Kappe" under Kiste after both: the lines of
#     the validation report that refuse them;
#   PLACE-TRANSFORM (PLACE helper, hair or bone; TRANSFORM plain, turned,
#     scaled or moved): a skinned mesh on a helper at the top, on a helper
#     in the hair, or the tongue on its jaw bone, the helper or the jaw
#     placed so; once per SKIN given (skin, physique, both, unweighted),
#     the mesh at rest.
# Prints what world_agreement.sh prints and, for each mesh checked, `exit
# N` of its export and the line of skinned_at_rest.awk.
set -u
drn=$1
first=$2
row=$3
shift 3
here=$(dirname "$0")

# The transforms of a parent, as a `local`.
transform() {
  case $1 in
    plain) echo "1 0 0 0 1 0 0 0 1 0 0 0" ;;
    turned) echo "0 1 0 -1 0 0 0 0 1 0 0 0" ;;
    scaled) echo "2 0 0 0 0.5 0 0 0 1.5 0 0 0" ;;
    moved) echo "1 0 0 0 1 0 0 0 1 5 -3 7" ;;
  esac
}

# The weights of three points wholly on BONE, or none.
weights() {
  case $1 in
    skin) echo "<Skin><Bone node=\"$2\" /><Vertex i=\"0\"><W bone=\"0\" w=\"1\" /></Vertex><Vertex i=\"1\"><W bone=\"0\" w=\"1\" /></Vertex><Vertex i=\"2\"><W bone=\"0\" w=\"1\" /></Vertex></Skin>" ;;
    physique) echo "<Physique><Vertex i=\"0\" type=\"1\"><W node=\"$2\" w=\"1\" /></Vertex><Vertex i=\"1\" type=\"1\"><W node=\"$2\" w=\"1\" /></Vertex><Vertex i=\"2\" type=\"1\"><W node=\"$2\" w=\"1\" /></Vertex></Physique>" ;;
    both) echo "$(weights skin "$2")$(weights physique "$2")" ;;
    unweighted) echo "<Skin><Bone node=\"$2\" /></Skin>" ;;
  esac
}

# The first character with `$1` written before its end, as $row.xml.
scene() {
  awk -v extra="$1" '/^<\/HostScene>/ { print extra } { print }' "$first" > "$row.xml"
}

hair='<Node name="KT_Hair" parent="KT_Head"><Helper /></Node>
<Node name="KT_HairMesh" parent="KT_Hair" material="skin"><Mesh><Verts>0 0 10 1 0 10 0 1 10</Verts><Face v="0 1 2" /></Mesh></Node>'
kiste_x='<Node name="Kiste" local="1 0 0 0 1 0 0 0 1 50 0 0"><Helper /></Node>'
kiste_y='<Node name="Kiste" local="0 1 0 -1 0 0 0 0 1 0 50 0"><Helper /></Node>'
kiste_hair='<Node name="Kiste" parent="KT_Hair" local="0 0 1 0 1 0 -1 0 0 0 0 20"><Helper /></Node>'
deckel='<Node name="Deckel" parent="Kiste" local="1 0 0 0 1 0 0 0 1 10 0 0"><Helper /></Node>'
points="0 0 0 1 0 0 0 1 0"
mesh() { echo "<Node name=\"KT_Eyewinker\" parent=\"$1\" material=\"skin\" local=\"1 0 0 0 1 0 0 0 1 1 2 3\"><Mesh><Verts>$points</Verts><Face v=\"0 1 2\" /></Mesh><Modifiers>$2</Modifiers></Node>"; }

# Exports $row.xml and checks MESH at rest (written POINTS).
at_rest() {
  rm -rf "$row"
  "$drn" export "$row.xml" "$row" > /dev/null 2> "$row.log"
  echo "exit $?"
  "$drn" host "$row.xml" 0 > "$row.host.txt"
  "$drn" eval "$row/$row.zAvatar" 0 > "$row.eval.txt" 2>&1
  awk -f "$here/skinned_at_rest.awk" -v mesh="$1" -v points="$2" "$row.host.txt" "$row.eval.txt"
}

case $row in
  names-after-both) scene "$kiste_x
$kiste_y
$deckel" ;;
  names-between) scene "$kiste_x
$deckel
$kiste_y" ;;
  names-hair-first) scene "$hair
$kiste_hair
$kiste_x
$deckel" ;;
  names-hair-last) scene "$hair
$kiste_x
$kiste_hair
$deckel" ;;
  names-refused)
    scene "$kiste_x
<Node name=\"Kiste\" parent=\"KT_Spine02\"><Helper /></Node>
<Node name=\"Kappe\" parent=\"Kiste\"><Helper /></Node>"
    rm -rf "$row"
    "$drn" export "$row.xml" "$row" > /dev/null 2> "$row.log"
    echo "exit $?"
    grep 'should not appear' "$row.log"
    exit 0 ;;
  names-rig)
    scene "$hair
<Node name=\"KT_Head\" parent=\"KT_Hair\"><Helper /></Node>"
    rm -rf "$row"
    "$drn" export "$row.xml" "$row" > "$row.out" 2> "$row.log"
    echo "exit $?"
    grep '^Error' "$row.log"
    wc -l < "$row.out"
    exit 0 ;;
  names-skin | names-physique)
    scene "$kiste_x
$kiste_y
$deckel
<Node name=\"KT_Eyewinker\" material=\"skin\"><Mesh><Verts>$points</Verts><Face v=\"0 1 2\" /></Mesh><Modifiers>$(weights "${row#names-}" Kiste)</Modifiers></Node>" ;;
  *)
    place=${row%-*}
    local=$(transform "${row#*-}")
    for skin in "$@"; do
      case $place in
        helper) scene "<Node name=\"Halter\" local=\"$local\"><Helper /></Node>
$(mesh Halter "$(weights "$skin" KT_Head)")" ;;
        hair) scene "$hair
<Node name=\"Spange\" parent=\"KT_Hair\" local=\"$local\"><Helper /></Node>
$(mesh Spange "$(weights "$skin" KT_Head)")" ;;
        bone)
          sed -e "s|<Node name=\"Bone_Jaw01\" parent=\"Bone_Facial\">|<Node name=\"Bone_Jaw01\" parent=\"Bone_Facial\" local=\"$local\">|" \
              -e "s|\(<Node name=\"KT_Tongue\" parent=\"Bone_Jaw01\" material=\"tongue\"><Mesh><Verts>0 0 0 1 0 0 0 0 1</Verts><Face v=\"0 1 2\" /></Mesh>\)|\1<Modifiers>$(weights "$skin" Bone_Jaw01 | sed 's/[\/&|]/\\&/g')</Modifiers>|" \
              "$first" > "$row.xml" ;;
      esac
      if [ "$place" = bone ]; then at_rest KT_Tongue "0 0 0 1 0 0 0 0 1"; else at_rest KT_Eyewinker "$points"; fi
    done
    exit 0 ;;
esac
sh "$here/world_agreement.sh" "$drn" "$row.xml" "$row" 0:0
case $row in
  names-skin | names-physique) at_rest KT_Eyewinker "$points" ;;
esac
