# Fails when the program FILE needs Qt Widgets at run time: its dynamic
# section names the library, or any library it loads does (as ldd lists
# everything the program loads).
#   cmake -DFILE=<program> -P noneededwidgets.cmake

# The output of TOOL run on FILE, into OUT; fails when the tool does.
function(_vantrel_tool_output tool out)
  execute_process(COMMAND ${tool} ${ARGN} "${FILE}" RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${tool} failed on ${FILE}: ${_err}")
  endif()
  set(${out} "${_out}" PARENT_SCOPE)
endfunction()

_vantrel_tool_output(readelf _needed -d)
if(NOT _needed MATCHES "NEEDED")
  message(FATAL_ERROR "no dynamic section in ${FILE}")
endif()
if(_needed MATCHES "Qt5Widgets")
  message(FATAL_ERROR "${FILE} needs Qt Widgets:\n${_needed}")
endif()
_vantrel_tool_output(ldd _loaded)
if(NOT _loaded MATCHES "libQt5Core")
  message(FATAL_ERROR "ldd lists no Qt libraries for ${FILE}:\n${_loaded}")
endif()
if(_loaded MATCHES "libQt5Widgets")
  message(FATAL_ERROR "${FILE} loads Qt Widgets through its libraries:\n${_loaded}")
endif()
message(STATUS "${FILE} needs and loads no Qt Widgets")
