# One placement rule everywhere: `drn host`, the bind poses taken from it,
# the avatar and every motion put each node where the description and its
# inheritance flags put it. Included from tools/CMakeLists.txt.
set(KT_INHERIT_TESTS ${PROJECT_SOURCE_DIR}/tests/tools/drn)
set(KT_WORLD_AGREEMENT "sh ${KT_INHERIT_TESTS}/world_agreement.sh $<TARGET_FILE:drn>")

# The right hand of the first character, three ways: scaled 1.5 by its
# `local`, scaled unevenly by keys over Walk, and scaled unevenly by
# `local` and turned by keys over Walk; its forearm is scaled 1.3, so the
# hand's offset (10 along x) is carried 13 out.
set(KT_HAND_IS "s|<Node name=\"KT_R_Hand\" parent=\"KT_R_Forearm\"><Transform inherit=\"448\" />")
set(KT_FOREARM "s|<Node name=\"KT_R_Forearm\" parent=\"KT_R_UpperArm\"|& local=\"1.3 0 0 0 1.3 0 0 0 1.3 5 0 0\"|")
set(KT_HAND_local "${KT_HAND_IS}|<Node name=\"KT_R_Hand\" parent=\"KT_R_Forearm\" local=\"1.5 0 0 0 1.5 0 0 0 1.5 10 0 0\"><Transform inherit=\"448\" />|")
set(KT_HAND_keys "${KT_HAND_IS}|<Node name=\"KT_R_Hand\" parent=\"KT_R_Forearm\" local=\"1 0 0 0 1 0 0 0 1 10 0 0\"><Transform inherit=\"448\"><Scale><Key t=\"0\" v=\"1.5 1.2 1\" /><Key t=\"4800\" v=\"2 1 0.5\" /></Scale></Transform>|")
set(KT_HAND_turned "${KT_HAND_IS}|<Node name=\"KT_R_Hand\" parent=\"KT_R_Forearm\" local=\"2 0 0 0 1 0 0 0 0.5 10 0 0\"><Transform inherit=\"448\"><Rotation><Key t=\"0\" v=\"0 0 0.3826834 0.9238795\" /><Key t=\"4800\" v=\"0.5 0.5 0.5 0.5\" /></Rotation></Transform>|")
# Signs: the hand mirrored by its `local` (turned and scaled unevenly
# too), keyed to scale (-1, -1, 1) (a half turn) and then (-1.5, -1, 2),
# keyed to the mirror (-1, 1, 1) and then (1.2, -0.8, 1) while turned by
# keys, and keyed in scale alone (no `local`) to (1, -1, -1) and then
# (-1, 1, 2). Children that leave out the hand's scale or rotation leave
# out the same part of it in the host and in the file.
set(KT_HAND_mirrored "${KT_HAND_IS}|<Node name=\"KT_R_Hand\" parent=\"KT_R_Forearm\" local=\"0 -2 0 -1 0 0 0 0 0.5 10 0 0\"><Transform inherit=\"448\" />|")
set(KT_HAND_halfturn-keys "${KT_HAND_IS}|<Node name=\"KT_R_Hand\" parent=\"KT_R_Forearm\" local=\"1 0 0 0 1 0 0 0 1 10 0 0\"><Transform inherit=\"448\"><Scale><Key t=\"0\" v=\"-1 -1 1\" /><Key t=\"4800\" v=\"-1.5 -1 2\" /></Scale></Transform>|")
set(KT_HAND_mirror-keys "${KT_HAND_IS}|<Node name=\"KT_R_Hand\" parent=\"KT_R_Forearm\" local=\"1 0 0 0 1 0 0 0 1 10 0 0\"><Transform inherit=\"448\"><Rotation><Key t=\"0\" v=\"0 0 0.3826834 0.9238795\" /><Key t=\"4800\" v=\"0.5 0.5 0.5 0.5\" /></Rotation><Scale><Key t=\"0\" v=\"-1 1 1\" /><Key t=\"4800\" v=\"1.2 -0.8 1\" /></Scale></Transform>|")
set(KT_HAND_sign-keys-alone "${KT_HAND_IS}|<Node name=\"KT_R_Hand\" parent=\"KT_R_Forearm\"><Transform inherit=\"448\"><Scale><Key t=\"0\" v=\"1 -1 -1\" /><Key t=\"4800\" v=\"-1 1 2\" /></Scale></Transform>|")

