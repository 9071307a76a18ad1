# Installs the build into a fresh prefix and checks the installed package as its users meet
# it: a tiny host built with find_package(VxsafeFlt) and one built with pkg-config both scan a
# request, and the installed vxsafe-scan finds the installed library by itself.
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DHOST_SOURCE=... -DCXX_COMPILER=... -DLIBDIR=...
#         -DDATADIR=... [-DTOOLCHAIN=... -DEMULATOR=...] -P install_test.cmake
#
# With TOOLCHAIN (a Windows cross build) the host is cross-built and every program runs under
# EMULATOR (Wine); the DLL and its rule file are then installed in bin/.

foreach(var BUILD_DIR WORK_DIR HOST_SOURCE CXX_COMPILER LIBDIR DATADIR)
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
set(prefix ${WORK_DIR}/prefix)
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

run("cmake --install" COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(f include/VxsafeFlt.h ${library_files} ${ruledir}/SsRule.ini
          ${LIBDIR}/pkgconfig/VxsafeFlt.pc ${LIBDIR}/cmake/VxsafeFlt/VxsafeFltConfig.cmake
          bin/vxsafe-scan${exe} ${DATADIR}/VxsafeFlt/samples/google-search.http)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
# A rule file of our own in place of the shipped one: a rewrite then shows that the installed
# library reads the file beside itself.
file(WRITE ${prefix}/${ruledir}/SsRule.ini
  "[Configurations]\nCount=1\n[Configuration0]\nid=example\n"
  "[Rule_example]\nHost=example.com\nPaths=/search*\nName=safe\nValue=active\n")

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
message(STATUS "installed package in ${prefix} works")
