# Parents and bones scaled to zero, or nearly: the export keeps every node
# where `drn host` puts it, or the description is refused at its line with
# the reason, nothing written. Included from tools/CMakeLists.txt (after
# inherit_tests.cmake, whose KT_WORLD_AGREEMENT it uses).

# Every pattern of the directory's tests is checked to be one expression.
include(${CMAKE_CURRENT_LIST_DIR}/one_pattern_each.cmake)

# KT_Spine02 turned an eighth about z and keyed from scale 1 1 1 to
# -1 -1 1 over Walk: at tick 2400 its scale is 0 0 1. KT_L_Clavicle,
# placed 10 along x and turned by keys, carries each flag value; the upper
# arm hangs 5 along x under it. At that key the spine has flattened what
# it passes on, so the motion keeps each child's own placement where its
# world matrix cannot give it back: host and file agree at every key.
set(KT_SPINE_THROUGH_ZERO "s|<Node name=\"KT_Spine02\" parent=\"KT_Spine01\"><Transform inherit=\"448\" />|<Node name=\"KT_Spine02\" parent=\"KT_Spine01\" local=\"1 0 0 0 1 0 0 0 1 0 0 20\"><Transform inherit=\"448\"><Rotation><Key t=\"0\" v=\"0 0 0.3826834 0.9238795\" /></Rotation><Scale><Key t=\"0\" v=\"1 1 1\" /><Key t=\"4800\" v=\"-1 -1 1\" /></Scale></Transform>|")
set(KT_ARM_PLACED "s|<Node name=\"KT_L_UpperArm\" parent=\"KT_L_Clavicle\"|& local=\"1 0 0 0 1 0 0 0 1 5 0 0\"|")
foreach(flags 0 7 56 63 448 511)
  set(clavicle "s|<Node name=\"KT_L_Clavicle\" parent=\"KT_Spine02\"><Transform inherit=\"448\" />|<Node name=\"KT_L_Clavicle\" parent=\"KT_Spine02\" local=\"1 0 0 0 1 0 0 0 1 10 0 0\"><Transform inherit=\"${flags}\"><Rotation><Key t=\"0\" v=\"0 0 0 1\" /><Key t=\"4800\" v=\"0.5 0.5 0.5 0.5\" /></Rotation></Transform>|")
  set(name through-zero-${flags})
  add_test(NAME drn.export-${name}-places-every-node-as-the-host COMMAND sh -c
    "sed -e '${KT_SPINE_THROUGH_ZERO}' -e '${clavicle}' -e '${KT_ARM_PLACED}' ${KT_SCENES}/first_character.xml > ${name}.xml && \
     ${KT_WORLD_AGREEMENT} ${name}.xml ${name} --motion Walk 0:0 2400:500 4800:1000"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-${name}-places-every-node-as-the-host PROPERTIES PASS_REGULAR_EXPRESSION
    "^exit 0\n0:0 compared 54 nodes, 0 differ\n2400:500 compared 54 nodes, 0 differ\n4800:1000 compared 54 nodes, 0 differ\n$")
endforeach()

