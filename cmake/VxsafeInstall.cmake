# Install rules: the library with SsRule.ini beside it (the engine reads the rule file from
# its own directory; on Linux a link to etc/vxsafe/SsRule.ini), the c-icap service and its
# configuration snippets where c-icap is installed, the public header, a pkg-config file, a
# CMake package config giving the imported target VxsafeFlt::VxsafeFlt, the host tool vxsafe-scan and its sample requests, and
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

# ---- Configuration files: never over an administrator's own -------------------------------
# The shipped rule file goes in as SsRule.ini only where none exists, and always as
# SsRule.ini.default beside it. On Linux it lives under the prefix's etc/vxsafe, and the
# library reaches it through the link SsRule.ini beside itself (the engine reads the file beside
# the library; stat and open follow the link, so an edit under etc is seen at once). On Windows
# the file stays beside the DLL.
function(_vxsafe_install_path out dir)  # a path as the install script sees it
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "\${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
set(VXSAFE_ETC_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/vxsafe)
_vxsafe_install_path(_vxsafe_etc_at_install ${CMAKE_INSTALL_SYSCONFDIR}/vxsafe)
_vxsafe_install_path(_vxsafe_libdir_at_install ${_vxsafe_library_dir})
install(CODE "include(\"${CMAKE_CURRENT_LIST_DIR}/install_config_file.cmake\")")
if(WIN32)
  install(CODE "vxsafe_install_config(\"${PROJECT_SOURCE_DIR}/config/SsRule.ini\" \"${_vxsafe_libdir_at_install}\" SsRule.ini)")
else()
  if(IS_ABSOLUTE "${CMAKE_INSTALL_SYSCONFDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(_vxsafe_rule_target ${VXSAFE_ETC_DIR}/SsRule.ini)
  else()
    # Relative, so that the installed tree can move.
    file(RELATIVE_PATH _vxsafe_rule_target /prefix/${CMAKE_INSTALL_LIBDIR}
         /prefix/${CMAKE_INSTALL_SYSCONFDIR}/vxsafe/SsRule.ini)
  endif()
  install(CODE "vxsafe_install_config(\"${PROJECT_SOURCE_DIR}/config/SsRule.ini\" \"${_vxsafe_etc_at_install}\" SsRule.ini)
vxsafe_install_rule_link(\"${_vxsafe_libdir_at_install}/SsRule.ini\" \"${_vxsafe_rule_target}\")")
endif()

# ---- The c-icap service, where it was built ------------------------------------------------
# srv_vxsafe.so in c-icap's ServicesDir (VXSAFE_CICAP_SERVICES_DIR, from c-icap-config), and two
# snippets under etc/vxsafe for the administrator to include: vxsafe.conf for c-icap.conf and
# squid-vxsafe.conf for squid.conf (installed as the rule file is: never over edited ones).
if(TARGET srv_vxsafe)
  install(TARGETS srv_vxsafe LIBRARY DESTINATION ${VXSAFE_CICAP_SERVICES_DIR})
  foreach(_snippet vxsafe.conf squid-vxsafe.conf)
    configure_file(${PROJECT_SOURCE_DIR}/tools/icap/${_snippet}.in
                   ${CMAKE_CURRENT_BINARY_DIR}/icap/${_snippet} @ONLY)
    install(CODE "vxsafe_install_config(\"${CMAKE_CURRENT_BINARY_DIR}/icap/${_snippet}\" \"${_vxsafe_etc_at_install}\" ${_snippet})")
  endforeach()
endif()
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
