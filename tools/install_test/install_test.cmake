# Installs the build into a fresh prefix and checks the installed package as its users meet
# it: a tiny host built with find_package(VxsafeFlt) and one built with pkg-config both scan a
# request, the installed vxsafe-scan finds the installed library by itself, and installing again
# keeps the administrator's rule file.
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DHOST_SOURCE=... -DCXX_COMPILER=... -DLIBDIR=...
#         -DDATADIR=... -DSYSCONFDIR=... -DSHIPPED_RULES=... [-DICAP_SERVICES_DIR=...]
#         [-DTOOLCHAIN=... -DEMULATOR=...] -P install_test.cmake
#
# With TOOLCHAIN (a Windows cross build) the host is cross-built and every program runs under
# EMULATOR (Wine); the DLL and its rule file are then installed in bin/. Otherwise the install
# goes through DESTDIR, so that the c-icap service (ICAP_SERVICES_DIR: where it is installed, an
# absolute path outside the prefix) lands in the work directory too.

foreach(var BUILD_DIR WORK_DIR HOST_SOURCE CXX_COMPILER LIBDIR DATADIR SYSCONFDIR SHIPPED_RULES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "install_test.cmake needs -D${var}=...")
  endif()
endforeach()

function(run what)
  cmake_parse_arguments(ARG "" "OUTPUT" "COMMAND" ${ARGN})
  execute_process(COMMAND ${ARG_COMMAND} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${ARG_COMMAND}\n${out}\n${err}")
  endif()
  if(ARG_OUTPUT)
    set(${ARG_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

function(expect_in text needle what)
  string(FIND "${text}" "${needle}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${what}: \"${needle}\" not found in:\n${text}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(install_prefix ${WORK_DIR}/prefix)
if(TOOLCHAIN)
  set(prefix ${install_prefix})
else()
  set(destdir ${WORK_DIR}/dest)
  set(ENV{DESTDIR} ${destdir})
  set(prefix ${destdir}${install_prefix})
endif()
set(rewritten "rewritten: GET /search?safe=active&q=frogs HTTP/1.1\n")
if(TOOLCHAIN)
  set(exe ".exe")
  set(ruledir bin)
  set(library_files bin/VxsafeFlt.dll ${LIBDIR}/libVxsafeFlt.dll.a)
  set(host_flags -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_EXE_LINKER_FLAGS=-static)
else()
  set(exe "")
  set(ruledir ${LIBDIR})
  set(library_files ${LIBDIR}/libVxsafeFlt.so ${LIBDIR}/libvxplatform.so)
  set(host_flags -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
endif()

run("cmake --install" COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${install_prefix})
foreach(f include/VxsafeFlt.h ${library_files} ${ruledir}/SsRule.ini
          ${LIBDIR}/pkgconfig/VxsafeFlt.pc ${LIBDIR}/cmake/VxsafeFlt/VxsafeFltConfig.cmake
          bin/vxsafe-scan${exe} ${DATADIR}/VxsafeFlt/samples/google-search.http)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
# The shipped rule file is also there as SsRule.ini.default; on Linux the rule file lives under
# etc/vxsafe and the library reaches it through a link beside itself.
if(TOOLCHAIN)
  set(rule_home ${prefix}/${ruledir})
else()
  set(rule_home ${prefix}/${SYSCONFDIR}/vxsafe)
  if(NOT IS_SYMLINK ${prefix}/${ruledir}/SsRule.ini)
    message(FATAL_ERROR "${prefix}/${ruledir}/SsRule.ini is not a link")
  endif()
  file(REAL_PATH ${prefix}/${ruledir}/SsRule.ini linked)
  file(REAL_PATH ${rule_home}/SsRule.ini expected)
  if(NOT linked STREQUAL expected)
    message(FATAL_ERROR "${ruledir}/SsRule.ini leads to ${linked}, not ${expected}")
  endif()
endif()
foreach(f SsRule.ini SsRule.ini.default)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${rule_home}/${f} ${SHIPPED_RULES}
                  RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${rule_home}/${f} is not the shipped rule file")
  endif()
endforeach()
if(DEFINED ICAP_SERVICES_DIR)
  foreach(f ${destdir}${ICAP_SERVICES_DIR}/srv_vxsafe.so ${rule_home}/vxsafe.conf
            ${rule_home}/squid-vxsafe.conf)
    if(NOT EXISTS ${f})
      message(FATAL_ERROR "not installed: ${f}")
    endif()
  endforeach()
endif()

# A rule file of our own in place of the shipped one (written through the link on Linux): a
# rewrite then shows that the installed library reads the file beside itself.
set(own_rules
  "[Configurations]\nCount=1\n[Configuration0]\nid=example\n"
  "[Rule_example]\nHost=example.com\nPaths=/search*\nName=safe\nValue=active\n")
file(WRITE ${prefix}/${ruledir}/SsRule.ini ${own_rules})

# The CMake package. (VxsafeFlt_DIR rather than a prefix path: a cross toolchain looks for
# packages under its own root only.)
run("configuring the tiny host" COMMAND ${CMAKE_COMMAND} -S ${HOST_SOURCE} -B ${WORK_DIR}/host
    -DVxsafeFlt_DIR=${prefix}/${LIBDIR}/cmake/VxsafeFlt ${host_flags})
run("building the tiny host" COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/host)
set(host ${WORK_DIR}/host/tiny_host${exe})
if(TOOLCHAIN)
  # The Windows loader finds a DLL beside the program.
  file(COPY ${host} DESTINATION ${prefix}/bin)
  set(host ${prefix}/bin/tiny_host${exe})
endif()
run("running the tiny host" COMMAND ${EMULATOR} ${host} OUTPUT out)
expect_in("${out}" "tiny host: scan ok, ${rewritten}" "tiny host (CMake package)")
expect_in("${out}" "rule file: ${prefix}/${ruledir}/SsRule.ini" "VxsafeFlt_RULE_FILE")

# The pkg-config file, read from the installed tree.
find_program(PKG_CONFIG NAMES pkg-config pkgconf)
if(PKG_CONFIG AND NOT TOOLCHAIN)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
  run("pkg-config" COMMAND ${PKG_CONFIG} --cflags --libs VxsafeFlt OUTPUT flags)
  run("pkg-config libdir" COMMAND ${PKG_CONFIG} --variable=libdir VxsafeFlt OUTPUT libdir)
  string(STRIP "${flags}" flags)
  string(STRIP "${libdir}" libdir)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run("compiling with pkg-config flags" COMMAND ${CXX_COMPILER} -std=c++20
      ${HOST_SOURCE}/host.cc ${flags} -Wl,-rpath,${libdir} -o ${WORK_DIR}/tiny_host_pc)
  run("running the pkg-config host" COMMAND ${WORK_DIR}/tiny_host_pc OUTPUT out)
  expect_in("${out}" "tiny host: scan ok, ${rewritten}" "tiny host (pkg-config)")
else()
  message(STATUS "the .pc file was installed but not tried here")
endif()

# The installed tool loads the installed library without being told where it is.
file(WRITE ${WORK_DIR}/urls.txt "http://example.com/search?q=frogs\n")
execute_process(COMMAND ${EMULATOR} ${prefix}/bin/vxsafe-scan${exe} --urls
                INPUT_FILE ${WORK_DIR}/urls.txt OUTPUT_VARIABLE out ERROR_VARIABLE err)
expect_in("${out}" "rewritten: http://example.com/search?safe=active&q=frogs"
          "installed vxsafe-scan (${err})")
execute_process(COMMAND ${EMULATOR} ${prefix}/bin/vxsafe-scan${exe} --check-rules
                OUTPUT_VARIABLE out)
set(rule_file ${prefix}/${ruledir}/SsRule.ini)
if(TOOLCHAIN)
  string(REPLACE "/" "\\" rule_file "Z:${rule_file}")
endif()
expect_in("${out}" "Rule file: ${rule_file}" "installed vxsafe-scan --check-rules")
# The file it checks is the one the installed library reads (through the link), so the library
# is probed with it.
expect_in("${out}" "each came out as the compiled-in reading makes it"
          "installed vxsafe-scan --check-rules probes the installed library")
# Installing again keeps the administrator's rule file and renews the shipped copy beside it.
file(WRITE ${rule_home}/SsRule.ini.default "stale")
run("cmake --install (again)" COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${install_prefix}
    OUTPUT out)
expect_in("${out}" "Kept: ${rule_home}/SsRule.ini" "second install")
file(READ ${prefix}/${ruledir}/SsRule.ini kept)
string(CONCAT own_text ${own_rules})
if(NOT kept STREQUAL own_text)
  message(FATAL_ERROR "a second install changed the rule file:\n${kept}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${rule_home}/SsRule.ini.default
                ${SHIPPED_RULES} RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "a second install did not renew SsRule.ini.default")
endif()
message(STATUS "installed package in ${prefix} works")