# Hips scaled nearly to zero on one axis (and far out on another), with
# KT_Pelvis placed 1 2 3 under them and KT_Face's vertex 0 skinned half on
# KT_Head, half on KT_Pelvis (both 448: neither takes the hips' scale).
# The export stores the hips' smallest factor as 0 (below 1.2e-7), so the
# file's hips are flattened where the host's are not: every node still
# sits where the host puts it, in the avatar and in Walk, and the skinned
# vertex stays where it is written; nothing evaluates to NaN or infinity.
set(KT_FACE_ON_HEAD_AND_PELVIS "/<Node name=\"KT_Face\"/,/<\\/Node>/ s|<Modifiers>|<Modifiers><Skin><Bone node=\"KT_Head\" /><Bone node=\"KT_Pelvis\" /><Vertex i=\"0\"><W bone=\"0\" w=\"0.5\" /><W bone=\"1\" w=\"0.5\" /></Vertex></Skin>|")
set(KT_PELVIS_PLACED "s|<Node name=\"KT_Pelvis\" parent=\"KT_Hips\"|& local=\"1 0 0 0 1 0 0 0 1 1 2 3\"|")
foreach(row "tiny-far@1e-19 1 1e19" "tinier-farther@1e-30 1 1e30" "tiny-x@1e-30 1 1")
  string(REPLACE "@" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 scale)
  set(name hips-${name})
  add_test(NAME drn.export-${name}-places-every-node-as-the-host COMMAND sh -c
    "sed -e 's|<Position><Key t=\"0\" v=\"0 0 95\" /></Position>|&<Scale><Key t=\"0\" v=\"${scale}\" /></Scale>|' \
         -e '${KT_PELVIS_PLACED}' -e '${KT_FACE_ON_HEAD_AND_PELVIS}' ${KT_SCENES}/first_character.xml > ${name}.xml && \
     ${KT_WORLD_AGREEMENT} ${name}.xml ${name} 0:0 && \
     ${KT_WORLD_AGREEMENT} ${name}.xml ${name}-motion --motion Walk 0:0 4800:1000 && \
     $<TARGET_FILE:drn> eval ${name}/${name}.zAvatar 0 1000 | grep -ci -e nan -e inf; \
     $<TARGET_FILE:drn> eval ${name}-motion/Walk.zMotion 0 500 1000 | grep -ci -e nan -e inf; \
     $<TARGET_FILE:drn> eval ${name}/${name}.zAvatar 0 | grep -A11 'CTriMesh \"KT_Face\"' | grep -o 'WorldXYZ = ([^,]*,[^,]*,[^,]*,'"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-${name}-places-every-node-as-the-host PROPERTIES PASS_REGULAR_EXPRESSION
    "^exit 0\n0:0 compared 240 nodes, 0 differ\nexit 0\n0:0 compared 54 nodes, 0 differ\n4800:1000 compared 54 nodes, 0 differ\n0\n0\nWorldXYZ = \\([-.0-9e]+, 0, 160,\n$")
endforeach()

# What skinning cannot put where the host puts it, refused at the line
# (exit 2, nothing written), one row each (fields between @): a skin bone
# scaled to zero on one axis at tick 0, where its bind pose is taken; a
# physique bone scaled 1e-8 there, which the export stores as 0; a bone
# that takes the hips' 1e-30 (inherit 0); weights whose negative part
# totals -1e10 (the part of 1 they leave cancels them in single
# precision); and inheritance flags past the nine bits.
set(KT_FLAT "vertex 0 is weighted on 'KT_[A-Za-z]+', whose scale at tick 0 \\(its bind pose\\) is zero on some axis, or below 1\\.2e-7, which the export stores as zero: the bind pose cannot be undone")
set(KT_HEAD_KEYS "<Rotation><Key t=\\\"0\\\" v=\\\"0 0 0 1\\\" /><Key t=\\\"4800\\\" v=\\\"0 0 0.0871557 0.9961947\\\" />")
set(KT_FACE_MODIFIERS "/<Node name=\\\"KT_Face\\\"/,/<\\\\/Node>/ s|<Modifiers>|<Modifiers>")
foreach(row
    "flat-head@s|${KT_HEAD_KEYS}|<Scale><Key t=\\\"0\\\" v=\\\"0 1 1\\\" /></Scale>&|@${KT_FACE_MODIFIERS}<Skin><Bone node=\\\"KT_Head\\\" /><Vertex i=\\\"0\\\"><W bone=\\\"0\\\" w=\\\"1\\\" /></Vertex></Skin>|@${KT_FLAT}"
    "tiny-head@s|${KT_HEAD_KEYS}|<Scale><Key t=\\\"0\\\" v=\\\"1e-8 1e-8 1e-8\\\" /></Scale>&|@${KT_FACE_MODIFIERS}<Physique><Vertex i=\\\"0\\\" type=\\\"1\\\"><W node=\\\"KT_Head\\\" w=\\\"1\\\" /></Vertex></Physique>|@${KT_FLAT}"
    "tiny-hips@s|<Position><Key t=\\\"0\\\" v=\\\"0 0 95\\\" /></Position>|&<Scale><Key t=\\\"0\\\" v=\\\"1e-30 1 1\\\" /></Scale>|@s|<Node name=\\\"KT_Pelvis\\\" parent=\\\"KT_Hips\\\"><Transform inherit=\\\"448\\\" />|<Node name=\\\"KT_Pelvis\\\" parent=\\\"KT_Hips\\\"><Transform inherit=\\\"0\\\" />|$<SEMICOLON> ${KT_FACE_MODIFIERS}<Skin><Bone node=\\\"KT_Pelvis\\\" /><Vertex i=\\\"0\\\"><W bone=\\\"0\\\" w=\\\"1\\\" /></Vertex></Skin>|@${KT_FLAT}"
    "cancelling-weights@s|x|x|@${KT_FACE_MODIFIERS}<Skin><Bone node=\\\"KT_Head\\\" /><Vertex i=\\\"0\\\"><W bone=\\\"0\\\" w=\\\"-1e10\\\" /></Vertex></Skin>|@the negative weights of vertex 0 total -1e\\+10, below -1000: single-precision skinning cannot blend them \\(the part of 1 they leave cancels them\\)"
    "inherit-512@s|<Node name=\\\"KT_Hips\\\"><Transform inherit=\\\"448\\\">|<Node name=\\\"KT_Hips\\\"><Transform inherit=\\\"512\\\">|@s|x|x|@'inherit' must be a whole number from 0 to 511")
  string(REPLACE "@" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 first)
  list(GET row 2 second)
  list(GET row 3 reason)
  set(node "node 'KT_Face': ")
  if(name STREQUAL "inherit-512")
    set(node "")
  endif()
  add_test(NAME drn.export-refuses-${name}-at-its-line COMMAND sh -c
    "sed -e \"${first}\" -e \"${second}\" ${KT_SCENES}/first_character.xml > refused-${name}.xml && \
     rm -rf refused-${name} && $<TARGET_FILE:drn> export refused-${name}.xml refused-${name} 2> refused-${name}.log > /dev/null; \
     echo \"exit $?\"; grep '^drn export' refused-${name}.log; ls -d refused-${name} 2>/dev/null | wc -l"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-refuses-${name}-at-its-line PROPERTIES PASS_REGULAR_EXPRESSION
    "^exit 2\ndrn export: refused-${name}\\.xml: line [0-9]+: ${node}${reason}\n0\n$")
