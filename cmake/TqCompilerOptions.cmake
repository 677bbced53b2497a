# Compiler settings shared by every target of the tree.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_compile_options(-Wall -Wextra -Wpedantic)
if(TQ_WERROR)
  add_compile_options(-Werror)
endif()

if(TQ_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(TQ_FUZZ)
  # libFuzzer's coverage counters in every library; its driver is linked into the harnesses
  # alone (fuzz/).
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # libstdc++ 12 offers <expected> only to a compiler announcing C++20 concepts in full, which
  # clang 16 implements but announces with an older value.
  add_compile_options(-U__cpp_concepts -D__cpp_concepts=202002L)
endif()

# Asio: C++20 coroutines, no deprecated interfaces, no Boost.System library to link.
add_compile_definitions(BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_HAS_CO_AWAIT)
