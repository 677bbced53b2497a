# Test helpers: one GoogleTest executable per component, each test (or the whole program)
# registered with CTest.

find_package(GTest REQUIRED)
include(GoogleTest)

# tq_add_test(NAME name LABEL unit|integration|peer [SECRET_SERVICE]
#             [WHOLE_PROGRAM TIMEOUT seconds [SHARDS n]] SOURCES ... LIBS ...)
# SECRET_SERVICE runs each test (and the listing of the tests) inside
# tests/support/with-secret-service, with a throw-away Secret Service of its own.
# WHOLE_PROGRAM registers the program as one CTest test of its own name that runs all its
# tests in one process (with SECRET_SERVICE, all inside one with-secret-service), so that they
# can share what is costly to start, such as a suite's fake firm. TIMEOUT bounds the whole
# run. SHARDS splits that run into n CTest tests (name_1 .. name_n), each a share of the
# program's tests, which CTest may run side by side. --gtest_filter still picks tests when the
# program is run by hand.
function(tq_add_test)
  cmake_parse_arguments(T "SECRET_SERVICE;WHOLE_PROGRAM" "NAME;LABEL;TIMEOUT;SHARDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  if(T_SECRET_SERVICE)
    # gtest_discover_tests runs tests through the target's emulator, also when not
    # cross-compiling: the one launcher hook CMake 3.25 offers.
    set_target_properties(${T_NAME} PROPERTIES
      CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/support/with-secret-service)
  endif()
  if(T_WHOLE_PROGRAM)
    if(NOT T_TIMEOUT)
      message(FATAL_ERROR "tq_add_test(${T_NAME}): WHOLE_PROGRAM needs the TIMEOUT of the whole run")
    endif()
    # add_test, too, runs the target through its emulator.
    if(NOT T_SHARDS)
      add_test(NAME ${T_NAME} COMMAND ${T_NAME})
      set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
      return()
    endif()
    math(EXPR last "${T_SHARDS} - 1")
    foreach(index RANGE ${last})
      math(EXPR number "${index} + 1")
      add_test(NAME ${T_NAME}_${number} COMMAND ${T_NAME})
      set_tests_properties(${T_NAME}_${number} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${index}")
    endforeach()
  else()
    # Listing the tests happens at build time; on a busy machine with two cores a listing
    # inside a fresh Secret Service can take far longer than here, and a timeout fails the build.
    gtest_discover_tests(${T_NAME}
      PROPERTIES LABELS ${T_LABEL} TIMEOUT 120
      DISCOVERY_TIMEOUT 300)
  endif()
endfunction()