endforeach()

# Bones with no transform of their own (the floor and pivot bones of
# KT_R_Hand) under a hand the export cannot simply take out of their world
# matrices, compared with the host in the avatar at rest (fields between
# @: the hand's new line, the hips' new line or none):
# flat-hand: the hand scaled 1 0 1 throughout; its inverse is none, and
#   the floors came out at twice the hand's height.
# flat-mirrored-hand: the same, mirrored on z.
# far-turned-hand: the hips placed 1e7 up, the hand turned; the floors'
#   offset of 0, carried back through the hand's inverse in single
#   precision, came out at a rounding of 1e7 (0.24 off).
set(KT_HIPS_LINE "<Node name=\"KT_Hips\"><Transform inherit=\"448\"><Position><Key t=\"0\" v=\"0 0 95\" /></Position></Transform><Bone /></Node>")
foreach(row
    "flat-hand@<Transform inherit=\"448\"><Scale><Key t=\"0\" v=\"1 0 1\" /></Scale></Transform>@${KT_HIPS_LINE}"
    "flat-mirrored-hand@<Transform inherit=\"448\"><Scale><Key t=\"0\" v=\"1 0 -1\" /></Scale></Transform>@${KT_HIPS_LINE}"
    "far-turned-hand@<Transform inherit=\"448\"><Rotation><Key t=\"0\" v=\"0.2 0.3 0.1 0.927\" /></Rotation></Transform>@<Node name=\"KT_Hips\" local=\"1 0 0 0 1 0 0 0 1 0 0 1e7\"><Transform inherit=\"448\" /><Bone /></Node>")
  string(REPLACE "@" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 hand)
  list(GET row 2 hips)
  set(name floors-under-${name})
  add_test(NAME drn.export-${name}-places-every-node-as-the-host COMMAND sh -c
    "sed -e 's|^  <Node name=\"KT_R_Hand\" .*|  <Node name=\"KT_R_Hand\" parent=\"KT_R_Forearm\">${hand}<Bone /></Node>|' \
         -e 's|^  <Node name=\"KT_Hips\">.*|  ${hips}|' ${KT_SCENES}/first_character.xml > ${name}.xml && \
     grep -c -e '${hand}' -e '${hips}' ${name}.xml && ${KT_WORLD_AGREEMENT} ${name}.xml ${name} 0:0"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-${name}-places-every-node-as-the-host PROPERTIES PASS_REGULAR_EXPRESSION
    "^2\nexit 0\n0:0 compared 240 nodes, 0 differ\n$")
endforeach()

