# Parents whose scale factors lie far apart (badly conditioned, though not
# flat): the export keeps every node where `drn host` puts it. Taking such
# a parent back out of a child's world matrix multiplies the world's
# rounding by the parent's condition number, so the child's offset and
# axes must come from its own transform where that lands within the
# world's precision. Included from tools/CMakeLists.txt (after
# inherit_tests.cmake, whose KT_WORLD_AGREEMENT it uses).

# Each row: a name, the TICK:MS pairs compared in Walk, and the lines of
# first_character.xml it replaces (KT_R_... nodes, matched by name).
#
# rest-offset: the forearm turned by its `local` (flags 511), the hand
#   turned and keyed from scale 2 0.03 0.0015 to 1 1 -365 at tick 960.
#   The fingers sit on the hand's origin; their rest offset came back as
#   the rounding of the hand's position divided by 0.0015 (-8.9e-5), and
#   the later -365 carried it 0.02 away.
# sheared-chain: KT_R_Finger00 scaled 140.6 0.0035 17.6 and turned,
#   KT_R_Finger01 (flags 7) turned and scaled 0.325 0.175 -0.0366, and an
#   unscaled joint under it: rows 0.5 % off, the joint's nearly a unit.
# near-flat: the hand keyed through scale 1.75e-7 1 1, just above float
#   precision, a joint under it keyed with position, turn and scale
#   (flags 0): its rows came back 10 % off.
# mirrored-between-keys: the hand turned by its `local` and keyed from
#   scale 1 1 1 to 100 0.01 1, KT_R_Finger00 (flags 0) mirrored by its
#   `local`: a key whose axes were the finger's own held the mirror in its
#   factors (-1 -1 -1, turned a half turn), its neighbour split from the
#   world held it in its sign, and the reader blended the finger through a
#   scale of 0 between them (rows 70 times too small at 785 ms).
# mirrored-beside-a-flat-key: the same finger under the hand keyed to
#   scale 1 0 1 at tick 2400: the key at the flat time took the finger's
#   axes as its controller gives them (the mirror in its factors), its
#   neighbours held the mirror in their sign (rows 0.73 off at 515 ms).
# profiled-uneven-between-frames: the hand scaled unevenly by its `local`
#   (0.3 0.226 1.217), turned slowly by keys and corrected by a profile
#   record (45 -60 -90, axis codes 3 2 1), KT_R_Finger00 (flags 0) placed
#   on it. The corrected hand's stretch splits two ways of equal weight
#   as rounding falls; keys of both forms blended the hand, and the finger
#   that takes its scale, through a pose neither key holds (0.49 off
#   between most sampled frames). The hand, turned by the record on
#   purpose, is left out.
# flat-mirrored-parent: KT_R_Forearm keyed to scale 0 1 -1 at tick 4800
#   (flat and mirrored), KT_R_Hand (flags 56: the forearm's scale, not
#   its turn) turned by keys. The flat key's decomposition kept no mirror
#   and took a half turn instead, so the hand, which takes the scale part
#   alone, came out mirrored against the host (1.8 off at 1000 ms).
# child-of-a-flat-profiled-parent: KT_R_Hand scaled 1 0 -1 at rest and
#   1 1 1 from tick 2400, corrected by a profile record (30 45 0); its
#   finger placed 1 2 3 and turned by a key. Where the hand is flat the
#   finger's own transform stands in for what its world matrix no longer
#   tells, and it was taken under the hand as if uncorrected (0.69 off in
#   the motion at rest; the floor bones of the avatar up to 0.71). The
#   avatar is compared too (_AVATAR). The corrected hand is left out.
# offset-under-a-flat-corrected-parent: KT_R_Forearm placed 3 along x,
#   keyed flat (1 0 1) from tick 480 and turned a quarter about z by a
#   profile record; KT_R_Hand (flags 504: the forearm's position only)
#   placed 5 3 2. Its offset goes through the forearm's whole 3x3, which
#   the record turns, whatever its flags; where the forearm is flat it was
#   taken as if uncorrected (8 units off from 100 ms on).
# scale-under-a-flat-mirrored-parent: KT_R_Forearm (flags 511) keyed
#   flat (0 0.5 2) at tick 2400, KT_R_Hand (flags 56) and KT_R_Finger00
#   (flags 0) under it, the finger mirrored by a profile record (axis
#   codes 3 2 1), KT_R_Finger01 (flags 63: the finger's scale part
#   alone). The record's mirror goes into the sign of the corrected
#   finger's split, so the scale part KT_R_Finger01 takes in the file is
#   the host's negated; where the finger is flat its axes came from its
#   own transform without that sign (2 off at 500 ms).
set(KT_CONDITIONED_ROWS rest-offset sheared-chain near-flat mirrored-between-keys mirrored-beside-a-flat-key
    profiled-uneven-between-frames flat-mirrored-parent child-of-a-flat-profiled-parent
    offset-under-a-flat-corrected-parent scale-under-a-flat-mirrored-parent)
