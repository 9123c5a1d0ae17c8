# Meshes naming one level make their world positions when first evaluated,
# not at load: `drn info` and `drn copy` of 1,600 meshes on one level of
# 100,000 vertices (1.6 MB) run under an address-space limit of 256 MB and
# within 64 MB of resident memory, in the current form and the older one.
# Made at load, each mesh took 1.2 MB of address space: 1.9 GB for the
# 1,600. Registered where peak_memory is (a build without sanitizers, with
# the benchmark programs, whose write_growth_input writes the inputs).
if(KT_BUILD_BENCH AND NOT KT_SANITIZE)
  set(KT_WORLD_BUFFERS_WORK ${CMAKE_CURRENT_BINARY_DIR}/drn-world-buffers)
  file(MAKE_DIRECTORY ${KT_WORLD_BUFFERS_WORK})
  foreach(shape levelmeshes oldmeshes)
    foreach(verb info copy)
      set(kt_out "")
      if(verb STREQUAL "copy")
        set(kt_out "${shape}-copied.drn")
      endif()
      add_test(NAME drn.${shape}-on-one-level-${verb}-address-space COMMAND sh -c
        "$<TARGET_FILE:write_growth_input> ${shape} 1600 ${shape}-${verb}.drn && \
         $<TARGET_FILE:peak_memory> --mb 64 --as-limit-mb 256 -- $<TARGET_FILE:drn> ${verb} ${shape}-${verb}.drn ${kt_out}"
        WORKING_DIRECTORY ${KT_WORLD_BUFFERS_WORK})
      set_tests_properties(drn.${shape}-on-one-level-${verb}-address-space PROPERTIES PASS_REGULAR_EXPRESSION
        "within the bound")
    endforeach()
  endforeach()
endif()