# KT_NeckTwist02 scaled 1 0 1 at rest with KT_Head 2 along y from the
# neck: the rebuilt neck would put the head under the twist bone, which
# can place nothing along y, so the head cannot keep its place there (it
# came out 100 units off with exit 0). The rebuild stops before moving it
# and says why; the rig check then refuses the character, nothing written.
add_test(NAME drn.export-refuses-a-head-that-a-flat-neck-twist-cannot-carry COMMAND sh -c
  "sed -e 's|^  <Node name=\"KT_Head\" parent=\"KT_Neck\">|  <Node name=\"KT_Head\" parent=\"KT_Neck\" local=\"1 0 0 0 1 0 0 0 1 0 2 7\">|' \
       -e 's|^  <Node name=\"KT_NeckTwist02\" parent=\"KT_NeckTwist01\"><Transform inherit=\"448\" />|  <Node name=\"KT_NeckTwist02\" parent=\"KT_NeckTwist01\" local=\"1 0 0 0 1 0 0 0 1 0.5 1 5\"><Transform inherit=\"448\"><Scale><Key t=\"0\" v=\"1 0 1\" /></Scale></Transform>|' \
       ${KT_SCENES}/first_character.xml > flat-twist.xml && grep -c -e '0 2 7' -e 'v=\"1 0 1\"' flat-twist.xml && \
   rm -rf flat-twist && $<TARGET_FILE:drn> export flat-twist.xml flat-twist 2> flat-twist.log > /dev/null; \
   echo \"exit $?\"; grep '^drn export' flat-twist.log; ls flat-twist/*.zAvatar 2>/dev/null | wc -l"
  WORKING_DIRECTORY ${DRN_WORK})
set_tests_properties(drn.export-refuses-a-head-that-a-flat-neck-twist-cannot-carry PROPERTIES PASS_REGULAR_EXPRESSION
  "^2\nexit 1\ndrn export: \"KT_NeckTwist02\" is scaled to zero on some axis at time 0: \"KT_Head\" cannot keep its place under it, so the neck is not rebuilt\ndrn export: the Data Validation report holds critical errors\n0\n$")

# KT_NeckTwist02 scaled at rest, KT_Head on its origin (flags 448: the
# head leaves its scale out), rows name:scale:
# flat-twist-carrying: 1 1 0; the rebuilt neck puts the head under the
#   flat twist bone at the same place.
# tiny-twist: 1e-11 on every axis; the split of the twist's transform took
#   so small a stretch for rounding noise and stored the scale 0, so the
#   rebuild refused the neck as scaled to zero.
# unevenly-tiny-twist: 1e-8 1e-12 1e-8; the same, with a small axis beside
#   small ones.
# Every node agrees with the host.
foreach(row "flat-twist-carrying:1 1 0" "tiny-twist:1e-11 1e-11 1e-11" "unevenly-tiny-twist:1e-8 1e-12 1e-8")
  string(REPLACE ":" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 scale)
  add_test(NAME drn.export-rebuilds-the-neck-over-a-${name} COMMAND sh -c
    "sed -e 's|^  <Node name=\"KT_NeckTwist02\" parent=\"KT_NeckTwist01\"><Transform inherit=\"448\" />|  <Node name=\"KT_NeckTwist02\" parent=\"KT_NeckTwist01\"><Transform inherit=\"448\"><Scale><Key t=\"0\" v=\"${scale}\" /></Scale></Transform>|' \
         ${KT_SCENES}/first_character.xml > ${name}.xml && grep -c 'v=\"${scale}\"' ${name}.xml && \
     ${KT_WORLD_AGREEMENT} ${name}.xml ${name} 0:0"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-rebuilds-the-neck-over-a-${name} PROPERTIES
    PASS_REGULAR_EXPRESSION "^1\nexit 0\n0:0 compared 240 nodes, 0 differ\n$")
endforeach()