# Every inheritance flag value on the nodes under that hand: in the avatar
# its floor bones and accessory pivot (placed, turned and scaled, or on the
# hand), which the checks let carry any flags; in the motions also its
# fingers (placed, turned, scaled; the next joint of the first finger 2
# along x under it with 448), which a motion keeps whatever their flags.
# The host and the file agree on every node (the rebuilt neck aside): the
# avatar at rest, Walk at its first and last key.
foreach(flags 0 7 56 63 448 511)
  set(floor "-e 's|<Node name=\"KT_R_Hand01_Floor01\" parent=\"KT_R_Hand\">|<Node name=\"KT_R_Hand01_Floor01\" parent=\"KT_R_Hand\" local=\"1 0 0 0 1 0 0 0 1 3 1 0\"><Transform inherit=\"${flags}\" />|'")
  string(APPEND floor " -e 's|<Node name=\"KT_R_Hand01_Floor02\" parent=\"KT_R_Hand\">|<Node name=\"KT_R_Hand01_Floor02\" parent=\"KT_R_Hand\" local=\"0 1 0 -1 0 0 0 0 1 0 2 1\"><Transform inherit=\"${flags}\" />|'")
  string(APPEND floor " -e 's|<Node name=\"KT_R_Hand01_Floor03\" parent=\"KT_R_Hand\">|<Node name=\"KT_R_Hand01_Floor03\" parent=\"KT_R_Hand\" local=\"1.2 0 0 0 0.8 0 0 0 1 -1 0 2\"><Transform inherit=\"${flags}\" />|'")
  string(APPEND floor " -e 's|\\(<Node name=\"KT_R_Hand01_Floor0[456]\" parent=\"KT_R_Hand\">\\)|\\1<Transform inherit=\"${flags}\" />|'")
  string(APPEND floor " -e 's|\\(<Node name=\"KT_R_Hand_Acc_Pivot\" parent=\"KT_R_Hand\">\\)|\\1<Transform inherit=\"${flags}\" />|'")
  set(fingers "-e 's|<Node name=\"KT_R_Finger00\" parent=\"KT_R_Hand\"><Transform inherit=\"448\" />|<Node name=\"KT_R_Finger00\" parent=\"KT_R_Hand\" local=\"1 0 0 0 1 0 0 0 1 2 0 0\"><Transform inherit=\"${flags}\" />|'")
  string(APPEND fingers " -e 's|<Node name=\"KT_R_Finger10\" parent=\"KT_R_Hand\"><Transform inherit=\"448\" />|<Node name=\"KT_R_Finger10\" parent=\"KT_R_Hand\" local=\"0 1 0 -1 0 0 0 0 1 1 1 0\"><Transform inherit=\"${flags}\" />|'")
  string(APPEND fingers " -e 's|<Node name=\"KT_R_Finger20\" parent=\"KT_R_Hand\"><Transform inherit=\"448\" />|<Node name=\"KT_R_Finger20\" parent=\"KT_R_Hand\" local=\"1.2 0 0 0 1 0 0 0 0.8 0 0 1\"><Transform inherit=\"${flags}\" />|'")
  string(APPEND fingers " -e 's|\\(<Node name=\"KT_R_Finger[34]0\" parent=\"KT_R_Hand\"><Transform inherit=\"\\)448|\\1${flags}|'")
  string(APPEND fingers " -e 's|<Node name=\"KT_R_Finger01\" parent=\"KT_R_Finger00\"|& local=\"1 0 0 0 1 0 0 0 1 2 0 0\"|'")
  foreach(parent local keys turned mirrored halfturn-keys mirror-keys sign-keys-alone)
    set(name inherit-${flags}-${parent})
    add_test(NAME drn.export-${name}-places-every-node-as-the-host COMMAND sh -c
      "sed -e '${KT_FOREARM}' -e '${KT_HAND_${parent}}' ${floor} ${KT_SCENES}/first_character.xml > ${name}.xml && \
       sed ${fingers} ${name}.xml > ${name}-motion.xml && \
       ${KT_WORLD_AGREEMENT} ${name}.xml ${name} 0:0 && \
       ${KT_WORLD_AGREEMENT} ${name}-motion.xml ${name}-motion --motion Walk 0:0 4800:1000"
      WORKING_DIRECTORY ${DRN_WORK})
    set_tests_properties(drn.export-${name}-places-every-node-as-the-host PROPERTIES PASS_REGULAR_EXPRESSION
      "^exit 0\n0:0 compared 240 nodes, 0 differ\nexit 0\n0:0 compared 54 nodes, 0 differ\n4800:1000 compared 54 nodes, 0 differ\n$")
  endforeach()
