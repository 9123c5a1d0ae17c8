# Parents flat to float precision, and parents stretched far beyond it: the
# export keeps every node where `drn host` puts it. Included from
# tools/CMakeLists.txt (after inherit_tests.cmake, whose KT_WORLD_AGREEMENT
# it uses).

# KT_R_Hand placed 10 along x, turned an eighth about z and keyed to scale
# 0 1 1 at tick 2400 (1 1 1 at 0, 1.5 1 1 at 4800); KT_R_Finger00 under it
# with each flag value and turned by keys, and the next joint
# (KT_R_Finger01) 2 along x under the finger, with 448, or with 0 and
# turned a quarter about z by its `local`. At tick 2400 the finger's world
# matrix is flat in exact arithmetic, but float products leave rounding
# noise where the zero was: inverting it as a matrix in its own right lost
# the next joint's offset (it sat at 10 0 95, the host puts it at 9.53
# -0.47 96.33 under flags 0 and 7) and made up its axes. Host and file
# agree at every key.
set(KT_HAND_FLAT_AT_2400 "s|<Node name=\"KT_R_Hand\" parent=\"KT_R_Forearm\"><Transform inherit=\"448\" />|<Node name=\"KT_R_Hand\" parent=\"KT_R_Forearm\" local=\"1 0 0 0 1 0 0 0 1 10 0 0\"><Transform inherit=\"448\"><Rotation><Key t=\"0\" v=\"0 0 0.3826834 0.9238795\" /></Rotation><Scale><Key t=\"0\" v=\"1 1 1\" /><Key t=\"2400\" v=\"0 1 1\" /><Key t=\"4800\" v=\"1.5 1 1\" /></Scale></Transform>|")
foreach(flags 0 7 56 63 448 511)
  set(finger "s|<Node name=\"KT_R_Finger00\" parent=\"KT_R_Hand\"><Transform inherit=\"448\" />|<Node name=\"KT_R_Finger00\" parent=\"KT_R_Hand\"><Transform inherit=\"${flags}\"><Rotation><Key t=\"0\" v=\"0 0 0 1\" /><Key t=\"4800\" v=\"0.5 0.5 0.5 0.5\" /></Rotation></Transform>|")
  foreach(joint "placed@448@1 0 0 0 1 0 0 0 1 2 0 0" "turned@0@0 1 0 -1 0 0 0 0 1 2 0 0")
    string(REPLACE "@" ";" joint "${joint}")
    list(GET joint 0 kind)
    list(GET joint 1 jointFlags)
    list(GET joint 2 local)
    set(next "s|<Node name=\"KT_R_Finger01\" parent=\"KT_R_Finger00\"><Transform inherit=\"448\" />|<Node name=\"KT_R_Finger01\" parent=\"KT_R_Finger00\" local=\"${local}\"><Transform inherit=\"${jointFlags}\" />|")
    set(name nearflat-hand-${flags}-${kind}-joint)
    add_test(NAME drn.export-${name}-places-every-node-as-the-host COMMAND sh -c
      "sed -e '${KT_HAND_FLAT_AT_2400}' -e '${finger}' -e '${next}' ${KT_SCENES}/first_character.xml > ${name}.xml && \
       ${KT_WORLD_AGREEMENT} ${name}.xml ${name} --motion Walk 0:0 2400:500 4800:1000"
      WORKING_DIRECTORY ${DRN_WORK})
    set_tests_properties(drn.export-${name}-places-every-node-as-the-host PROPERTIES PASS_REGULAR_EXPRESSION
      "^exit 0\n0:0 compared 54 nodes, 0 differ\n2400:500 compared 54 nodes, 0 differ\n4800:1000 compared 54 nodes, 0 differ\n$")
  endforeach()
endforeach()

