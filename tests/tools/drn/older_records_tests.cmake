# Older record forms converted at load in proportion to the file, read from
# the scene fuzzer's seeds of those shapes.
set(KT_OLDER_SEEDS ${PROJECT_SOURCE_DIR}/fuzz/corpus)

# Older skins bound to nothing, each naming a far vertex: the entries their
# records do not pay for draw on the load's work budget, and the file is
# refused in one line.
add_test(NAME drn.older-skins-far-pair-refused COMMAND sh -c
  "$<TARGET_FILE:drn> info ${KT_OLDER_SEEDS}/older_skins_unbound_far_pair.drn 2>&1 >/dev/null; echo \"exit $?\"")
set_tests_properties(drn.older-skins-far-pair-refused PROPERTIES PASS_REGULAR_EXPRESSION
  "^error: cannot read [^\n]*/older_skins_unbound_far_pair.drn: the file asks for more work to load than its size allows\nexit 1\n$")

# Older skins without bones on one mesh of 500 vertices: copied as read, not
# each padded to the mesh (16 skins would add 4 bytes a vertex each, 32 KB).
add_test(NAME drn.older-skins-copied-as-read COMMAND sh -c
  "$<TARGET_FILE:drn> copy ${KT_OLDER_SEEDS}/older_skins_on_one_mesh.drn older-skins.drn > /dev/null && \
   echo \"grew by $(( $(stat -c %s older-skins.drn) - $(stat -c %s ${KT_OLDER_SEEDS}/older_skins_on_one_mesh.drn) ))\""
  WORKING_DIRECTORY ${DRN_WORK})
set_tests_properties(drn.older-skins-copied-as-read PROPERTIES PASS_REGULAR_EXPRESSION "^grew by -?[0-9]?[0-9]?[0-9]\n$")

# Sixteen older meshes naming one level with the same triangles: converted
# once, and the copy writes the one level they share.
add_test(NAME drn.older-meshes-share-their-level COMMAND sh -c
  "$<TARGET_FILE:drn> copy ${KT_OLDER_SEEDS}/older_meshes_share_a_level.drn older-meshes.drn > /dev/null && \
   $<TARGET_FILE:drn> info older-meshes.drn | grep '^  C[A-Za-z]* [0-9]*$'"
  WORKING_DIRECTORY ${DRN_WORK})
set_tests_properties(drn.older-meshes-share-their-level PROPERTIES PASS_REGULAR_EXPRESSION
  "^  CTriMesh 16\n  CTriMeshData 1\n$")
