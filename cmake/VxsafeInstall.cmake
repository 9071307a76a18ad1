# Install rules: the library with SsRule.ini beside it (the engine reads the rule file from
# its own directory), the public header, a pkg-config file, a CMake package config giving the
# imported target VxsafeFlt::VxsafeFlt, the host tool vxsafe-scan and its sample requests, and
# on POSIX the OS layer libvxplatform.so that the library needs at run time.
#
# Everything is relocatable: `cmake --install <build> --prefix <anywhere>` gives a working tree.

include(CMakePackageConfigHelpers)

if(WIN32)
  # A DLL lives in bin/ (beside the programs that load it), so its rule file does too.
  set(_vxsafe_library_dir ${CMAKE_INSTALL_BINDIR})
else()
  set(_vxsafe_library_dir ${CMAKE_INSTALL_LIBDIR})
  # The library finds the OS layer beside itself; the tool finds it in the library directory.
  set_target_properties(VxsafeFlt vxplatform PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS vxplatform LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

install(TARGETS VxsafeFlt EXPORT VxsafeFltTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/config/SsRule.ini DESTINATION ${_vxsafe_library_dir})
install(FILES ${PROJECT_SOURCE_DIR}/include/VxsafeFlt.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(TARGET vxsafe-scan)
  if(NOT WIN32)
    file(RELATIVE_PATH _vxsafe_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(vxsafe-scan PROPERTIES INSTALL_RPATH "$ORIGIN/${_vxsafe_bin_to_lib}")
  endif()
  install(TARGETS vxsafe-scan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/config/samples/
          DESTINATION ${CMAKE_INSTALL_DATADIR}/VxsafeFlt/samples
          FILES_MATCHING PATTERN "*.http")
endif()

# ---- CMake package: find_package(VxsafeFlt) -> VxsafeFlt::VxsafeFlt -------------------------
set(_vxsafe_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/VxsafeFlt)
install(EXPORT VxsafeFltTargets NAMESPACE VxsafeFlt:: DESTINATION ${_vxsafe_cmake_dir})
file(RELATIVE_PATH _vxsafe_config_to_prefix
     ${CMAKE_INSTALL_PREFIX}/${_vxsafe_cmake_dir} ${CMAKE_INSTALL_PREFIX})
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/VxsafeFltConfig.cmake @ONLY CONTENT [=[
# VxsafeFlt: the safe-search filter engine.
#
#   find_package(VxsafeFlt 1 REQUIRED)
#   target_link_libraries(my_host PRIVATE VxsafeFlt::VxsafeFlt)
#
# The imported target carries the public header's directory. VxpeScanResult holds a
# std::string, so a host is built against the same C++ standard library as the engine.
# VxsafeFlt_RULE_FILE is the SsRule.ini that the installed library reads.
include("${CMAKE_CURRENT_LIST_DIR}/VxsafeFltTargets.cmake")
get_filename_component(_vxsafe_prefix "${CMAKE_CURRENT_LIST_DIR}/@_vxsafe_config_to_prefix@" ABSOLUTE)
set(VxsafeFlt_RULE_FILE "${_vxsafe_prefix}/@_vxsafe_library_dir@/SsRule.ini")
unset(_vxsafe_prefix)
]=])
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VxsafeFltConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VxsafeFltConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/VxsafeFltConfigVersion.cmake
        DESTINATION ${_vxsafe_cmake_dir})

# ---- pkg-config: pkg-config --cflags --libs VxsafeFlt ----------------------------------------
# The prefix is found from the file's own place, so the installed tree can move.
file(RELATIVE_PATH _vxsafe_pc_to_prefix
     ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" _vxsafe_pc_to_prefix "${_vxsafe_pc_to_prefix}")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/VxsafeFlt.pc @ONLY CONTENT [=[
prefix=${pcfiledir}/@_vxsafe_pc_to_prefix@
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@

Name: VxsafeFlt
Description: Safe-search filter engine loaded by web-filtering hosts
Version: @PROJECT_VERSION@
Libs: -L${libdir} -lVxsafeFlt
Cflags: -I${includedir}
]=])
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VxsafeFlt.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