# KT_L_Hand scaled 1e-42 on every axis: its world matrix lies far below
# the normal floats, whose few bits cannot give back the locals of the floor
# and pivot bones under it (they have no transform of their own), nor
# place a finger that leaves the hand's scale out. The export goes on and
# names each node under the hand, rather than placing it off the host's
# place without a word (rows name@extra line). named-oddly: a helper
# under the hand whose name holds a newline, which the rig check refuses;
# its notice and its line in the validation report stay one line each,
# the newline shown as \x0A.
set(KT_SUBNORMAL_HAND "s|^  <Node name=\"KT_L_Hand\" .*|  <Node name=\"KT_L_Hand\" parent=\"KT_L_Forearm\"><Transform inherit=\"448\"><Scale><Key t=\"0\" v=\"1e-42 1e-42 1e-42\" /></Scale></Transform><Bone /></Node>|")
foreach(row "plain@s|x|x|" "named-oddly@s|^</HostScene>|<Node name=\"x\\&#10$<SEMICOLON>drn export: done\" parent=\"KT_L_Hand\"><Helper /></Node></HostScene>|")
  string(REPLACE "@" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 extra)
  add_test(NAME drn.export-names-nodes-under-a-parent-too-small-for-float-bits-${name} COMMAND sh -c
    "sed -e '${KT_SUBNORMAL_HAND}' -e '${extra}' ${KT_SCENES}/first_character.xml > subnormal-${name}.xml && \
     grep -c '1e-42' subnormal-${name}.xml && \
     rm -rf subnormal-${name} && $<TARGET_FILE:drn> export subnormal-${name}.xml subnormal-${name} 2> subnormal-${name}.log > /dev/null; \
     echo \"exit $?\"; grep -c 'node \"KT_L_Hand01_Floor0[1-6]\": its parent.s world matrix at rest is scaled below about 1.1e-41 in every element of its 3x3' subnormal-${name}.log; \
     grep -c 'node \"KT_L_Finger[0-4]0\": its parent.s world matrix' subnormal-${name}.log; \
     grep -c '^drn export: node \"x.x0Adrn export: done\": its parent.s world matrix' subnormal-${name}.log; \
     grep -c '^drn export: done.' subnormal-${name}.log; \
     grep -c '^.x.x0Adrn export: done. should not appear (under .KT_L_Hand.).$' subnormal-${name}.log"
    WORKING_DIRECTORY ${DRN_WORK})
endforeach()
set_tests_properties(drn.export-names-nodes-under-a-parent-too-small-for-float-bits-plain PROPERTIES
  PASS_REGULAR_EXPRESSION "^1\nexit 0\n6\n5\n0\n0\n0\n$")
set_tests_properties(drn.export-names-nodes-under-a-parent-too-small-for-float-bits-named-oddly PROPERTIES
  PASS_REGULAR_EXPRESSION "^1\nexit 1\n6\n5\n1\n0\n1\n$")

# A helper under the hand whose name holds CR LF, the line break between
# the validation report's entries, which the rig check refuses: its entry
# stays one line on stderr and in the report file, the break shown as
# \x0D\x0A, and no line passes for one of drn's own.
add_test(NAME drn.export-validation-report-keeps-a-name-with-a-line-break-on-one-line COMMAND sh -c
  "sed -e 's|^</HostScene>|<Node name=\"x\\&#13$<SEMICOLON>\\&#10$<SEMICOLON>drn export: done\" parent=\"KT_L_Hand\"><Helper /></Node></HostScene>|' \
       ${KT_SCENES}/first_character.xml > crlf-name.xml && \
   rm -rf crlf-name && $<TARGET_FILE:drn> export crlf-name.xml crlf-name 2> crlf-name.log > /dev/null; \
   echo \"exit $?\"; grep -c '^drn export: done' crlf-name.log; \
   grep -c '^.x.x0D.x0Adrn export: done. should not appear (under .KT_L_Hand.).$' crlf-name.log crlf-name/crlf-name.validation.txt"
  WORKING_DIRECTORY ${DRN_WORK})
set_tests_properties(drn.export-validation-report-keeps-a-name-with-a-line-break-on-one-line PROPERTIES
  PASS_REGULAR_EXPRESSION "^exit 1\n0\ncrlf-name.log:1\ncrlf-name/crlf-name.validation.txt:1\n$")

# Names holding a line end in the other lines drn export prints of them
# (rows name@node@exit@lines naming it): a mesh's name in the progress
# lines of its steps, and a name the scene load refuses (a character the
# code page lacks) in the load's error line. Each line stays one line, the
# line end shown as \x0D\x0A or \x0A, and none passes for a line of drn's.
foreach(row "progress@<Node name=\"Hat\\&#13$<SEMICOLON>\\&#10$<SEMICOLON>drn export: forged\" material=\"skin\"><Mesh><Verts>0 0 0 1 0 0 0 0 1</Verts><Face v=\"0 1 2\" /></Mesh></Node>@1@8"
            "load-error@<Node name=\"a\\&#10$<SEMICOLON>drn export: forged\\&#x2028$<SEMICOLON>\" parent=\"KT_L_Hand\"><Helper /></Node>@2@1")
  string(REPLACE "@" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 node)
  list(GET row 2 status)
  list(GET row 3 lines)
  add_test(NAME drn.export-prints-a-name-with-a-line-break-on-one-line-${name} COMMAND sh -c
    "sed -e 's|^</HostScene>|${node}</HostScene>|' ${KT_SCENES}/first_character.xml > line-break-${name}.xml && \
     rm -rf line-break-${name} && $<TARGET_FILE:drn> export line-break-${name}.xml line-break-${name} 2> line-break-${name}.log > /dev/null; \
     echo \"exit $?\"; grep -c '^drn export: forged' line-break-${name}.log; \
     grep -c '.x0Adrn export: forged' line-break-${name}.log"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-prints-a-name-with-a-line-break-on-one-line-${name} PROPERTIES
    PASS_REGULAR_EXPRESSION "^exit ${status}\n0\n${lines}\n$")