endforeach()

# Bind poses from the host's placement: a mesh weighted on a bone under a
# scaled parent stays at rest where the description writes it, however the
# bone's flags leave the scale out. Each row: the scale, the mesh, its
# weights, and the vertices as written (fields between @).
set(KT_HIPS_SCALED "s|<Position><Key t=\"0\" v=\"0 0 95\" /></Position>|&<Scale><Key t=\"0\" v=\"1.1 1.1 1.1\" /></Scale>|")
set(KT_SPINE_SCALED "s|<Node name=\"KT_Spine02\" parent=\"KT_Spine01\"><Transform inherit=\"448\" />|<Node name=\"KT_Spine02\" parent=\"KT_Spine01\"><Transform inherit=\"448\"><Scale><Key t=\"0\" v=\"2 2 2\" /></Scale></Transform>|")
set(KT_FOREARM_SCALED "s|<Node name=\"KT_R_Forearm\" parent=\"KT_R_UpperArm\"|& local=\"1.5 0 0 0 1.5 0 0 0 1.5 0 0 0\"|")
set(KT_HAND_PLACED "s|<Node name=\"KT_R_Hand\" parent=\"KT_R_Forearm\"|& local=\"1 0 0 0 1 0 0 0 1 10 0 0\"|")
set(KT_HEAD_SKIN "<Skin><Bone node=\\\"KT_Head\\\" /><Vertex i=\\\"0\\\"><W bone=\\\"0\\\" w=\\\"1\\\" /></Vertex></Skin>")
set(KT_HEAD_PHYSIQUE "<Physique><Vertex i=\\\"0\\\" type=\\\"1\\\"><W node=\\\"KT_Head\\\" w=\\\"1\\\" /></Vertex></Physique>")
set(KT_HAND_SKIN "<Skin><Bone node=\\\"KT_R_Forearm\\\" /><Bone node=\\\"KT_R_Hand\\\" /><Vertex i=\\\"0\\\"><W bone=\\\"1\\\" w=\\\"1\\\" /></Vertex><Vertex i=\\\"1\\\"><W bone=\\\"0\\\" w=\\\"0.5\\\" /><W bone=\\\"1\\\" w=\\\"0.5\\\" /></Vertex></Skin>")
foreach(row "hips-skin@${KT_HIPS_SCALED}@KT_Face@${KT_HEAD_SKIN}@0, 0, 160, 1, 0, 160,"
            "hips-physique@${KT_HIPS_SCALED}@KT_Face@${KT_HEAD_PHYSIQUE}@0, 0, 160, 1, 0, 160,"
            "spine-skin@${KT_SPINE_SCALED}@KT_Face@${KT_HEAD_SKIN}@0, 0, 160, 1, 0, 160,"
            "forearm-skin@${KT_FOREARM_SCALED}@KT_Hands@${KT_HAND_SKIN}@0, 0, 140, 1, 0, 140,")
  string(REPLACE "@" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 scaled)
  list(GET row 2 mesh)
  list(GET row 3 weights)
  list(GET row 4 vertices)
  string(REPLACE "." "\\." vertices "${vertices}")
  add_test(NAME drn.export-${name}-weighted-under-a-scaled-parent-at-rest COMMAND sh -c
    "sed -e '${scaled}' -e '${KT_HAND_PLACED}' ${KT_SCENES}/first_character.xml | \
     sed \"/<Node name=\\\"${mesh}\\\"/,/<\\\\/Node>/ s|<Modifiers>|<Modifiers>${weights}|\" > rest-${name}.xml && \
     rm -rf rest-${name} && $<TARGET_FILE:drn> export rest-${name}.xml rest-${name} > /dev/null 2>&1; echo \"exit $?\"; \
     $<TARGET_FILE:drn> eval rest-${name}/rest-${name}.zAvatar 0 | grep -A11 'CTriMesh \"${mesh}\"' | grep -o 'WorldXYZ = ([^,]*,[^,]*,[^,]*,[^,]*,[^,]*,[^,]*,'"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-${name}-weighted-under-a-scaled-parent-at-rest PROPERTIES PASS_REGULAR_EXPRESSION
    "^exit 0\nWorldXYZ = \\(${vertices}\n$")
