# Files whose records say something twice and differently load by rules
# that read their content: a copy loads as its source did and a copy of
# the copy as the copy. For each seed, `drn dump` and `drn eval` of the
# source (what its roots hold: a record no root holds is not copied), its copy and the copy of the copy agree,
# object ids aside.
set(KT_SETTLE_SEEDS ${PROJECT_SOURCE_DIR}/fuzz/corpus)
foreach(seed settle_node_listed_by_two_ascending settle_node_listed_by_two_descending
             settle_child_binds_container_ascending settle_child_binds_container_descending
             settle_child_lists_itself_ascending settle_child_lists_itself_descending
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
