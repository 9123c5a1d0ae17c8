# Precompiled headers. Every target parses these once instead of once per
# batch of sources: the standard headers that nearly every source includes,
# and, above the platform layer, the object model's stream, field lists and
# class factory that every persistent class includes.
set(KT_PCH_STANDARD <algorithm> <cmath> <cstdint> <cstdio> <cstdlib> <cstring> <functional>
    <limits> <map> <memory> <new> <string> <string_view> <utility> <vector>)
set(KT_PCH_CORE "${PROJECT_SOURCE_DIR}/objectmodel/stream.h"
    "${PROJECT_SOURCE_DIR}/objectmodel/stream_fields.h"
    "${PROJECT_SOURCE_DIR}/objectmodel/class_factory.h")

# kt_precompile(TARGET [CORE] [GTEST]) gives TARGET its precompiled header:
# the standard headers, with CORE the object model's, with GTEST GoogleTest.
# Every target of one kind reuses one precompiled header, made once by a
# small target of its own (kt_pch_standard, kt_pch_core, kt_pch_gtest,
# kt_pch_gtest_core): the headers are the same for all of them, and each
# copy took seconds of compiling and some 145 MB of disk. The owner gets the
# include folder and, for GoogleTest, the usage requirements the users have,
# so its compile line matches theirs.
function(kt_precompile target)
  if(NOT KT_UNITY_BUILD)
    return()
  endif()
  cmake_parse_arguments(PCH "CORE;GTEST" "" "" ${ARGN})
  set(owner kt_pch)
  set(headers ${KT_PCH_STANDARD})
  if(PCH_GTEST)
    list(APPEND headers <gtest/gtest.h>)
    string(APPEND owner _gtest)
  endif()
  if(PCH_CORE)
    list(APPEND headers ${KT_PCH_CORE})
    string(APPEND owner _core)
  endif()
  if(owner STREQUAL "kt_pch")
    set(owner kt_pch_standard)
  endif()
  if(NOT TARGET ${owner})
    # The owner's source, empty, is made by the build: one deleted from the
    # build folder is made again instead of stopping every build of its users
    # until the next configure.
    set(source ${PROJECT_BINARY_DIR}/${owner}.cpp)
    add_custom_command(OUTPUT ${source} COMMAND ${CMAKE_COMMAND} -E touch ${source} VERBATIM)
    add_library(${owner} OBJECT ${source})
    set_target_properties(${owner} PROPERTIES UNITY_BUILD OFF)
    target_include_directories(${owner} PRIVATE ${PROJECT_SOURCE_DIR})
    if(PCH_GTEST)
      target_link_libraries(${owner} PRIVATE GTest::gtest)
    endif()
    target_precompile_headers(${owner} PRIVATE ${headers})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${owner})
endfunction()

# Targets below the object model: they see the standard library only.
set(KT_BELOW_CORE ktplatform ktimaging ktgdiplus kthost ktui kttree)

# kt_sources(VAR DIR...) collects the .cpp files of the given folders.
function(kt_sources var)
  set(all)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS "${dir}/*.cpp")
    list(APPEND all ${found})
  endforeach()
  list(SORT all)
  set(${var} ${all} PARENT_SCOPE)
endfunction()

# kt_test(NAME DIR [SHARDS N] LIBS...) builds one GoogleTest program from the
# .cpp files of a test folder and registers its tests with ctest. With
# SHARDS the program's single run is split into N runs side by side, each
# taking every Nth case (GoogleTest's own sharding): a program whose cases
# take minutes under the sanitizers no longer holds the suite back alone.
function(kt_test name dir)
  set(shards 1)
  if(ARGC GREATER 3 AND ARGV2 STREQUAL "SHARDS")
    set(shards ${ARGV3})
    list(REMOVE_AT ARGN 0 1)
  endif()
  kt_sources(srcs ${dir})
  # A FILE_preload.cpp beside the tests is a library of its own, preloaded
  # into drn by the tests that need it (it replaces the C library's open and
  # read), never a part of the test program.
  list(FILTER srcs EXCLUDE REGEX "_preload\\.cpp$")
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set(below_core TRUE)
  foreach(lib IN LISTS ARGN)
    if(NOT lib IN_LIST KT_BELOW_CORE)
      set(below_core FALSE)
    endif()
  endforeach()
  if(below_core)
    kt_precompile(${name} GTEST)
  else()
    kt_precompile(${name} GTEST CORE)
  endif()
  # The program runs once, all its cases in one process, writing a report
  # (the test NAME.all, which passes whatever the cases do); each case stays a
  # test of its own that reads its result from the report, so every case is
  # listed, selected and reported by name as before. A program start costs
  # more than most cases under the sanitizers. A case the report does not
  # hold (the run ended early) runs on its own. The program's exit status is
  # kept beside the report (REPORT.status, written once the program has
  # ended): a status that the report's failures do not explain sends the
  # cases the report passed to run on their own. The leak check at exit,
  # which the report cannot show, ends the run with a status of its own (23)
  # so that it shows even beside failed cases.
  # Each shard K of N writes its own report (NAME.report.K.xml, or
  # NAME.report.xml unsharded); a case's result is read from the report
  # that holds it.
  set(reports "")
  math(EXPR last "${shards} - 1")
  foreach(k RANGE ${last})
    if(shards EQUAL 1)
      set(report ${CMAKE_CURRENT_BINARY_DIR}/${name}.report.xml)
      set(run ${name}.all)
      set(env "")
    else()
      set(report ${CMAKE_CURRENT_BINARY_DIR}/${name}.report.${k}.xml)
      set(run ${name}.all.${k})
      set(env "GTEST_TOTAL_SHARDS=${shards} GTEST_SHARD_INDEX=${k} ")
    endif()
    list(APPEND reports ${report})
    add_test(NAME ${run}
             COMMAND sh -c "rm -f \"$1\" \"$1.status\"; ${env}ASAN_OPTIONS=\"\${ASAN_OPTIONS:+\$ASAN_OPTIONS:}exitcode=23\" \"$0\" --gtest_output=\"xml:$1\"; echo $? > \"$1.status\"; exit 0" $<TARGET_FILE:${name}> ${report}
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${run} PROPERTIES FIXTURES_SETUP ${name}.report TIMEOUT 3000)
  endforeach()
  set_target_properties(${name} PROPERTIES
                        CROSSCOMPILING_EMULATOR "sh;${PROJECT_SOURCE_DIR}/cmake/gtest_report_result.sh;${reports};--")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                       PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED ${name}.report)
endfunction()

# kt_library(NAME DIR DEPS...) builds a static library from the .cpp files of
# a folder (an interface library while the folder has none yet).
function(kt_library name dir)
  kt_sources(srcs ${dir})
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARGN})
    if(name IN_LIST KT_BELOW_CORE)
      kt_precompile(${name})
    else()
      kt_precompile(${name} CORE)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()