endforeach()

# A skinned point through its bone: KT_Face's vertex 0 moved to 1e20 and
# weighted on KT_Head. Under hips scaled 1e-19 (which KT_Head does not
# inherit) it is written, evaluates finite and stays where it is written;
# with KT_Head's own scale keyed from 1e-19 to 1 its bind pose would carry
# it to 1e39 at the later key, and the description is refused at the
# vertex's line, nothing written.
set(KT_FAR_FACE_VERTEX "/<Node name=\"KT_Face\"/,/<\\/Node>/ {s|<Verts>0 0 160 |<Verts>1e20 0 160 |; s|<Modifiers>|<Modifiers><Skin><Bone node=\"KT_Head\" /><Vertex i=\"0\"><W bone=\"0\" w=\"1\" /></Vertex></Skin>|}")
set(KT_HIPS_TINY "s|<Position><Key t=\"0\" v=\"0 0 95\" /></Position>|&<Scale><Key t=\"0\" v=\"1e-19 1e-19 1e-19\" /></Scale>|")
set(KT_HEAD_GROWS "s|<Rotation><Key t=\"0\" v=\"0 0 0 1\" /><Key t=\"4800\" v=\"0 0 0.0871557 0.9961947\" />|<Scale><Key t=\"0\" v=\"1e-19 1e-19 1e-19\" /><Key t=\"4800\" v=\"1 1 1\" /></Scale>&|")
add_test(NAME drn.export-far-vertex-skinned-through-a-tiny-bone COMMAND sh -c
  "for row in hips head; do \
     if [ $row = hips ]; then scale='${KT_HIPS_TINY}'; else scale='${KT_HEAD_GROWS}'; fi; \
     sed -e \"$scale\" -e '${KT_FAR_FACE_VERTEX}' ${KT_SCENES}/first_character.xml > tiny-$row.xml; \
     rm -rf tiny-$row; $<TARGET_FILE:drn> export tiny-$row.xml tiny-$row 2> tiny-$row.log; echo \"exit $?\"; \
     grep '^drn export' tiny-$row.log | sed 's|: .*/|: |'; ls -d tiny-$row 2>/dev/null | wc -l; \
     if [ -d tiny-$row ]; then \
       $<TARGET_FILE:drn> eval tiny-$row/tiny-$row.zAvatar 0 | grep -ci -e nan -e inf; \
       $<TARGET_FILE:drn> eval tiny-$row/tiny-$row.zAvatar 0 | grep -A11 'CTriMesh \"KT_Face\"' | grep -o 'WorldXYZ = ([^,]*,[^,]*,[^,]*,'; \
     fi; \
   done"
  WORKING_DIRECTORY ${DRN_WORK})
set_tests_properties(drn.export-far-vertex-skinned-through-a-tiny-bone PROPERTIES PASS_REGULAR_EXPRESSION
  "^tiny-hips/tiny-hips.zAvatar\nexit 0\n1\n0\nWorldXYZ = \\(1.00000002e\\+20, 0, 160,\nexit 2\ndrn export: tiny-head.xml: line [0-9]+: node 'KT_Face': the weights of vertex 0 take it past the float range through its bones\n0\n$")

include(${KT_INHERIT_TESTS}/repeated_names_tests.cmake)

