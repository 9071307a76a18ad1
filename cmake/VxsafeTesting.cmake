# GoogleTest from the sources Debian ships, built with this project's flags, so the same
# suites build for Linux, for the sanitizer builds and for Windows.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(CMAKE_CXX_VISIBILITY_PRESET default)
add_subdirectory(${VXSAFE_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)

# vxsafe_add_test(NAME SOURCES... [LIBS ...] [POSIX_ONLY])
# One executable is one CTest test, on Linux and under Wine alike.
function(vxsafe_add_test name)
  cmake_parse_arguments(ARG "POSIX_ONLY" "" "SOURCES;LIBS" ${ARGN})
  if(ARG_POSIX_ONLY AND WIN32)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vxsafe_test_support GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()
