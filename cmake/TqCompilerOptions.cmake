# Compiler settings shared by every target of the tree.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # ccache caches a compile that uses a precompiled header only with this sloppiness: it cannot
  # see the header's macros or whether it reads __TIME__.
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
endif()

# -Winvalid-pch names every translation unit that does not get its target's precompiled header
# (see TqPrecompiledHeaders.cmake); such a unit still builds, only slower.
add_compile_options(-Wall -Wextra -Wpedantic -Winvalid-pch)
if(TQ_WERROR)
  add_compile_options(-Werror -Wno-error=invalid-pch)
endif()

# Every compile defines what -pthread defines (_REENTRANT): libsecret's flags bring it into some
# targets, and a precompiled header serves only compiles that agree on such macros.
add_compile_options(-pthread)

if(TQ_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Asio: C++20 coroutines, no deprecated interfaces, no Boost.System library to link.
add_compile_definitions(BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_HAS_CO_AWAIT)
