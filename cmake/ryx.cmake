# Each subsystem is an object library (ryx_<name>); the static library `ryx`
# holds all of them. Tests link only the subsystems they exercise, so one
# subsystem builds and tests without the others.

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
  set_property(GLOBAL APPEND PROPERTY RYX_SUBSYSTEMS ${name})
endfunction()

# ryx_test(<name> SOURCES ... SUBSYSTEMS ... [LIBS ...])
# One GoogleTest executable registered with CTest; SUBSYSTEMS must list every
# subsystem whose objects the test needs (object files do not link transitively).
function(ryx_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;SUBSYSTEMS;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  ryx_warnings(${name})
  foreach(sub IN LISTS ARG_SUBSYSTEMS)
    target_link_libraries(${name} PRIVATE ryx_${sub})
  endforeach()
  target_link_libraries(${name} PRIVATE ryx_test_support ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    RYX_SOURCE_DIR="${PROJECT_SOURCE_DIR}" RYX_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  # Tests never touch the developer's own credential store; the ones about
  # the store set up a private one themselves.
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 ENVIRONMENT "RYX_NO_KEYRING=1")
endfunction()
