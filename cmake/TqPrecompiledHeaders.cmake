# Precompiled headers for every target, one per kind of compile, each built once and reused.
#
# GCC takes a precompiled header only into a translation unit compiled with the same
# code-generation options (-fPIC in libraries, -fPIE in programs) and the same definitions of
# the macros the header reads (GoogleTest's GTEST_HAS_PTHREAD); otherwise it silently compiles
# the headers from text, which -Winvalid-pch reports. So each kind has its own header, built by
# a small anchor target that compiles like the targets of that kind:
#   tq_pch_heavy     the asynchronous core's libraries: the standard library, Asio, nlohmann/json
#   tq_pch_standard  every other library: the standard library
#   tq_pch_test      programs that link GoogleTest: the heavy set, GoogleTest and GoogleMock
#   tq_pch_program   every other program: the standard library
# A precompiled header costs each translation unit time to load, the more the larger it is, so
# a kind carries only what most of its sources include: the other libraries and the programs
# hardly use Asio or nlohmann/json.

# The libraries most of whose sources include Asio and nlohmann/json.
set(TQ_PCH_HEAVY_LIBRARIES tq_base tq_api_ext tq_transfer tq_drived tq_ffi_impl)

set(TQ_PCH_STANDARD_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstdint> <expected> <filesystem> <functional> <map>
  <memory> <mutex> <optional> <set> <span> <sstream> <string> <string_view> <system_error>
  <tuple> <unordered_map> <utility> <variant> <vector>)

set(TQ_PCH_HEAVY_HEADERS
  ${TQ_PCH_STANDARD_HEADERS}
  ${PROJECT_SOURCE_DIR}/src/tq-base/include/tq/base/asio.hpp
  <boost/asio/io_context.hpp>
  <nlohmann/json.hpp>)

set(TQ_PCH_TEST_HEADERS ${TQ_PCH_HEAVY_HEADERS} <gmock/gmock.h> <gtest/gtest.h>)

# Whether `target` links GoogleTest, itself or through the libraries it links; GoogleTest's
# targets add GTEST_HAS_PTHREAD to every compile that links them.
function(tq_links_googletest target out)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.+)>$" "\\1" current "${current}")
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    if(current MATCHES "^GTest::")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    get_target_property(imported ${current} IMPORTED)
    get_target_property(type ${current} TYPE)
    if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${current} LINK_LIBRARIES)
      if(links)
        list(APPEND queue ${links})
      endif()
    endif()
    get_target_property(interface_links ${current} INTERFACE_LINK_LIBRARIES)
    if(interface_links)
      list(APPEND queue ${interface_links})
    endif()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# Every target defined in `directory` and the directories below it.
function(tq_targets_below directory out)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    tq_targets_below(${subdirectory} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(tq_add_pch_anchors)
  set(anchor_dir ${PROJECT_BINARY_DIR}/precompiled_headers)
  file(CONFIGURE OUTPUT ${anchor_dir}/library.cpp CONTENT "")
  file(CONFIGURE OUTPUT ${anchor_dir}/program.cpp CONTENT "int main() { return 0; }\n")

  add_library(tq_pch_standard OBJECT ${anchor_dir}/library.cpp)
  target_precompile_headers(tq_pch_standard PRIVATE ${TQ_PCH_STANDARD_HEADERS})

  add_library(tq_pch_heavy OBJECT ${anchor_dir}/library.cpp)
  target_link_libraries(tq_pch_heavy PRIVATE Boost::headers nlohmann_json::nlohmann_json)
  target_precompile_headers(tq_pch_heavy PRIVATE ${TQ_PCH_HEAVY_HEADERS})

  add_executable(tq_pch_program ${anchor_dir}/program.cpp)
  target_precompile_headers(tq_pch_program PRIVATE ${TQ_PCH_STANDARD_HEADERS})

  if(TARGET GTest::gmock)
    add_executable(tq_pch_test ${anchor_dir}/library.cpp)
    target_link_libraries(tq_pch_test PRIVATE Boost::headers nlohmann_json::nlohmann_json
      GTest::gmock GTest::gtest_main)
    target_precompile_headers(tq_pch_test PRIVATE ${TQ_PCH_TEST_HEADERS})
  endif()
endfunction()

# Gives every target of the tree the shared precompiled header of its kind. Called once, after
# every target is defined.
function(tq_precompile_all_targets)
  tq_targets_below(${PROJECT_SOURCE_DIR} targets)
  tq_add_pch_anchors()
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    if(NOT sources)
      continue()
    endif()
    if(type STREQUAL "EXECUTABLE")
      tq_links_googletest(${target} links_googletest)
      if(links_googletest)
        target_precompile_headers(${target} REUSE_FROM tq_pch_test)
      else()
        target_precompile_headers(${target} REUSE_FROM tq_pch_program)
      endif()
    elseif(target IN_LIST TQ_PCH_HEAVY_LIBRARIES)
      target_precompile_headers(${target} REUSE_FROM tq_pch_heavy)
    else()
      target_precompile_headers(${target} REUSE_FROM tq_pch_standard)
    endif()
  endforeach()
endfunction()