set(KT_CONDITIONED_rest-offset_PAIRS 0:0 960:200)
set(KT_CONDITIONED_rest-offset_LINES
  "<Node name=\"KT_R_Forearm\" parent=\"KT_R_UpperArm\" local=\"0.253213709 -0.592894968 0.764433368 -0.124506975 0.763640845 0.633522433 -0.959364806 -0.255593851 0.119544772 0.873848288 -3.15339656 0.11908639\"><Transform inherit=\"511\" /><Bone /></Node>"
  "<Node name=\"KT_R_Hand\" parent=\"KT_R_Forearm\" local=\"0.631609539 0.48027766 -0.608607229 -0.240287425 0.867622375 0.435308359 0.73711013 -0.128704248 0.663403251 0.99618085 2.78108407 -1.73706647\"><Transform inherit=\"448\"><Scale><Key t=\"0\" v=\"2 0.03 0.0015\" /><Key t=\"960\" v=\"1 1 -365\" /></Scale></Transform><Bone /></Node>")
set(KT_CONDITIONED_sheared-chain_PAIRS 0:0 2400:500 4800:1000)
set(KT_CONDITIONED_sheared-chain_LINES
  "<Node name=\"KT_R_Finger00\" parent=\"KT_R_Hand\"><Transform inherit=\"448\"><Rotation><Key t=\"2400\" v=\"-0.626951673 -0.172785963 -0.588893573 -0.479875996\" /></Rotation><Scale><Key t=\"0\" v=\"140.636966 0.00354204851 17.6023945\" /></Scale></Transform><Bone /></Node>"
  "<Node name=\"KT_R_Finger01\" parent=\"KT_R_Finger00\"><Transform inherit=\"7\"><Rotation><Key t=\"2400\" v=\"0.84885784 0.153085592 0.428801656 -0.26857831\" /></Rotation><Scale><Key t=\"4800\" v=\"0.325002489 0.174961524 -0.0366056598\" /></Scale></Transform><Bone /></Node>"
  "<Node name=\"KT_R_Finger02\" parent=\"KT_R_Finger01\"><Transform inherit=\"7\" /><Bone /></Node>")
set(KT_CONDITIONED_near-flat_PAIRS 0:0 2400:500 4800:1000)
set(KT_CONDITIONED_near-flat_LINES
  "<Node name=\"KT_R_Hand\" parent=\"KT_R_Forearm\" local=\"1 0 0 0 1 0 0 0 1 10 0 0\"><Transform inherit=\"448\"><Rotation><Key t=\"0\" v=\"0 0 0.3826834 0.9238795\" /></Rotation><Scale><Key t=\"0\" v=\"1 1 1\" /><Key t=\"2400\" v=\"1.75e-7 1 1\" /><Key t=\"4800\" v=\"1.5 1 1\" /></Scale></Transform><Bone /></Node>"
  "<Node name=\"KT_R_Finger00\" parent=\"KT_R_Hand\" local=\"1 0 0 0 1 0 0 0 1 0.5 0.25 0\"><Transform inherit=\"1\"><Rotation><Key t=\"0\" v=\"0 0 0 1\" /><Key t=\"4800\" v=\"0.5 0.5 0.5 0.5\" /></Rotation></Transform><Bone /></Node>"
  "<Node name=\"KT_R_Finger01\" parent=\"KT_R_Finger00\" local=\"1 0 0 0 1 0 0 0 1 2 0.3 0.1\"><Transform inherit=\"0\"><Position><Key t=\"0\" v=\"2 0.3 0.1\" /><Key t=\"2400\" v=\"3 -1 0.5\" /></Position><Rotation><Key t=\"960\" v=\"0 0.7071068 0 0.7071068\" /><Key t=\"2400\" v=\"0.2 0.3 0.4 0.8426150\" /></Rotation><Scale><Key t=\"0\" v=\"1 1 1\" /><Key t=\"2400\" v=\"2 0.5 3\" /></Scale></Transform><Bone /></Node>"
  "<Node name=\"KT_R_Finger02\" parent=\"KT_R_Finger01\" local=\"1 0 0 0 1 0 0 0 1 1 0 0\"><Transform inherit=\"448\" /><Bone /></Node>")