# A skinned hair at rest: KT_HairMesh under a helper KT_Hair under KT_Head
# (which stands at z 95), its points 0 0 10, 1 0 10 and 0 1 10 weighted on
# KT_Head. The character's hair step turns the points and the bind poses
# each -90 degrees about x (p becomes (x, z, -y)), so a point the host puts
# at p M + T (M the mesh's 3x3, T its place) is written to stand at
# p R M R + T, and one line names the turn. A skin without weights binds
# every point to the mesh's own node, which is never turned against the
# mesh: a half turn about the mesh's x through its node. Each row: its name, the
# deformer, the helper's and the mesh's `local`, the line when it is said,
# the points (worked out by hand).
set(KT_HAIR_TURN_LINE "drn export: mesh \"KT_HairMesh\": skinned, so its points and its skin's bind poses are each turned -90 degrees about x \\(the character's hair step\\): at rest it stands a half turn about x through its node from where the scene puts it, where it is not turned against its bones\n")
foreach(row "skin@skin@@@${KT_HAIR_TURN_LINE}@0.000 0.000 85.000 1.000 0.000 85.000 0.000 -1.000 85.000"
            "physique@physique@@@${KT_HAIR_TURN_LINE}@0.000 0.000 85.000 1.000 0.000 85.000 0.000 -1.000 85.000"
            "skin-without-weights@skin-without-weights@@@${KT_HAIR_TURN_LINE}@0.000 0.000 85.000 1.000 0.000 85.000 0.000 -1.000 85.000"
            "skin-hair-turned@skin@0 1 0 -1 0 0 0 0 1 0 0 0@@${KT_HAIR_TURN_LINE}@-10.000 0.000 95.000 -10.000 0.000 94.000 -10.000 -1.000 95.000"
            "physique-hair-turned@physique@0 1 0 -1 0 0 0 0 1 0 0 0@@${KT_HAIR_TURN_LINE}@-10.000 0.000 95.000 -10.000 0.000 94.000 -10.000 -1.000 95.000"
            "skin-mesh-moved-scaled@skin@@2 0 0 0 2 0 0 0 2 5 0 0@${KT_HAIR_TURN_LINE}@5.000 0.000 75.000 7.000 0.000 75.000 5.000 -2.000 75.000"
            "unweighted-hair-turned-mesh-moved-scaled@skin-without-weights@0 1 0 -1 0 0 0 0 1 0 0 0@2 0 0 0 2 0 0 0 2 5 0 0@${KT_HAIR_TURN_LINE}@0.000 5.000 75.000 0.000 7.000 75.000 2.000 5.000 75.000")
  string(REPLACE "@" ";" row "${row}")
  list(GET row 0 id)
  list(GET row 1 deform)
  list(GET row 2 hair)
  list(GET row 3 mesh)
  list(GET row 4 line)
  list(GET row 5 points)
  string(REPLACE "." "\\." points "${points}")
  add_test(NAME drn.export-skinned-hair-at-rest-${id} COMMAND sh -c
    "sh ${KT_INHERIT_TESTS}/hair_at_rest.sh $<TARGET_FILE:drn> ${KT_SCENES}/first_character.xml hair-${id} ${deform} '${hair}' '${mesh}'"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-skinned-hair-at-rest-${id} PROPERTIES PASS_REGULAR_EXPRESSION
    "^exit 0\n${line}points ${points}\n$")
endforeach()

