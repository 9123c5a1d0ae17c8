# Every node and every skinned point where `drn host` puts them, in scenes
# written by hand (placed_as_described.sh): names that repeat, and skinned
# meshes under the helpers and bones the rig allows. Included from
# inherit_tests.cmake, whose KT_WORLD_AGREEMENT script it shares.
set(KT_PLACED_AS_DESCRIBED sh ${KT_INHERIT_TESTS}/placed_as_described.sh $<TARGET_FILE:drn> ${KT_SCENES}/first_character.xml)

# A node the rig wants nowhere is named with where it stands, and a name
# that several nodes carry is said: the second "Kiste" stands on
# KT_Spine02, and "Kappe", written after both, under it.
add_test(NAME drn.export-names-refused-where-they-stand COMMAND ${KT_PLACED_AS_DESCRIBED} names-refused
         WORKING_DIRECTORY ${DRN_WORK})
set_tests_properties(drn.export-names-refused-where-they-stand PROPERTIES PASS_REGULAR_EXPRESSION
  "^exit 1\n\"Kiste\" should not appear \\(under \"KT_Spine02\"[;] 2 nodes are named \"Kiste\"\\)\\.\n\"Kappe\" should not appear \\(under \"Kiste\", one of 2 nodes of that name\\)\\.\n$")

# A rig name on two nodes cannot be told apart by the rig, which finds its
# bones by name: refused before any work, naming both places.
add_test(NAME drn.export-names-a-rig-name-repeated-refused COMMAND ${KT_PLACED_AS_DESCRIBED} names-rig
         WORKING_DIRECTORY ${DRN_WORK})
set_tests_properties(drn.export-names-a-rig-name-repeated-refused PROPERTIES PASS_REGULAR_EXPRESSION
  "^exit 1\nError: node \"KT_Head\" under \"KT_Hair\": the rig name \"KT_Head\" is also the node under \"KT_Neck\"[;] a character's rig finds each of its bones and meshes by name, so a rig name must be one node's\n0\n$")

# Two nodes "Kiste" (at x 50; at y 50 turned a quarter) and a child
# "Deckel" of that name: written after both it goes under the second, written
# between them under the first, as the description host resolves it; so with
# one Kiste in the hair, written before or after the other. A mesh written
# after both and weighted on "Kiste" by a Skin or a Physique moves with the
# second, and stands at rest where it is written.
foreach(row names-after-both names-between names-hair-first names-hair-last names-skin names-physique)
  add_test(NAME drn.export-${row}-places-every-node-as-the-host COMMAND ${KT_PLACED_AS_DESCRIBED} ${row}
           WORKING_DIRECTORY ${DRN_WORK})
endforeach()
# The first character's 240 nodes, the Kistes and Deckel (and the hair's
# two, and the mesh's node) compared.
foreach(row after-both between)
  set_tests_properties(drn.export-names-${row}-places-every-node-as-the-host PROPERTIES PASS_REGULAR_EXPRESSION
    "^exit 0\n0:0 compared 243 nodes, 0 differ\n$")
endforeach()
foreach(row hair-first hair-last)
  set_tests_properties(drn.export-names-${row}-places-every-node-as-the-host PROPERTIES PASS_REGULAR_EXPRESSION
    "^exit 0\n0:0 compared 245 nodes, 0 differ\n$")
endforeach()
foreach(row skin physique)
  set_tests_properties(drn.export-names-${row}-places-every-node-as-the-host PROPERTIES PASS_REGULAR_EXPRESSION
    "^exit 0\n0:0 compared 244 nodes, 0 differ\nexit 0\nKT_Eyewinker at rest: 3 points, 0 off\n$")
endforeach()

# A skinned mesh at rest where it is written, wherever it hangs: on a helper
# at the top, on a helper in the hair, the tongue on its jaw bone; the
# helper or the jaw plain, turned, scaled unevenly or moved; the mesh
# weighted by a Skin, a Physique, both, or a Skin without weights.
foreach(place helper hair bone)
  foreach(transform plain turned scaled moved)
    set(name ${place}-${transform})
    add_test(NAME drn.export-skinned-on-${name}-at-rest COMMAND ${KT_PLACED_AS_DESCRIBED} ${name} skin physique both unweighted
             WORKING_DIRECTORY ${DRN_WORK})
    if(place STREQUAL "bone")
      set(line "exit 0\nKT_Tongue at rest: 3 points, 0 off\n")
    else()
      set(line "exit 0\nKT_Eyewinker at rest: 3 points, 0 off\n")
    endif()
    set_tests_properties(drn.export-skinned-on-${name}-at-rest PROPERTIES PASS_REGULAR_EXPRESSION "^${line}${line}${line}${line}$")
  endforeach()
endforeach()
