# Precompiled headers: Asio, Boost.JSON, GoogleTest and the common standard
# headers are parsed once per build rather than once per source file. Most of
# the build's time went to parsing them: a test of the point runner took 18 s
# to compile under the sanitizers, 13 s with them precompiled.
#
# Two headers are built, one for the programs and libraries and one that adds
# GoogleTest for the tests, and every other target reuses one of them. The
# header sets are left alone, so each module header still has to compile on
# its own (all_verify_interface_header_sets). The fuzz build (clang) does
# without.
#
# Only unoptimised (Debug) builds use them: with a precompiled header GCC 12
# inlines std::string's operator+ differently at -O2 and warns of
# out-of-bounds copies in a dozen files that are clean without one.
option(MORVANE_PCH "Precompile the heavy library headers in Debug builds" ON)

# <filesystem> stays out: it brings in <iomanip>, and std::quoted then meets a
# file's own quoted(std::string) through argument-dependent lookup.

set(morvane_pch_library_headers
  <algorithm> <array> <atomic> <chrono> <cmath> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring>
  <expected> <functional> <limits> <map> <memory> <mutex> <optional> <span>
  <string> <string_view> <thread> <utility> <vector>
  <boost/asio/any_io_executor.hpp> <boost/asio/as_tuple.hpp> <boost/asio/awaitable.hpp>
  <boost/asio/buffer.hpp> <boost/asio/co_spawn.hpp> <boost/asio/detached.hpp>
  <boost/asio/error.hpp> <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp>
  <boost/asio/post.hpp> <boost/asio/steady_timer.hpp> <boost/asio/this_coro.hpp>
  <boost/asio/use_awaitable.hpp> <boost/asio/write.hpp> <boost/system/error_code.hpp>
  <boost/json.hpp>)

# A precompiled header is taken only when the macros it tests are defined as
# they were when it was built, and GCC then silently parses the headers again.
# The macros the Boost targets give their users differ from one target to the
# next (a module that does not link Boost.JSON lacks BOOST_JSON_DYN_LINK); on
# this platform they change nothing but that check, so every target sharing a
# header gets all of them.
function(morvane_pch_definitions target)
  target_compile_definitions(${target} PRIVATE
    BOOST_ASIO_NO_DEPRECATED BOOST_URL_NO_LIB BOOST_JSON_NO_LIB
    $<TARGET_PROPERTY:Boost::json,INTERFACE_COMPILE_DEFINITIONS>
    $<TARGET_PROPERTY:Boost::url,INTERFACE_COMPILE_DEFINITIONS>)
endfunction()

# Made before the targets get their sanitizer flags, so that the headers are
# built with the same flags as the sources that use them.
function(morvane_pch_add_donors)
  if(NOT MORVANE_PCH OR MORVANE_FUZZ OR NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    return()
  endif()
  set(source ${PROJECT_BINARY_DIR}/morvane_pch.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Carries the shared precompiled headers.\n")
  add_library(morvane_pch_library STATIC ${source})
  morvane_pch_definitions(morvane_pch_library)
  target_precompile_headers(morvane_pch_library PRIVATE ${morvane_pch_library_headers})
  if(TARGET GTest::gtest)
    add_library(morvane_pch_test STATIC ${source})
    morvane_pch_definitions(morvane_pch_test)
    # The tests link it too: its flags are theirs.
    target_link_libraries(morvane_pch_test PRIVATE GTest::gtest)
    target_precompile_headers(morvane_pch_test PRIVATE ${morvane_pch_library_headers}
      <gtest/gtest.h>)
  endif()
endfunction()

# Every C++ library and program under dir reuses a header: the tests (they link
# GoogleTest) the one with it, the rest the other.
function(morvane_pch_attach dir)
  if(NOT TARGET morvane_pch_library)
    return()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(sources ${target} SOURCES)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY)$" OR target MATCHES "^morvane_pch_"
        OR NOT sources MATCHES "\\.cpp(;|$)")
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    if(TARGET morvane_pch_test AND "GTest::gtest" IN_LIST links)
      set(donor morvane_pch_test)
    else()
      set(donor morvane_pch_library)
    endif()
    morvane_pch_definitions(${target})
    target_precompile_headers(${target} REUSE_FROM ${donor})
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    morvane_pch_attach(${subdir})
  endforeach()
endfunction()
