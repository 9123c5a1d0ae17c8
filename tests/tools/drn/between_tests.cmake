# What a motion evaluates to stays finite between its key times too: a
# reader blends each node's keys at any time it asks (scale and offset
# linearly, turns on the sphere), and a product of blended parts down the
# chain can leave the float range where no key does. A clip file whose
# bound on those blends leaves the range is not written, and the export
# says which node and between which key times (exit 1); the other clip is
# written. Included from tools/CMakeLists.txt (DRN_WORK, KT_SCENES and the
# drn target are set).

set(KT_BETWEEN_HAND "<Node name=\\\"KT_R_Hand\\\" parent=\\\"KT_R_Forearm\\\"><Transform inherit=\\\"448\\\" /><Bone /></Node>")
set(KT_BETWEEN_FINGER "<Node name=\\\"KT_R_Finger00\\\" parent=\\\"KT_R_Hand\\\"><Transform inherit=\\\"448\\\" /><Bone /></Node>")

# first_character.xml with KT_R_Hand placed by `handLocal` under `handInherit`
# and keyed by `handKeys` (attributes in single quotes), and KT_R_Finger00
# placed by `fingerLocal` under `fingerInherit`, exported as motions: the
# exit status, the refusal and the files written must match `expected`.
function(kt_between_case name handLocal handInherit handKeys fingerLocal fingerInherit expected)
  set(hand "<Node name=\\\"KT_R_Hand\\\" parent=\\\"KT_R_Forearm\\\" local=\\\"${handLocal}\\\"><Transform inherit=\\\"${handInherit}\\\">${handKeys}</Transform><Bone /></Node>")
  set(finger "<Node name=\\\"KT_R_Finger00\\\" parent=\\\"KT_R_Hand\\\" local=\\\"${fingerLocal}\\\"><Transform inherit=\\\"${fingerInherit}\\\" /><Bone /></Node>")
  set(name between-${name})
  add_test(NAME drn.export-${name} COMMAND sh -c
    "sed -e \"s|${KT_BETWEEN_HAND}|${hand}|\" -e \"s|${KT_BETWEEN_FINGER}|${finger}|\" ${KT_SCENES}/first_character.xml > ${name}.xml && \
     rm -rf ${name} && $<TARGET_FILE:drn> export ${name}.xml ${name} --option animation 2> ${name}.log > /dev/null; \
     echo \"exit $?\"; grep -o 'is not written: .*' ${name}.log; ls ${name}; \
     if [ -f ${name}/Walk.zMotion ]; then $<TARGET_FILE:drn> eval ${name}/Walk.zMotion `seq 0 40` 500 1000 | grep -ci -e nan -e inf; fi"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-${name} PROPERTIES PASS_REGULAR_EXPRESSION "${expected}")
endfunction()

set(KT_BETWEEN_PLACED "1 0 0 0 1 0 0 0 1 10 0 0")
set(KT_BETWEEN_TURNED "0.7 0.7 0 -0.7 0.7 0 0 0 1 10 0 0")
set(KT_BETWEEN_FINGER_AT "1 0 0 0 1 0 0 0 1 2 1 0")
# Both files written, and Walk evaluates finite at every millisecond of its
# first interval and at 500 and 1000 ms.
set(KT_BETWEEN_WRITTEN "^exit 0\nWalk\\.zMotion\nWave\\.zMotion\n0\n$")

# The hand turns through Walk (to a half turn about x at tick 2400) with a
# mirrored scale of 1e19 on one axis and nothing on another, 1e30 out:
# the finger that takes everything from it is finite at every key and
# between them. (Its file once held a finger transform made up by
# inverting the flattened hand, infinite or NaN 1 to 3 ms in, which the
# bound refused; the export now keeps the finger's own placement there.)
kt_between_case(turning-flattened-hand ${KT_BETWEEN_PLACED} 448
  "<Rotation><Key t='0' v='0.1067288 0.960456 0.2219504 -0.1298892' /><Key t='2400' v='1 0 0 0' /></Rotation><Scale><Key t='4880' v='1e-45 0 -1e19' /></Scale><Position><Key t='4160' v='10 0 1e30' /></Position>"
  ${KT_BETWEEN_FINGER_AT} 0 "${KT_BETWEEN_WRITTEN}")
# A finger squeezed 1e-19 and stretched 1e19 under a hand turned an eighth
# that turns again through Walk, squeezed to 1e-30 and 1e-38 and mirrored
# 1e19: finite at the keys and between them (once infinite 36 ms in, from
# a finger transform made up by inverting the flat hand).
kt_between_case(turning-squeezed-finger ${KT_BETWEEN_TURNED} 7
  "<Rotation><Key t='0' v='-0.1356826 -0.6169357 0.7581351 -0.1619005' /><Key t='2400' v='0.9576695 -0.1051259 0.1204355 0.2394012' /></Rotation><Scale><Key t='0' v='1e-30 1e-38 -1e19' /></Scale>"
  "1e19 0 0 0 1e-19 0 0 0 1 2 1 0" 0 "${KT_BETWEEN_WRITTEN}")
# A hand stretched 1e19 on z and 1e30 out, turning through Walk: its
# fingers, KT_R_Finger10 keeping its offset through the hand's 3x3
# (inherit 448), are finite at the keys and between them (the file once
# carried the rounding of the hand's position in their offsets past the
# float range).
kt_between_case(turning-stretched-hand ${KT_BETWEEN_PLACED} 448
  "<Rotation><Key t='0' v='0.1067288 0.960456 0.2219504 -0.1298892' /><Key t='2400' v='1 0 0 0' /></Rotation><Scale><Key t='0' v='1 1 1e19' /></Scale><Position><Key t='4160' v='10 0 1e30' /></Position>"
  ${KT_BETWEEN_FINGER_AT} 0 "${KT_BETWEEN_WRITTEN}")
# An ordinary hand turned an eighth, turning another eighth and growing to
# 1.5 through Walk: both files are written.
kt_between_case(ordinary-turning-hand ${KT_BETWEEN_TURNED} 448
  "<Rotation><Key t='0' v='0 0 0 1' /><Key t='2400' v='0 0 0.3826834 0.9238795' /></Rotation><Scale><Key t='0' v='1 1 1' /><Key t='2400' v='1.5 1.5 1.5' /></Scale>"
  ${KT_BETWEEN_FINGER_AT} 0 "${KT_BETWEEN_WRITTEN}")
# A hand turned an eighth that stands still (one key) and a finger on it
# 2.4e38 out on x and y: finite at every key, 3.4e38 on the turned axis.
# Between the keys the reader still blends the hand's equal keys, which
# moves the last bit of its turn, and the finger went past the float range
# at 40 of Walk's 1001 ms: a node that stands still keeps the same margin,
# so neither clip is written (and no folder is left).
kt_between_case(still-turned-hand-far-finger ${KT_BETWEEN_PLACED} 448
  "<Rotation><Key t='0' v='0 0 0.382684171 0.923879206' /></Rotation>"
  "1 0 0 0 1 0 0 0 1 2.40615935e+38 2.40615935e+38 0" 448
  "^exit 1\nis not written: CNode \"KT_R_Finger00\" holds a number at or past half the float range \\(its world matrix at 0 ms\\)\\.\nis not written: CNode \"KT_R_Finger00\" holds a number at or past half the float range \\(its world matrix at 0 ms\\)\\.\nls: cannot access 'between-still-turned-hand-far-finger': No such file or directory\n$")