# The rebuilt neck under each flag value: KT_Spine02 placed, turned a
# quarter about z and scaled 1.5, KT_Neck 10 up on it. A motion keeps
# KT_Neck as written; the avatar's rebuilt KT_Neck takes the old neck's
# flags with its place and keys, so under 448 it stands where the host puts
# it, and under any other value the rig check refuses the character (nothing
# written) and one line names the flags the neck carries and needs.
set(KT_SPINE_TURNED "s|<Node name=\"KT_Spine02\" parent=\"KT_Spine01\">|<Node name=\"KT_Spine02\" parent=\"KT_Spine01\" local=\"0 1.5 0 -1.5 0 0 0 0 1.5 2 3 4\">|")
foreach(flags 0 7 56 63 448 511)
  set(name neck-${flags})
  if(flags EQUAL 448)
    set(avatar "exit 0\n0:0 compared 241 nodes, 0 differ\n")
  else()
    set(avatar "exit 1\n0:0 compared 0 nodes, 0 differ\ndrn export: \"KT_Neck\" carries the Inherited flags ${flags}: the rebuilt neck keeps them to stand where the scene puts it, and a character's \"KT_Neck\" needs 448\nThe Inherited flags of \"KT_Neck\" is not correct\\.\n")
  endif()
  add_test(NAME drn.export-${name}-stands-as-the-host-or-is-refused COMMAND sh -c
    "sed -e '${KT_SPINE_TURNED}' \
       -e 's|<Node name=\"KT_Neck\" parent=\"KT_Spine02\"><Transform inherit=\"448\" />|<Node name=\"KT_Neck\" parent=\"KT_Spine02\" local=\"1 0 0 0 1 0 0 0 1 0 0 10\"><Transform inherit=\"${flags}\" />|' \
       ${KT_SCENES}/first_character.xml > ${name}.xml && \
     KT_WORLD_NECK=1 ${KT_WORLD_AGREEMENT} ${name}.xml ${name} 0:0 2>/dev/null && \
     $<TARGET_FILE:drn> export ${name}.xml ${name}-lines 2>&1 >/dev/null | grep -F '\"KT_Neck\"'; \
     KT_WORLD_NECK=1 ${KT_WORLD_AGREEMENT} ${name}.xml ${name}-motion --motion Walk 0:0 4800:1000"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-${name}-stands-as-the-host-or-is-refused PROPERTIES PASS_REGULAR_EXPRESSION
    "^${avatar}exit 0\n0:0 compared 55 nodes, 0 differ\n4800:1000 compared 55 nodes, 0 differ\n$")
endforeach()

# A bone keyed between two turns a few degrees apart (42 and 46.66 degrees
# about z, ticks 1120 and 8320), plain, scaled unevenly and mirrored by a
# scale key, in one clip over frames 0 to 60: at every frame key the motion
# holds the host's pose to the tolerance of keys far apart (the host's
# blend of such close keys is a unit rotation, as the file's key is).
set(KT_CLIP_ALL "s|Walk&amp;#%0 to 30\\*;@Wave&amp;#%31 to 60\\*;@|All\\&amp;#%0 to 60*;@|")
set(KT_CLOSE_TURNS "<Rotation><Key t=\\\"1120\\\" v=\\\"0 0 0.3583679 0.9335804\\\" /><Key t=\\\"8320\\\" v=\\\"0 0 0.3960263 0.9182391\\\" /></Rotation>")
foreach(row "plain@" "uneven@<Scale><Key t=\\\"0\\\" v=\\\"1 3 1\\\" /></Scale>" "mirrored@<Scale><Key t=\\\"0\\\" v=\\\"-1 1 1\\\" /></Scale>")
  string(REPLACE "@" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 scale)
  add_test(NAME drn.export-close-turns-${name}-at-frame-keys-as-the-host COMMAND sh -c
    "sed -e '${KT_CLIP_ALL}' \
       -e \"s|<Node name=\\\"KT_L_Finger00\\\" parent=\\\"KT_L_Hand\\\"><Transform inherit=\\\"448\\\" />|<Node name=\\\"KT_L_Finger00\\\" parent=\\\"KT_L_Hand\\\"><Transform inherit=\\\"448\\\">${KT_CLOSE_TURNS}${scale}</Transform>|\" \
       ${KT_SCENES}/first_character.xml > close-turns-${name}.xml && \
     ${KT_WORLD_AGREEMENT} close-turns-${name}.xml close-turns-${name} --motion All 1600:333 3200:666 4800:1000 6400:1333 8000:1666"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-close-turns-${name}-at-frame-keys-as-the-host PROPERTIES PASS_REGULAR_EXPRESSION
    "^exit 0\n1600:333 compared 54 nodes, 0 differ\n3200:666 compared 54 nodes, 0 differ\n4800:1000 compared 54 nodes, 0 differ\n6400:1333 compared 54 nodes, 0 differ\n8000:1666 compared 54 nodes, 0 differ\n$")
endforeach()