set(KT_CONDITIONED_mirrored-between-keys_PAIRS 0:0 3768:785 4800:1000)
# 785 ms lies between two sampled frames: compared to 1e-3.
set(KT_CONDITIONED_mirrored-between-keys_TOLERANCE 1e-3)
set(KT_CONDITIONED_mirrored-between-keys_LINES
  "<Node name=\"KT_R_Hand\" parent=\"KT_R_Forearm\" local=\"0.631609539 0.48027766 -0.608607229 -0.240287425 0.867622375 0.435308359 0.73711013 -0.128704248 0.663403251 0.99618085 2.78108407 -1.73706647\"><Transform inherit=\"448\"><Scale><Key t=\"0\" v=\"1 1 1\" /><Key t=\"4800\" v=\"100 0.01 1\" /></Scale></Transform><Bone /></Node>"
  "<Node name=\"KT_R_Finger00\" parent=\"KT_R_Hand\" local=\"-1 0 0 0 1 0 0 0 1 0.5 0.25 0\"><Transform inherit=\"0\" /><Bone /></Node>"
  "<Node name=\"KT_R_Finger01\" parent=\"KT_R_Finger00\" local=\"1 0 0 0 1 0 0 0 1 0.5 0 0\"><Transform inherit=\"448\" /><Bone /></Node>")

set(KT_CONDITIONED_mirrored-beside-a-flat-key_PAIRS 0:0 2472:515 2400:500)
set(KT_CONDITIONED_mirrored-beside-a-flat-key_TOLERANCE 1e-3)
set(KT_CONDITIONED_mirrored-beside-a-flat-key_LINES
  "<Node name=\"KT_R_Hand\" parent=\"KT_R_Forearm\" local=\"0.631609539 0.48027766 -0.608607229 -0.240287425 0.867622375 0.435308359 0.73711013 -0.128704248 0.663403251 0.99618085 2.78108407 -1.73706647\"><Transform inherit=\"448\"><Scale><Key t=\"0\" v=\"1 1 1\" /><Key t=\"2400\" v=\"1 0 1\" /><Key t=\"4800\" v=\"1 1 1\" /></Scale></Transform><Bone /></Node>"
  "<Node name=\"KT_R_Finger00\" parent=\"KT_R_Hand\" local=\"-1 0 0 0 1 0 0 0 1 0.5 0.25 0\"><Transform inherit=\"0\" /><Bone /></Node>"
  "<Node name=\"KT_R_Finger01\" parent=\"KT_R_Finger00\" local=\"1 0 0 0 1 0 0 0 1 0.5 0 0\"><Transform inherit=\"448\" /><Bone /></Node>")

set(KT_CONDITIONED_profiled-uneven-between-frames_PAIRS 0:0 552:115 1512:315 1992:415 2472:515 3432:715 3912:815 4392:915 4800:1000)
set(KT_CONDITIONED_profiled-uneven-between-frames_TOLERANCE 1e-3)
set(KT_CONDITIONED_profiled-uneven-between-frames_PROFILE "KT_R_Hand x KT_R_Hand 45,-60,-90,3,2,1")
set(KT_CONDITIONED_profiled-uneven-between-frames_SKIP KT_R_Hand)
set(KT_CONDITIONED_profiled-uneven-between-frames_LINES
  "<Node name=\"KT_R_Hand\" parent=\"KT_R_Forearm\" local=\"0.3 0 0 0 0.226 0 0 0 1.217 10 0 0\"><Transform inherit=\"448\"><Rotation><Key t=\"0\" v=\"0 0 0 1\" /><Key t=\"4800\" v=\"0 0 0.1736482 0.9848078\" /></Rotation></Transform><Bone /></Node>"
  "<Node name=\"KT_R_Finger00\" parent=\"KT_R_Hand\" local=\"1 0 0 0 1 0 0 0 1 2 1 0.5\"><Transform inherit=\"0\" /><Bone /></Node>")