endforeach()

# Text drn did not make, holding a line end, in the other lines it prints
# (rows name@command@exit@lines showing it): a verb, a missing file's path,
# a time argument, a node's name in drn host's report, OUT_FOLDER in the
# list of written files on standard output, a thumbnail file taken from a
# scene property (its choice line, the "Error" box and the last line), and
# the PNG codec's warning quoting a profile name that holds LF and CR. Each stays one line, the line end shown as \x0A, and none passes
# for a line of its own.
set(KT_THUMBNAIL_PROPERTY "s|<Property name=\"Ostrel3_Type\" type=\"int\" value=\"13\" />|&<Property name=\"Ostrel3_Thumbnail\" type=\"int\" value=\"1\" /><Property name=\"Ostrel3_ThumbFile\" type=\"string\" value=\"missing\\&#10$<SEMICOLON>FORGED.png\" />|")
foreach(row "verb@$<TARGET_FILE:drn> \"$(printf 'bogus\\nFORGED')\"@2@1"
            "missing-file@$<TARGET_FILE:drn> info \"$(printf 'nofile\\nFORGED')\"@1@1"
            "time@$<TARGET_FILE:drn> sample forged-lines.drn > /dev/null && $<TARGET_FILE:drn> eval forged-lines.drn \"$(printf '5\\nFORGED')\"@2@1"
            "host-report@sed -e 's|^</HostScene>|<Node name=\"A\\&#10$<SEMICOLON>FORGED\" parent=\"KT_L_Hand\"><Helper /></Node></HostScene>|' ${KT_SCENES}/first_character.xml > forged-host.xml && $<TARGET_FILE:drn> host forged-host.xml 0@0@1"
            "written-list@rm -rf forged-out* && $<TARGET_FILE:drn> export ${KT_SCENES}/first_character.xml \"$(printf 'forged-out\\nFORGED.zAvatar')\"@0@1"
            "thumbnail-property@sed -e '${KT_THUMBNAIL_PROPERTY}' ${KT_SCENES}/first_character.xml > forged-thumbnail.xml && rm -rf forged-thumbnail && $<TARGET_FILE:drn> export forged-thumbnail.xml forged-thumbnail@1@3"
            "codec-warning@$<TARGET_FILE:drn> image ${CMAKE_CURRENT_LIST_DIR}/png_warning_with_a_line_break.png@0@1")
  string(REPLACE "@" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 command)
  list(GET row 2 status)
  list(GET row 3 lines)
  add_test(NAME drn.prints-text-with-a-line-break-on-one-line-${name} COMMAND sh -c
    "${command} > forged-${name}.log 2>&1; echo \"exit $?\"; grep -c '^FORGED' forged-${name}.log; grep -c 'x0AFORGED' forged-${name}.log"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.prints-text-with-a-line-break-on-one-line-${name} PROPERTIES
    PASS_REGULAR_EXPRESSION "^exit ${status}\n0\n${lines}\n$")
endforeach()

# The codec's warning is a line of standard error like the others: with
# the picture written onto standard error's object, the file is the whole
# stream (it starts "BM"), the warning dropped.
add_test(NAME drn.image-written-onto-standard-error-holds-no-codec-warning COMMAND sh -c
  "ln -sf /dev/stderr codec-warning-onto-stderr.bmp && \
   $<TARGET_FILE:drn> image ${CMAKE_CURRENT_LIST_DIR}/png_warning_with_a_line_break.png --out codec-warning-onto-stderr.bmp 2>&1 > /dev/null | head -c 2; echo"
  WORKING_DIRECTORY ${DRN_WORK})
set_tests_properties(drn.image-written-onto-standard-error-holds-no-codec-warning PROPERTIES PASS_REGULAR_EXPRESSION "^BM\n$")

# A TIFF of 150 one-row strips, all but the first past its end: the decode
# goes on past each strip it cannot read and says an error for each. The
# first hundred are said and one line for the rest; the picture is read.
add_test(NAME drn.image-says-a-hundred-codec-errors-and-one-line-for-the-rest COMMAND sh -c
  "$<TARGET_FILE:drn> image ${CMAKE_CURRENT_LIST_DIR}/tiff_with_many_strip_errors.tif --out many-strip-errors.bmp 2>&1 > /dev/null; \
   echo \"exit $?\""
  WORKING_DIRECTORY ${DRN_WORK})
