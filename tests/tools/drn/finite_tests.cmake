# What a motion evaluates to stays finite: a clip file whose nodes, evaluated
# at the clip's key times, would reach a world matrix holding infinity or NaN
# is not written, and the export says which node and when (exit 1). Included
# from tools/CMakeLists.txt (DRN_WORK, KT_SCENES and the drn target are set).

# KT_R_Hand placed 10 along x, turned an eighth about z and keyed to a scale
# from 1 1 1 at tick 0 to the row's factors at tick 2400 (frame 15, 500 ms);
# KT_R_Finger00 hangs 2 1 0 under it and takes everything from it (inherit
# 0). Each factor is inside the float range, and so is the host's
# composition of the hand with the finger. The hand is flat to float
# precision (1e-30 beside 1e30), so the export keeps the finger's own
# placement instead of inverting the hand (whose inverse once made up a
# finger transform that the file's composition carried past the float
# range): both clip files are written, and Walk evaluates finite at 0 ms,
# at the row's key time (ms) and at 500 ms. Fields between @: name, scale,
# that key time.
set(KT_HAND_LINE "<Node name=\\\"KT_R_Hand\\\" parent=\\\"KT_R_Forearm\\\"><Transform inherit=\\\"448\\\" /><Bone /></Node>")
set(KT_FINGER_LINE "<Node name=\\\"KT_R_Finger00\\\" parent=\\\"KT_R_Hand\\\"><Transform inherit=\\\"448\\\" /><Bone /></Node>")
set(KT_FINGER_TAKES_ALL "<Node name=\\\"KT_R_Finger00\\\" parent=\\\"KT_R_Hand\\\" local=\\\"1 0 0 0 1 0 0 0 1 2 1 0\\\"><Transform inherit=\\\"0\\\" /><Bone /></Node>")
foreach(row "squeezed-stretched@1e-30 1e30 1@33")
  string(REPLACE "@" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 scale)
  list(GET row 2 walk)
  set(hand "<Node name=\\\"KT_R_Hand\\\" parent=\\\"KT_R_Forearm\\\" local=\\\"1 0 0 0 1 0 0 0 1 10 0 0\\\"><Transform inherit=\\\"448\\\"><Rotation><Key t=\\\"0\\\" v=\\\"0 0 0.3826834 0.9238795\\\" /></Rotation><Scale><Key t=\\\"0\\\" v=\\\"1 1 1\\\" /><Key t=\\\"2400\\\" v=\\\"${scale}\\\" /></Scale></Transform><Bone /></Node>")
  set(name nonfinite-${name})
  add_test(NAME drn.export-${name}-motion-evaluates-within-the-float-range COMMAND sh -c
    "sed -e \"s|${KT_HAND_LINE}|${hand}|\" -e \"s|${KT_FINGER_LINE}|${KT_FINGER_TAKES_ALL}|\" ${KT_SCENES}/first_character.xml > ${name}.xml && \
     rm -rf ${name} && $<TARGET_FILE:drn> export ${name}.xml ${name} --option animation 2> ${name}.log > /dev/null; \
     echo \"exit $?\"; grep -o 'is not written: .*' ${name}.log; ls ${name}; \
     $<TARGET_FILE:drn> eval ${name}/Walk.zMotion 0 ${walk} 500 | grep -ci -e nan -e inf"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.export-${name}-motion-evaluates-within-the-float-range PROPERTIES PASS_REGULAR_EXPRESSION
    "^exit 0\nWalk\\.zMotion\nWave\\.zMotion\n0\n$")
endforeach()

# Finite stored positions that compose past the float range: nodes n > m >
# o, keyed at x = 2e38, 2e38 and -1 (the same records with ascending and
# with descending ids). The load takes them (each number is finite); `drn
# eval` prints nothing of a time at which a world matrix is not finite and
# ends there with exit 1, naming the first node that left the range.
foreach(order ascending descending)
  add_test(NAME drn.eval-positions-composing-past-the-range-${order} COMMAND sh -c
    "$<TARGET_FILE:drn> eval ${PROJECT_SOURCE_DIR}/tests/library/scenes/positions_compose_past_the_range_${order}.drn 0 2>&1; echo exit $?")
  set_tests_properties(drn.eval-positions-composing-past-the-range-${order} PROPERTIES PASS_REGULAR_EXPRESSION
    "^time 0\nerror: [^\n]*positions_compose_past_the_range_${order}\\.drn: CNode \"m\" evaluates to a number that is not finite \\(its world matrix at 0 ms\\)\nexit 1\n$")
endforeach()

# A scene file whose keyframe controller holds a number that is not finite
# loads as nothing: family_sound_source.drn (the sample's speaker, keyed by
# "Speaker keys") with its one key's Translate y (2, the f32 at byte 527)
# replaced. `drn info` and `drn eval` end on the one line naming the
# controller, exit 1; the largest finite numbers there load and evaluate.
# Fields between @: name, the four bytes (octal escapes), then what info
# and eval print after their exit codes.
set(KT_FINITE_KEY_REFUSED "error: cannot read key-[a-z-]*\\.drn: not found, wrong class or malformed data: CKeyframeControl \"Speaker keys\" holds a number that is not finite\n")
foreach(row "minus-inf@\\000\\000\\200\\377@exit 1\n${KT_FINITE_KEY_REFUSED}exit 1\n${KT_FINITE_KEY_REFUSED}"
            "nan@\\000\\000\\300\\177@exit 1\n${KT_FINITE_KEY_REFUSED}exit 1\n${KT_FINITE_KEY_REFUSED}"
            "plus-inf@\\000\\000\\200\\177@exit 1\n${KT_FINITE_KEY_REFUSED}exit 1\n${KT_FINITE_KEY_REFUSED}"
            "largest@\\377\\377\\177\\177@exit 0\nexit 0\n  Speaker CAudioSource 1 0 0 0 0 1 0 0 0 0 1 0 0 3\\.40282e\\+38 0 1\n")
  string(REPLACE "@" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 bytes)
  list(GET row 2 expected)
  set(file key-${name}.drn)
  add_test(NAME drn.keyframe-key-${name}-in-a-scene-file COMMAND sh -c
    "cp ${PROJECT_SOURCE_DIR}/fuzz/corpus/family_sound_source.drn ${file} && chmod u+w ${file} && \
     printf '${bytes}' | dd of=${file} bs=1 seek=527 conv=notrunc 2> /dev/null && \
     $<TARGET_FILE:drn> info ${file} 2> info-${file}.err > /dev/null; echo \"exit $?\"; cat info-${file}.err; \
     $<TARGET_FILE:drn> eval ${file} 500 > eval-${file}.out 2> eval-${file}.err; echo \"exit $?\"; \
     grep Speaker eval-${file}.out; cat eval-${file}.err"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.keyframe-key-${name}-in-a-scene-file PROPERTIES PASS_REGULAR_EXPRESSION "^${expected}$")
endforeach()
