# Files whose records say something twice and differently load by rules
# that read their content: a copy loads as its source did and a copy of
# the copy as the copy. For each seed, `drn dump` and `drn eval` of the
# source (what its roots hold: a record no root holds is not copied), its copy and the copy of the copy agree,
# object ids aside.
set(KT_SETTLE_SEEDS ${PROJECT_SOURCE_DIR}/fuzz/corpus)
foreach(seed settle_node_listed_by_two_ascending settle_node_listed_by_two_descending
             settle_child_binds_container_ascending settle_child_binds_container_descending
             settle_child_lists_itself_ascending settle_child_lists_itself_descending
             settle_instance_of_two_groups_ascending settle_instance_of_two_groups_descending
             settle_instance_of_node_and_group_ascending settle_instance_of_node_and_group_descending
             settle_root_listed_by_unheld_node_ascending settle_root_listed_by_unheld_node_descending
             mirror_still_lists_itself)
  add_test(NAME drn.copy-of-copy-${seed} COMMAND sh -c
    "set -e
     roots() { sed '/^record \\[/,/^result /{/^result /!d}' | grep -v 'VuskID = '; }
     $<TARGET_FILE:drn> copy ${KT_SETTLE_SEEDS}/${seed}.drn ${seed}-1.drn > /dev/null
     $<TARGET_FILE:drn> copy ${seed}-1.drn ${seed}-2.drn > /dev/null
     for f in ${KT_SETTLE_SEEDS}/${seed}.drn ${seed}-1.drn ${seed}-2.drn; do
       $<TARGET_FILE:drn> dump $f | roots > $(basename $f).txt
       $<TARGET_FILE:drn> eval $f 500 | roots >> $(basename $f).txt
     done
     cmp ${seed}.drn.txt ${seed}-1.drn.txt
     cmp ${seed}-1.drn.txt ${seed}-2.drn.txt
     grep -c 'result 0x00000000' ${seed}-2.drn.txt"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.copy-of-copy-${seed} PROPERTIES PASS_REGULAR_EXPRESSION "^2\n$")
endforeach()

# The same records numbered with ascending and with descending ids evaluate
# alike (the objects are named, so ids aside the lines are the same): a
# shape instance that two group shapes, or a group shape and a node, list
# stands under the lister the walk from the roots reaches first, and a root
# that a node no root holds lists has no parent.
foreach(shape settle_instance_of_two_groups settle_instance_of_node_and_group settle_root_listed_by_unheld_node)
  add_test(NAME drn.eval-either-numbering-${shape} COMMAND sh -c
    "set -e
     $<TARGET_FILE:drn> eval ${KT_SETTLE_SEEDS}/${shape}_ascending.drn 500 > ${shape}-ascending.txt
     $<TARGET_FILE:drn> eval ${KT_SETTLE_SEEDS}/${shape}_descending.drn 500 > ${shape}-descending.txt
     cmp ${shape}-ascending.txt ${shape}-descending.txt
     grep -c 'result 0x00000000' ${shape}-descending.txt"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.eval-either-numbering-${shape} PROPERTIES PASS_REGULAR_EXPRESSION "^1\n$")
endforeach()

# A cue that two audio tracks list stays with one track whatever the ids:
# both numberings dump alike, the cue among the roots' records once. With
# one track held by nothing, the cue stays with the track the root holds;
# with node children contested too (settle_cross_family), the spatial
# parents settle first and the cue stays with the track the roots' walk
# then meets first, whichever family's listing linked first.
foreach(shape settle_cue_of_two_tracks settle_cross_family)
  add_test(NAME drn.dump-either-numbering-${shape} COMMAND sh -c
    "set -e
     $<TARGET_FILE:drn> dump ${KT_SETTLE_SEEDS}/${shape}_ascending.drn | grep -v 'VuskID = ' > ${shape}-ascending.txt
     $<TARGET_FILE:drn> dump ${KT_SETTLE_SEEDS}/${shape}_descending.drn | grep -v 'VuskID = ' > ${shape}-descending.txt
     cmp ${shape}-ascending.txt ${shape}-descending.txt
     sed '/^record \\[/,$d' ${shape}-descending.txt | grep -c '^  CAudioCue \"C\"'"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.dump-either-numbering-${shape} PROPERTIES PASS_REGULAR_EXPRESSION "^1\n$")
endforeach()

# Records that no rule can settle are refused in one line that names the
# object at fault and what is wrong with it. (A loop is named by its member
# whose record comes first in the file, through the next by that order.)
function(kt_settle_refusal seed line)
  add_test(NAME drn.settle-refusal-${seed} COMMAND sh -c
    "$<TARGET_FILE:drn> info ${KT_SETTLE_SEEDS}/${seed}.drn 2>&1 >/dev/null; echo \"exit $?\"")
  set_tests_properties(drn.settle-refusal-${seed} PROPERTIES PASS_REGULAR_EXPRESSION
    "^error: cannot read [^\n]*/${seed}.drn: not found, wrong class or malformed data: ${line}\nexit 1\n$")
endfunction()
kt_settle_refusal(settle_node_lists_itself_ascending [[CNode "A" would hold itself]])
kt_settle_refusal(settle_node_lists_itself_descending [[CNode "A" would hold itself]])
kt_settle_refusal(settle_nodes_list_each_other [[CNode "A" would hold itself through CNode "B"]])
kt_settle_refusal(settle_nodes_list_each_other_descending [[CNode "A" would hold itself through CNode "B"]])
kt_settle_refusal(settle_three_nodes_loop_ascending [[CNode "A" would hold itself through CNode "B"]])
kt_settle_refusal(settle_three_nodes_loop_descending [[CNode "A" would hold itself through CNode "B"]])
# A loop one of whose members has another owner (the root lists it).
foreach(seed settle_loop_held_from_outside_ascending settle_loop_held_from_outside_descending
             settle_four_nodes_loop_held_from_outside_ascending settle_four_nodes_loop_held_from_outside_descending)
  kt_settle_refusal(${seed} [[CNode "A" would hold itself through CNode "B"]])
endforeach()
kt_settle_refusal(settle_container_lists_child_twice_ascending [[CRTSClipControl "k" lists CKeyframeControl "c" twice]])
kt_settle_refusal(settle_container_lists_child_twice_descending [[CRTSClipControl "k" lists CKeyframeControl "c" twice]])
kt_settle_refusal(settle_containers_list_each_other
                  [[CRTSClipControl "k1" would hold itself through CRTSClipControl "k2"]])
kt_settle_refusal(settle_containers_list_each_other_descending
                  [[CRTSClipControl "k1" would hold itself through CRTSClipControl "k2"]])
# A file with two faults names the one whose record comes first in the
# file, in either numbering, whichever the link met first; a loop is named
# ahead of every other fault, wherever it is in the file.
foreach(order ascending descending)
  kt_settle_refusal(settle_two_nodes_list_themselves_${order} [[CNode "A" would hold itself]])
  kt_settle_refusal(settle_loop_before_repeated_child_${order} [[CNode "A" would hold itself]])
  kt_settle_refusal(settle_repeated_child_before_loop_${order} [[CNode "A" would hold itself]])
  kt_settle_refusal(settle_instance_fault_before_track_loop_${order} [[CAudioTrack "T" would hold itself]])
  # Ties and orders within the faults of the file: a record's loop before
  # its later listings, one loop of two that share a listing, the first
  # child of containers of two objects, the first skin a step refuses.
  kt_settle_refusal(settle_track_loop_before_foreign_cue_${order}
                    [[CAudioTrack "T1" would hold itself through CAudioTrack "T2"]])
  kt_settle_refusal(settle_figure_eight_dc_${order} [[CNode "A" would hold itself through CNode "C"]])
  kt_settle_refusal(settle_figure_eight_cd_${order} [[CNode "A" would hold itself through CNode "C"]])
  kt_settle_refusal(settle_two_contested_children_${order}
                    [[CKeyframeControl "C1" is a child of containers bound to two objects]])
  kt_settle_refusal(settle_two_older_skins_past_range_${order}
                    [[CBoneSkinControl "S1" holds skin weights whose sum is past the float range]])
  # Two loops through one record, one through a listing its link claims
  # first: the loop named holds the record's later listings too.
  kt_settle_refusal(settle_control_head_loop_before_next_${order}
                    [[CKeyframeControl "K1" would hold itself through CKeyframeControl "K3"]])
  kt_settle_refusal(settle_camera_attachment_loop_before_target_${order}
                    [[CCamera "C" would hold itself through CNode "T"]])
  kt_settle_refusal(settle_source_attachment_loop_before_list_${order}
                    [[CAudioSource "S" would hold itself through CNode "X"]])
  kt_settle_refusal(settle_mesh_attachment_loop_before_shared_${order}
                    [[CTriMesh "M" would hold itself through CNode "X"]])
endforeach()
kt_settle_refusal(settle_repeated_child_then_long_loops [[CNode "" would hold itself through CNode ""]])
kt_settle_refusal(settle_repeated_child_then_many_loops [[CNode "" would hold itself through CNode ""]])
# An audio listing of an object of another class names the lister and
# what it lists: a track's or a source's cue that is a node, a cue whose
# data is a node.
kt_settle_refusal(refusal_track_lists_node_as_cue [[CAudioTrack "T" lists CNode "N" as a cue]])
kt_settle_refusal(refusal_source_lists_node_as_cue [[CAudioSource "S" lists CNode "N" as a cue]])
kt_settle_refusal(refusal_cue_data_is_node [[CAudioCue "C" lists CNode "N" as its sound data]])
# A path whose finite points make its line overflow.
kt_settle_refusal(nonfinite_path_line [[CPath "path" holds points whose line is past the float range]])
kt_settle_refusal(settle_containers_of_two_objects [[CKeyframeControl "" is a child of containers bound to two objects]])
# Older record forms whose finite numbers convert past the float range: a
# spatial matrix before 2.00, a 2.05 rotation times scale, keys merged from
# a 2.07 keyframe's independent tracks.
foreach(seed converted_past_range_spatial_100 converted_past_range_spatial_205)
  kt_settle_refusal(${seed} [[CNode "N" holds an older form whose conversion is past the float range]])
endforeach()
kt_settle_refusal(converted_past_range_keyframe_207
                  [[CKeyframeControl "K" holds an older form whose conversion is past the float range]])

# A node's update that reaches a controller of its chain bound to nothing
# (0x80000003), or bound to an object it cannot drive (0x80000005), ends
# `drn eval` with one line naming the controller, what it is bound to and
# the node whose update reached it, the same in either numbering: stored
# bound to nothing, to a root that does not hold it, or following a
# container bound so.
function(kt_update_failure seed line)
  add_test(NAME drn.eval-failure-names-${seed} COMMAND sh -c
    "$<TARGET_FILE:drn> eval ${KT_SETTLE_SEEDS}/${seed}.drn 0 2>&1 >/dev/null; echo \"exit $?\"")
  set_tests_properties(drn.eval-failure-names-${seed} PROPERTIES PASS_REGULAR_EXPRESSION
    "^error: [^\n]*/${seed}.drn: ${line}\nexit 1\n$")
endfunction()
foreach(shape chain_element_unbound chain_element_of_other_root chain_child_of_unbound_container
              chain_child_of_other_root_container)
  foreach(order ascending descending)
    kt_update_failure(${shape}_${order}
      [[invalid argument or operation not allowed: CKeyframeControl "C", bound to nothing, in the update of CNode "N" at 0 ms]])
  endforeach()
endforeach()
kt_update_failure(chain_element_of_another_class
  [[not found, wrong class or malformed data: CUvwMapControl "U", bound to CNode "N", in the update of CNode "N" at 0 ms]])

# `drn info` and `drn dump` of a file the load refuses print its one error
# line and the result, nothing of the objects the load made before it
# refused (which differ with the numbering: each numbering linked other
# listings before the loop closed).
function(kt_refused_prints_refusal verb seed line)
  add_test(NAME drn.${verb}-prints-only-the-refusal-${seed} COMMAND sh -c
    "$<TARGET_FILE:drn> ${verb} ${KT_SETTLE_SEEDS}/${seed}.drn 2> ${seed}-${verb}.err; echo \"exit $?\"; cat ${seed}-${verb}.err"
    WORKING_DIRECTORY ${DRN_WORK})
  set_tests_properties(drn.${verb}-prints-only-the-refusal-${seed} PROPERTIES PASS_REGULAR_EXPRESSION
    "^result 0x80000005\nexit 1\nerror: cannot read [^\n]*/${seed}.drn: not found, wrong class or malformed data: ${line}\n$")
endfunction()
foreach(verb info dump)
  foreach(seed settle_nodes_list_each_other settle_nodes_list_each_other_descending)
    kt_refused_prints_refusal(${verb} ${seed} [[CNode "A" would hold itself through CNode "B"]])
  endforeach()
  foreach(seed settle_container_lists_child_twice_ascending settle_container_lists_child_twice_descending)
    kt_refused_prints_refusal(${verb} ${seed} [[CRTSClipControl "k" lists CKeyframeControl "c" twice]])
  endforeach()
endforeach()

# A loop noted before the budget ran out is named ahead of the budget.
kt_settle_refusal(settle_loop_then_budget [[CNode "A" would hold itself through CNode "B"]])
# A pass the load's budget ends without a loop is refused for that,
# whatever it had met by then: two faults whose ids put either first in
# the link order.
foreach(seed settle_faults_then_budget_fault_first settle_faults_then_budget_fault_last)
  add_test(NAME drn.settle-budget-${seed} COMMAND sh -c
    "$<TARGET_FILE:drn> info ${KT_SETTLE_SEEDS}/${seed}.drn 2>&1 >/dev/null; echo \"exit $?\"")
  set_tests_properties(drn.settle-budget-${seed} PROPERTIES PASS_REGULAR_EXPRESSION
    "^error: cannot read [^\n]*/${seed}.drn: the file asks for more work to load than its size allows\nexit 1\n$")
endforeach()
