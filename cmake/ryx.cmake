# Each subsystem is an object library (ryx_<name>); the static library `ryx`
# holds all of them. Tests link only the subsystems they exercise, so one
# subsystem builds and tests without the others.

# Precompiled headers. Parsing the third-party headers (JSON, Asio, spdlog,
# GoogleTest) is much of the compile time of a file here, and nearly every
# file includes some of them. GCC takes a precompiled header only where the
# flags and macros it was made with still hold, so it is made once for the
# library code (ryx_pch) and once for the test code (ryx_test_pch), each in a
# target with the link interfaces of its users, and reused by the others. A
# mismatch shows as -Winvalid-pch, an error where warnings are.
# The fuzz build adds instrumentation flags to the subsystems and builds with
# a clang that cannot read Asio's coroutines, so it goes without.
option(RYX_PCH "Precompile the third-party headers" ON)
set(RYX_USE_PCH OFF)
if(RYX_PCH AND NOT RYX_FUZZ)
  set(RYX_USE_PCH ON)
endif()

# Asio only for the tests: few library files use it, and a larger header
# costs every file that loads it.
set(RYX_PCH_HEADERS
  <algorithm> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <optional>
  <set> <stdexcept> <string> <string_view> <system_error> <vector>
  <nlohmann/json.hpp> <spdlog/logger.h>)
set(RYX_TEST_PCH_HEADERS ${RYX_PCH_HEADERS}
  <asio/awaitable.hpp> <asio/co_spawn.hpp> <asio/detached.hpp> <asio/io_context.hpp>
  <asio/steady_timer.hpp> <asio/this_coro.hpp> <asio/use_awaitable.hpp>
  <gtest/gtest.h>)

# The targets that make the headers: an object library of one empty file.
function(_ryx_pch_target name)
  set(source ${PROJECT_BINARY_DIR}/${name}.cc)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// Compiled only for the precompiled header its target makes.\n")
  endif()
  add_library(${name} OBJECT ${source})
  ryx_warnings(${name})
  target_link_libraries(${name} PRIVATE nlohmann_json::nlohmann_json spdlog::spdlog Threads::Threads)
endfunction()

if(RYX_USE_PCH)
  _ryx_pch_target(ryx_pch)
  target_precompile_headers(ryx_pch PRIVATE ${RYX_PCH_HEADERS})
endif()

# Unity builds: a target's files are compiled a few at a time as one unit,
# so the headers they share are read, and the templates they share are
# instantiated and compiled, once per unit instead of once per file. Names
# private to a file (anonymous namespaces) must therefore not clash within
# a target. Batches stay small enough to keep both cores busy and a change
# to one file quick to rebuild. -DRYX_UNITY=OFF builds file by file, which
# also checks that every file includes what it uses.
option(RYX_UNITY "Compile each target's files in batches (unity build)" ON)
set(RYX_UNITY_BATCH 4 CACHE STRING "Files per unity batch")
function(_ryx_unity target)
  if(RYX_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${RYX_UNITY_BATCH})
  endif()
endfunction()

# ryx_test_code(<target>): settings for test code outside ryx_test (helpers,
# support libraries) that links GoogleTest and the subsystems. Test code is
# built with -Og where the library is optimised: the code under test stays
# as optimised as shipped, the tests' own expansions of GoogleTest's macros
# build in half the time, and GCC's flow-based warnings still run on them.
function(ryx_test_code target)
  target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Og>)
  if(NOT RYX_USE_PCH)
    return()
  endif()
  if(NOT TARGET ryx_test_pch)
    _ryx_pch_target(ryx_test_pch)
    target_compile_options(ryx_test_pch PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Og>)
    target_link_libraries(ryx_test_pch PRIVATE GTest::gtest GTest::gmock)
    target_precompile_headers(ryx_test_pch PRIVATE ${RYX_TEST_PCH_HEADERS})
  endif()
  target_precompile_headers(${target} REUSE_FROM ryx_test_pch)
endfunction()

# ryx_subsystem(<name> SOURCES ... DEPS ... LIBS ...)
function(ryx_subsystem name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LIBS" ${ARGN})
  add_library(ryx_${name} OBJECT ${ARG_SOURCES})
  ryx_warnings(ryx_${name})
  target_include_directories(ryx_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(ryx_${name} PUBLIC RYX_VERSION="${PROJECT_VERSION}")
  foreach(dep IN LISTS ARG_DEPS)
    target_link_libraries(ryx_${name} PUBLIC ryx_${dep})
  endforeach()
  target_link_libraries(ryx_${name} PUBLIC ${ARG_LIBS})
  if(RYX_USE_PCH)
    target_precompile_headers(ryx_${name} REUSE_FROM ryx_pch)
  endif()
  _ryx_unity(ryx_${name})
  set_property(GLOBAL APPEND PROPERTY RYX_SUBSYSTEMS ${name})
endfunction()

# ryx_test(<name> SOURCES ... SUBSYSTEMS ... [LIBS ...] [SHARDS <n>] [ALONE <test> ...])
# One GoogleTest executable registered with CTest; SUBSYSTEMS must list every
# subsystem whose objects the test needs (object files do not link transitively).
# SHARDS splits a long executable into n CTest entries (<name>.0 ...), each
# running every n-th of its tests, so that ctest -j runs them side by side;
# a clean build has no timings yet, so their cost starts them first.
# ALONE names single long tests (Suite.Name) that get a CTest entry each,
# started first, so that a shard does not wait behind one of them.
function(ryx_test name)
  cmake_parse_arguments(ARG "" "SHARDS" "SOURCES;SUBSYSTEMS;LIBS;ALONE" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  ryx_warnings(${name})
  foreach(sub IN LISTS ARG_SUBSYSTEMS)
    target_link_libraries(${name} PRIVATE ryx_${sub})
  endforeach()
  target_link_libraries(${name} PRIVATE ryx_test_support ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    RYX_SOURCE_DIR="${PROJECT_SOURCE_DIR}" RYX_BINARY_DIR="${PROJECT_BINARY_DIR}")
  ryx_test_code(${name})
  _ryx_unity(${name})
  # Tests never touch the developer's own credential store; the ones about
  # the store set up a private one themselves.
  if(NOT ARG_SHARDS OR ARG_SHARDS LESS 2)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600 ENVIRONMENT "RYX_NO_KEYRING=1")
    return()
  endif()
  foreach(alone IN LISTS ARG_ALONE)
    add_test(NAME ${name}.${alone} COMMAND ${name} --gtest_filter=${alone})
    set_tests_properties(${name}.${alone} PROPERTIES TIMEOUT 600 COST 2000 ENVIRONMENT "RYX_NO_KEYRING=1")
  endforeach()
  set(rest "*")
  if(ARG_ALONE)
    list(JOIN ARG_ALONE ":" alone_names)
    set(rest "*-${alone_names}")
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(shard RANGE ${last})
    add_test(NAME ${name}.${shard} COMMAND ${name} --gtest_filter=${rest})
    set_tests_properties(${name}.${shard} PROPERTIES TIMEOUT 600 COST 1000 ENVIRONMENT
      "RYX_NO_KEYRING=1;GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${shard}")
  endforeach()
endfunction()
