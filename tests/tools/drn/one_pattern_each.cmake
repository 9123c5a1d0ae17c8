# A pass or fail pattern is one regular expression. CMake reads a test
# property as a list: a `;` in the pattern (outside square brackets) splits
# it into alternatives, and the test then passes on whichever half the
# output meets. Checked once every test of the directory that includes this
# file is declared; a literal `;` is written `[;]`.
function(kt_check_one_pattern_each)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    foreach(property PASS_REGULAR_EXPRESSION FAIL_REGULAR_EXPRESSION)
      get_test_property(${test} ${property} pattern)
      if(pattern)
        list(LENGTH pattern parts)
        if(parts GREATER 1)
          message(FATAL_ERROR "test ${test}: its ${property} holds a `;` that splits it into ${parts} "
                              "patterns; write a literal `;` as `[;]`")
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()
cmake_language(DEFER CALL kt_check_one_pattern_each)
