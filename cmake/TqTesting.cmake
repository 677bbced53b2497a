# Test helpers: one GoogleTest executable per component, each test registered with CTest.

find_package(GTest REQUIRED)
include(GoogleTest)

# tq_add_test(NAME name LABEL unit|integration|peer [SECRET_SERVICE] SOURCES ... LIBS ...)
# SECRET_SERVICE runs each test (and the listing of the tests) inside
# tests/support/with-secret-service, with a throw-away Secret Service of its own.
function(tq_add_test)
  cmake_parse_arguments(T "SECRET_SERVICE" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  if(T_SECRET_SERVICE)
    # gtest_discover_tests runs tests through the target's emulator, also when not
    # cross-compiling: the one launcher hook CMake 3.25 offers.
    set_target_properties(${T_NAME} PROPERTIES
      CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/support/with-secret-service)
  endif()
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS ${T_LABEL} TIMEOUT 120
    DISCOVERY_TIMEOUT 60)
endfunction()
