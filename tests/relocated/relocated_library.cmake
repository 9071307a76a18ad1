# A copy of the library works wherever it is put, as long as libvxplatform.so lies beside it:
# the library finds its companion through $ORIGIN, never through a path into the build tree.
#
#   cmake -DLIBRARY=... -DPLATFORM=... -DRULES=... -DHOST=... -DWORK_DIR=... -P relocated_library.cmake
#
# The copy with its companion scans, and the companion loaded is the copy beside it; a copy
# without its companion fails to load (were there a path into the build tree, it would load
# from there). The copy also writes its trace when VXSAFE_TRACE asks for it.

foreach(var LIBRARY PLATFORM RULES HOST WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "relocated_library.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
set(pair ${WORK_DIR}/elsewhere)
set(alone ${WORK_DIR}/alone)
file(MAKE_DIRECTORY ${pair} ${alone})
file(COPY ${LIBRARY} ${PLATFORM} ${RULES} DESTINATION ${pair})
file(COPY ${LIBRARY} ${RULES} DESTINATION ${alone})
get_filename_component(library_name ${LIBRARY} NAME)
get_filename_component(platform_name ${PLATFORM} NAME)

# Nothing from the environment may help the loader.
unset(ENV{LD_LIBRARY_PATH})
execute_process(COMMAND ${HOST} ${pair}/${library_name} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the copy beside its companion did not scan (${rc}):\n${out}${err}")
endif()
string(FIND "${out}" "loaded: ${pair}/${platform_name}\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the copy did not take ${platform_name} from beside itself:\n${out}")
endif()
string(FIND "${out}" "rewritten: GET /search?safe=active&q=frogs HTTP/1.1" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the copy did not rewrite the request:\n${out}")
endif()

# A host without a line of trace code gets the engine's trace decoded from VXSAFE_TRACE.
set(ENV{VXSAFE_TRACE} "4@${WORK_DIR}/trace.txt")
execute_process(COMMAND ${HOST} ${pair}/${library_name} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
unset(ENV{VXSAFE_TRACE})
file(READ ${WORK_DIR}/trace.txt trace)
string(FIND "${trace}" "trace: SiteTrace 34 info: rule file read: path=\"${pair}/SsRule.ini\"" at)
if(NOT rc EQUAL 0 OR at EQUAL -1)
  message(FATAL_ERROR "VXSAFE_TRACE gave no decoded trace of the rule file (${rc}):\n${trace}${err}")
endif()

execute_process(COMMAND ${HOST} ${alone}/${library_name} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT out MATCHES "dlopen failed: .*${platform_name}")
  message(FATAL_ERROR "a copy without ${platform_name} beside it was loaded anyway (${rc}):\n${out}")
endif()
message(STATUS "the copy in ${pair} found its companion beside itself")