set(KT_CONDITIONED_flat-mirrored-parent_PAIRS 0:0 2400:500 4800:1000)
set(KT_CONDITIONED_flat-mirrored-parent_LINES
  "<Node name=\"KT_R_Forearm\" parent=\"KT_R_UpperArm\"><Transform inherit=\"448\"><Scale><Key t=\"0\" v=\"1 1 1\" /><Key t=\"4800\" v=\"0 1 -1\" /></Scale></Transform><Bone /></Node>"
  "<Node name=\"KT_R_Hand\" parent=\"KT_R_Forearm\"><Transform inherit=\"56\"><Rotation><Key t=\"0\" v=\"0 0 0 1\" /><Key t=\"4800\" v=\"0.2 0.3 0.1 0.927\" /></Rotation></Transform><Bone /></Node>")

set(KT_CONDITIONED_child-of-a-flat-profiled-parent_PAIRS 0:0 480:100 4800:1000)
set(KT_CONDITIONED_child-of-a-flat-profiled-parent_PROFILE "KT_R_Hand x KT_R_Hand 30,45,0,1,2,3")
set(KT_CONDITIONED_child-of-a-flat-profiled-parent_SKIP KT_R_Hand)
set(KT_CONDITIONED_child-of-a-flat-profiled-parent_AVATAR ON)
set(KT_CONDITIONED_child-of-a-flat-profiled-parent_LINES
  "<Node name=\"KT_R_Hand\" parent=\"KT_R_Forearm\"><Transform inherit=\"448\"><Scale><Key t=\"0\" v=\"1 0 -1\" /><Key t=\"2400\" v=\"1 1 1\" /></Scale></Transform><Bone /></Node>"
  "<Node name=\"KT_R_Finger00\" parent=\"KT_R_Hand\" local=\"1 0 0 0 1 0 0 0 1 1 2 3\"><Transform inherit=\"448\"><Rotation><Key t=\"0\" v=\"0.2 0.3 0.1 0.927\" /></Rotation></Transform><Bone /></Node>")

set(KT_CONDITIONED_offset-under-a-flat-corrected-parent_PAIRS 0:0 480:100 2400:500)
set(KT_CONDITIONED_offset-under-a-flat-corrected-parent_PROFILE "KT_R_Forearm x KT_R_Forearm 0,0,90,1,2,3")
set(KT_CONDITIONED_offset-under-a-flat-corrected-parent_SKIP KT_R_Forearm)
set(KT_CONDITIONED_offset-under-a-flat-corrected-parent_LINES
  "<Node name=\"KT_R_Forearm\" parent=\"KT_R_UpperArm\" local=\"1 0 0 0 1 0 0 0 1 3 0 0\"><Transform inherit=\"448\"><Scale><Key t=\"0\" v=\"1 1 1\" /><Key t=\"480\" v=\"1 0 1\" /></Scale></Transform><Bone /></Node>"
  "<Node name=\"KT_R_Hand\" parent=\"KT_R_Forearm\" local=\"1 0 0 0 1 0 0 0 1 5 3 2\"><Transform inherit=\"504\" /><Bone /></Node>")

set(KT_CONDITIONED_scale-under-a-flat-mirrored-parent_PAIRS 0:0 2400:500 2880:600 4800:1000)
set(KT_CONDITIONED_scale-under-a-flat-mirrored-parent_PROFILE "KT_R_Finger00 x KT_R_Finger00 180,-90,60,3,2,1")
set(KT_CONDITIONED_scale-under-a-flat-mirrored-parent_SKIP KT_R_Finger00)
set(KT_CONDITIONED_scale-under-a-flat-mirrored-parent_LINES
  "<Node name=\"KT_R_Forearm\" parent=\"KT_R_UpperArm\"><Transform inherit=\"511\"><Scale><Key t=\"0\" v=\"1 1 1\" /><Key t=\"2400\" v=\"0 0.5 2\" /><Key t=\"4800\" v=\"1 1 1\" /></Scale></Transform><Bone /></Node>"
  "<Node name=\"KT_R_Hand\" parent=\"KT_R_Forearm\"><Transform inherit=\"56\" /><Bone /></Node>"
  "<Node name=\"KT_R_Finger00\" parent=\"KT_R_Hand\"><Transform inherit=\"0\" /><Bone /></Node>"
  "<Node name=\"KT_R_Finger01\" parent=\"KT_R_Finger00\"><Transform inherit=\"63\" /><Bone /></Node>")