# KT_R_Hand turned an eighth about z and keyed from scale 1 1 1 at tick 0
# to the row's factors at 2400 (then held): 1e20 1 1, or 1e-30 1e30 1; its
# fingers carry each flag value, KT_R_Finger10 placed 2 0.001 0 under it.
# The file kept the fingers' rest offset as the rounding of the hand's
# position (4.8e-7 instead of 0), which the later scale carried 3.4e13
# away; it split the hand at the sampled frames between the keys into a
# stretch whose axes leaked the huge factor into its other rows (hundreds
# of units); and under flags that take the hand's scale it made up the
# fingers' transforms by inverting the hand. Host and file agree at the
# keys and at frames between them.
foreach(row "huge@1e20 1 1" "squeezed@1e-30 1e30 1")
  string(REPLACE "@" ";" row "${row}")
  list(GET row 0 kind)
  list(GET row 1 scale)
  set(hand "s|<Node name=\"KT_R_Hand\" parent=\"KT_R_Forearm\"><Transform inherit=\"448\" />|<Node name=\"KT_R_Hand\" parent=\"KT_R_Forearm\" local=\"1 0 0 0 1 0 0 0 1 10 0 0\"><Transform inherit=\"448\"><Rotation><Key t=\"0\" v=\"0 0 0.3826834 0.9238795\" /></Rotation><Scale><Key t=\"0\" v=\"1 1 1\" /><Key t=\"2400\" v=\"${scale}\" /></Scale></Transform>|")
  set(finger10 "s|<Node name=\"KT_R_Finger10\" parent=\"KT_R_Hand\"|& local=\"1 0 0 0 1 0 0 0 1 2 0.001 0\"|")
  foreach(flags 0 7 56 448 511)
    set(fingers "s|\\(<Node name=\"KT_R_Finger[0-4]0\" parent=\"KT_R_Hand\"[^>]*><Transform inherit=\"\\)448|\\1${flags}|")
    set(name nearflat-${kind}-hand-${flags})
    add_test(NAME drn.export-${name}-places-every-node-as-the-host COMMAND sh -c
      "sed -e '${hand}' -e '${finger10}' ${KT_SCENES}/first_character.xml | sed -e '${fingers}' > ${name}.xml && \
       ${KT_WORLD_AGREEMENT} ${name}.xml ${name} --motion Walk 0:0 160:33 1120:233 2400:500 4800:1000"
      WORKING_DIRECTORY ${DRN_WORK})
    set_tests_properties(drn.export-${name}-places-every-node-as-the-host PROPERTIES PASS_REGULAR_EXPRESSION
      "^exit 0\n0:0 compared 54 nodes, 0 differ\n160:33 compared 54 nodes, 0 differ\n1120:233 compared 54 nodes, 0 differ\n2400:500 compared 54 nodes, 0 differ\n4800:1000 compared 54 nodes, 0 differ\n$")
  endforeach()
endforeach()

# A finger keyed to scale 2 1 0.3 and turning, under the hand turned an
# eighth, and the next joint under it with flags 0 or 7, moving, turning
# and keyed from scale 1 1 1 to 2 1 1. The rest pose taken back from the
# joint's world matrix (a turn, scale 1) held a stretch axis picked by the
# float rounding of that product; every sampled key kept it with the scale
# controller's factors, so 2 1 1 went along a turned axis (row 2 of the
# joint at tick 2400: the host 0.602 0.355 -0.610, the file 1.011 0.609
# -1.358). Host and file agree at every key.
set(KT_FD_HAND "s|<Node name=\"KT_R_Hand\" parent=\"KT_R_Forearm\"><Transform inherit=\"448\" />|<Node name=\"KT_R_Hand\" parent=\"KT_R_Forearm\" local=\"1 0 0 0 1 0 0 0 1 10 0 0\"><Transform inherit=\"448\"><Rotation><Key t=\"0\" v=\"0 0 0.3826834 0.9238795\" /></Rotation></Transform>|")
set(KT_FD_FINGER "s|<Node name=\"KT_R_Finger00\" parent=\"KT_R_Hand\"><Transform inherit=\"448\" />|<Node name=\"KT_R_Finger00\" parent=\"KT_R_Hand\" local=\"1 0 0 0 1 0 0 0 1 1 0.5 0\"><Transform inherit=\"0\"><Rotation><Key t=\"0\" v=\"0.2 0.1 0.3 0.9273618\" /><Key t=\"4800\" v=\"0.5 0.5 0.5 0.5\" /></Rotation><Scale><Key t=\"0\" v=\"2 1 0.3\" /></Scale></Transform>|")
set(KT_FD_AFTER "s|<Node name=\"KT_R_Finger02\" parent=\"KT_R_Finger01\"|& local=\"1 0 0 0 1 0 0 0 1 1 0.2 0\"|")
foreach(flags 0 7)
  set(joint "s|<Node name=\"KT_R_Finger01\" parent=\"KT_R_Finger00\"><Transform inherit=\"448\" />|<Node name=\"KT_R_Finger01\" parent=\"KT_R_Finger00\" local=\"1 0 0 0 1 0 0 0 1 2 0.3 0.1\"><Transform inherit=\"${flags}\"><Position><Key t=\"0\" v=\"2 0.3 0.1\" /><Key t=\"2400\" v=\"3 -1 0.5\" /></Position><Rotation><Key t=\"0\" v=\"0 0.7071068 0 0.7071068\" /><Key t=\"2400\" v=\"0.2 0.3 0.4 0.8426150\" /></Rotation><Scale><Key t=\"0\" v=\"1 1 1\" /><Key t=\"2400\" v=\"2 1 1\" /></Scale></Transform>|")
  set(name nearflat-stretched-joint-${flags})
  add_test(NAME drn.export-${name}-places-every-node-as-the-host COMMAND sh -c
    "sed -e '${KT_FD_HAND}' -e '${KT_FD_FINGER}' -e '${joint}' -e '${KT_FD_AFTER}' ${KT_SCENES}/first_character.xml > ${name}.xml && \
     ${KT_WORLD_AGREEMENT} ${name}.xml ${name} --motion Walk 0:0 960:200 2400:500 4800:1000"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-${name}-places-every-node-as-the-host PROPERTIES PASS_REGULAR_EXPRESSION
    "^exit 0\n0:0 compared 54 nodes, 0 differ\n960:200 compared 54 nodes, 0 differ\n2400:500 compared 54 nodes, 0 differ\n4800:1000 compared 54 nodes, 0 differ\n$")
endforeach()