# (CMake's expressions have no counted repeat: the hundred lines are spelt out.)
string(REPEAT "tiff error [^\n]*\n" 100 KT_HUNDRED_TIFF_ERRORS)
set_tests_properties(drn.image-says-a-hundred-codec-errors-and-one-line-for-the-rest PROPERTIES PASS_REGULAR_EXPRESSION
  "^${KT_HUNDRED_TIFF_ERRORS}drn: the image codecs report more errors[;] the rest of their errors is left out\nexit 0\n$")

# A thumbnail whose decode warns: the check before the export decodes it
# too, but the warning is said once, held with the export's lines; with the
# avatar written onto standard error's object it is dropped, and the file
# is the whole stream (it starts "_KTV").
add_test(NAME drn.export-holds-a-thumbnail-codec-warning-out-of-its-files COMMAND sh -c
  "rm -rf codec-thumbnail codec-thumbnail-onto && \
   $<TARGET_FILE:drn> export ${KT_SCENES}/first_character.xml codec-thumbnail --thumbnail ${CMAKE_CURRENT_LIST_DIR}/png_warning_with_a_line_break.png 2>&1 > /dev/null | grep -c '^png warning'; \
   mkdir codec-thumbnail-onto && ln -s /dev/stderr codec-thumbnail-onto/first_character.zAvatar && \
   $<TARGET_FILE:drn> export ${KT_SCENES}/first_character.xml codec-thumbnail-onto --thumbnail ${CMAKE_CURRENT_LIST_DIR}/png_warning_with_a_line_break.png 2>&1 > /dev/null | head -c 4; echo"
  WORKING_DIRECTORY ${DRN_WORK})
set_tests_properties(drn.export-holds-a-thumbnail-codec-warning-out-of-its-files PROPERTIES PASS_REGULAR_EXPRESSION "^1\n_KTV\n$")

# A thumbnail whose decode warns sixty times (each of its tEXt chunks has a
# wrong CRC), whole and cut inside its pixels, for a scene that exports,
# one that is not there and one whose validation stops the export (rows
# name@how the file is made@scene@exit@its codec lines and drn export's
# own, counted as uniq -c counts them). The check before the export
# decodes the thumbnail, and the export again: each warning is said once,
# none "left out". The cut one is refused, and the check's warnings and
# error are said before the line refusing it. A run that ends before the
# export decodes the thumbnail says the check's lines, once, before its
# last line.
foreach(row "whole@cat@${KT_SCENES}/first_character.xml@0@60 png warning: tEXt: CRC error\n"
            "cut@head -c 1360@${KT_SCENES}/first_character.xml@2@60 png warning: tEXt: CRC error\n\
1 png: read past the end of the data\n1 drn export: --thumbnail sixty-cut.png: not an image\n"
            "no-scene@cat@no-such-scene.xml@2@60 png warning: tEXt: CRC error\n\
1 drn export: no-such-scene.xml: No such file or directory\n"
            "validation-stop@cat@${KT_SCENES}/g5_character_broken.xml@1@60 png warning: tEXt: CRC error\n\
1 drn export: the Data Validation report holds critical errors\n")
  string(REPLACE "@" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 make)
  list(GET row 2 scene)
  list(GET row 3 status)
  list(GET row 4 lines)
  add_test(NAME drn.export-says-each-thumbnail-codec-warning-once-${name} COMMAND sh -c
    "${make} ${CMAKE_CURRENT_LIST_DIR}/png_with_sixty_warnings.png > sixty-${name}.png && rm -rf sixty-${name} && \
     $<TARGET_FILE:drn> export ${scene} sixty-${name} --thumbnail sixty-${name}.png \
       2> sixty-${name}.log > /dev/null; echo \"exit $?\"; \
     uniq -c sixty-${name}.log | sed 's/^ *//' | grep -e '^[0-9]* png' -e 'left out' -e '^[0-9]* drn export:'"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-says-each-thumbnail-codec-warning-once-${name} PROPERTIES
    PASS_REGULAR_EXPRESSION "^exit ${status}\n${lines}$")
endforeach()

