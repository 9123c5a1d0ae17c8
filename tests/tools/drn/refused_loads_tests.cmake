# A file the load refuses for the work it asks (0x80030003) is one line on
# standard error and the result line, in `drn info` and `drn dump`: nothing
# of the objects the load made before its bound ran out is listed (72,000
# small trees, refused near their end, listed every one of them). Release
# builds with the benchmark programs only: the input, 16 of the largest
# gallery trees (188 KB), spends the whole compute bound of its load, some
# three seconds there.
if(KT_BUILD_BENCH AND NOT KT_SANITIZE)
  set(DRN_REFUSED ${CMAKE_CURRENT_BINARY_DIR}/drn-refused)
  file(MAKE_DIRECTORY ${DRN_REFUSED})
  add_test(NAME drn.refused-load-write COMMAND $<TARGET_FILE:write_growth_input> trees 16 refused.drn
    WORKING_DIRECTORY ${DRN_REFUSED})
  set_tests_properties(drn.refused-load-write PROPERTIES FIXTURES_SETUP refused_load)
  # The bytes of standard output, then standard error: 18 bytes are
  # "result 0x80030003\n" alone.
  foreach(verb info dump)
    add_test(NAME drn.${verb}-of-a-refused-load-is-one-line COMMAND sh -c
      "$<TARGET_FILE:drn> ${verb} refused.drn 2> err.${verb} | wc -c; cat err.${verb}"
      WORKING_DIRECTORY ${DRN_REFUSED})
    set_tests_properties(drn.${verb}-of-a-refused-load-is-one-line PROPERTIES
      FIXTURES_REQUIRED refused_load
      PASS_REGULAR_EXPRESSION
      "^18\nerror: cannot read refused.drn: the file asks for more work to load than its size allows\n$")
  endforeach()
endif()
