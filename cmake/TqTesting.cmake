# Test helpers: one GoogleTest executable per component, each test registered with CTest.

find_package(GTest REQUIRED)
include(GoogleTest)

# tq_add_test(NAME name LABEL unit|integration|peer SOURCES ... LIBS ...)
function(tq_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS ${T_LABEL} TIMEOUT 120
    DISCOVERY_TIMEOUT 60)
endfunction()