# A row may add: _PROFILE, a profile record appended to a copy of the
# host folder the export reads; _SKIP, nodes left out of the comparison;
# _AVATAR, the avatar compared at rest before the motion.
foreach(row ${KT_CONDITIONED_ROWS})
  set(edits "")
  foreach(line ${KT_CONDITIONED_${row}_LINES})
    string(REGEX MATCH "^<Node name=\"[^\"]*\"" head "${line}")
    string(APPEND edits " -e 's|^  ${head} .*|  ${line}|'")
  endforeach()
  set(name conditioned-${row})
  set(count 54)
  set(setup "")
  set(environment "")
  if(DEFINED KT_CONDITIONED_${row}_PROFILE)
    set(setup "rm -rf ${name}-host && cp -r $<TARGET_FILE_DIR:drn>/host ${name}-host && \
     printf '%s\\n' '${KT_CONDITIONED_${row}_PROFILE}' >> ${name}-host/plugins/KTMaxExp/Profile_HumanG5_Full.prf && ")
    string(APPEND environment " KT_EXPORT_HOST=${name}-host")
  endif()
  if(DEFINED KT_CONDITIONED_${row}_SKIP)
    string(APPEND environment " KT_WORLD_SKIP=${KT_CONDITIONED_${row}_SKIP}")
    set(count 53)
  endif()
  set(expected "^exit 0\n")
  set(avatar "")
  if(DEFINED KT_CONDITIONED_${row}_AVATAR)
    math(EXPR avatarCount "${count} + 186")
    set(avatar "KT_WORLD_TOLERANCE=1e-4${environment} ${KT_WORLD_AGREEMENT} ${name}.xml ${name}-avatar 0:0 && ")
    string(APPEND expected "0:0 compared ${avatarCount} nodes, 0 differ\nexit 0\n")
  endif()
  foreach(pair ${KT_CONDITIONED_${row}_PAIRS})
    string(APPEND expected "${pair} compared ${count} nodes, 0 differ\n")
  endforeach()
  list(JOIN KT_CONDITIONED_${row}_PAIRS " " pairs)
  set(tolerance 1e-4)
  if(DEFINED KT_CONDITIONED_${row}_TOLERANCE)
    set(tolerance ${KT_CONDITIONED_${row}_TOLERANCE})
  endif()
  add_test(NAME drn.export-${name}-places-every-node-as-the-host COMMAND sh -c
    "${setup}sed ${edits} ${KT_SCENES}/first_character.xml > ${name}.xml && ${avatar}\
     KT_WORLD_TOLERANCE=${tolerance}${environment} ${KT_WORLD_AGREEMENT} ${name}.xml ${name} --motion Walk ${pairs}"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-${name}-places-every-node-as-the-host PROPERTIES PASS_REGULAR_EXPRESSION
    "${expected}$")
endforeach()

# A profile record that turns KT_R_Hand a quarter about z: the avatar and
# every motion turn it once. The hand has no `local` and no keys, so its
# host controller answers none of its parts: the motion's keys took them
# from the rest pose the profile had already corrected, and the clip's
# file corrected them again (a half turn in Walk, a quarter in the avatar).
add_test(NAME drn.export-profiled-bone-turns-once-in-every-file COMMAND sh -c
  "rm -rf profiled profiled-host && cp -r $<TARGET_FILE_DIR:drn>/host profiled-host && \
   printf 'KT_R_Hand x KT_R_Hand 0,0,90,1,2,3\\n' >> profiled-host/plugins/KTMaxExp/Profile_HumanG5_Full.prf && \
   $<TARGET_FILE:drn> export ${KT_SCENES}/first_character.xml profiled --host-folder profiled-host > /dev/null 2>&1 && \
   $<TARGET_FILE:drn> export ${KT_SCENES}/first_character.xml profiled --host-folder profiled-host --option animation > /dev/null 2>&1 && \
   for file in first_character.zAvatar Walk.zMotion Wave.zMotion; do \
     $<TARGET_FILE:drn> eval profiled/$file 0 | grep ' KT_R_Hand CNode '; done"
  WORKING_DIRECTORY ${DRN_WORK})
set_tests_properties(drn.export-profiled-bone-turns-once-in-every-file PROPERTIES PASS_REGULAR_EXPRESSION
  "^  KT_R_Hand CNode [-0-9.e]+ 1 0 0 -1 [-0-9.e]+ 0 0 0 0 1 0 [^\n]*\n  KT_R_Hand CNode [-0-9.e]+ 1 0 0 -1 [-0-9.e]+ 0 0 0 0 1 0 [^\n]*\n  KT_R_Hand CNode [-0-9.e]+ 1 0 0 -1 [-0-9.e]+ 0 0 0 0 1 0 [^\n]*\n$")