# Helpers under the hand (rows name:UA's scale:UB's scale, then how many
# nodes are named by rounding, as under a parent too small with a local of
# 0, and in all): UA, UB under it, and under UB two placed helpers (UC,
# UD) and UE, which leaves UB's scale out and is scaled 0 itself, with UF
# under it; beside UB, UG without a transform of its own and a local of
# 0, with UH under it.
# underflowed: UB's world rounds below the smallest float to 0 in every
#   element, though no scale is 0; nothing is left to place UC, UD and UE
#   by, and each is named. UE's world is 0 by its own scale: UF is not.
# flat and flat-on-one-axis: UB is scaled to 0 (on every axis, or on one
#   under a parent already below the float range there), which the host's
#   world holds as well: no node is named.
# under-few-bits: UA scaled 1e-42, below about 1.1e-41: its children and
#   UB's are named as before; UG's world is 0 under it, which its local of
#   0 or rounding may have made, and UH is named for that.
set(KT_UNDERFLOW_CHAIN "<Node name=\"KT_Hair\" parent=\"KT_L_Hand\"><Helper /></Node>\
<Node name=\"KT_HairMesh\" parent=\"KT_Hair\" material=\"skin\"><Mesh><Verts>0 0 0 1 0 0 0 1 0</Verts><Face v=\"0 1 2\"/></Mesh></Node>\
<Node name=\"UA\" parent=\"KT_Hair\"><Transform inherit=\"0\"><Scale><Key t=\"0\" v=\"UASCALE\" /></Scale></Transform><Helper /></Node>\
<Node name=\"UB\" parent=\"UA\"><Transform inherit=\"0\"><Scale><Key t=\"0\" v=\"UBSCALE\" /></Scale></Transform><Helper /></Node>\
<Node name=\"UC\" parent=\"UB\" local=\"1 0 0 0 1 0 0 0 1 1 2 3\"><Transform inherit=\"448\" /><Helper /></Node>\
<Node name=\"UD\" parent=\"UB\" local=\"0 1 0 -1 0 0 0 0 1 1 2 3\"><Helper /></Node>\
<Node name=\"UE\" parent=\"UB\"><Transform inherit=\"448\"><Scale><Key t=\"0\" v=\"0 0 0\" /></Scale></Transform><Helper /></Node>\
<Node name=\"UF\" parent=\"UE\" local=\"1 0 0 0 1 0 0 0 1 1 2 3\"><Helper /></Node>\
<Node name=\"UG\" parent=\"UA\" local=\"0 0 0 0 0 0 0 0 0 1 2 3\"><Helper /></Node>\
<Node name=\"UH\" parent=\"UG\" local=\"1 0 0 0 1 0 0 0 1 1 2 3\"><Helper /></Node></HostScene>")
foreach(row "underflowed:1e-30 1e-30 1e-30:1e-30 1e-30 1e-30:3:0:3" "flat:1e-30 1e-30 1e-30:0 0 0:0:0:0"
            "flat-on-one-axis:1e-30 1e-30 1e-30:1e-30 0 1e-30:0:0:0" "under-few-bits:1e-42 1e-42 1e-42:1 1 1:0:1:6")
  string(REPLACE ":" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 uaScale)
  list(GET row 2 ubScale)
  list(GET row 3 rounded)
  list(GET row 4 underFew)
  list(GET row 5 named)
  string(REPLACE "UASCALE" "${uaScale}" chain "${KT_UNDERFLOW_CHAIN}")
  string(REPLACE "UBSCALE" "${ubScale}" chain "${chain}")
  add_test(NAME drn.export-names-nodes-under-a-parent-underflowed-to-zero-${name} COMMAND sh -c
    "sed -e 's|^</HostScene>|${chain}|' ${KT_SCENES}/first_character.xml > underflow-${name}.xml && \
     grep -c 'v=\"${ubScale}\"' underflow-${name}.xml && \
     rm -rf underflow-${name} && $<TARGET_FILE:drn> export underflow-${name}.xml underflow-${name} 2> underflow-${name}.log > /dev/null; \
     echo \"exit $?\"; grep -c 'node \"U[CDE]\": its parent.s world matrix at rest has rounded to 0 in every element of its 3x3, below the smallest float' underflow-${name}.log; \
     grep -c 'node \"UH\": its parent.s world matrix at rest is 0 in every element of its 3x3 under a parent scaled below about 1.1e-41' underflow-${name}.log; \
     grep -c 'its parent.s world matrix' underflow-${name}.log; \
     grep -c 'node \"UF\"' underflow-${name}.log"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-names-nodes-under-a-parent-underflowed-to-zero-${name} PROPERTIES
    PASS_REGULAR_EXPRESSION "^1\nexit 0\n${rounded}\n${underFew}\n${named}\n0\n$")
endforeach()
