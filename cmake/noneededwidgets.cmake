# Fails when the program FILE needs Qt Widgets at run time (its dynamic
# section names the library).
#   cmake -DFILE=<program> -P noneededwidgets.cmake
execute_process(COMMAND readelf -d "${FILE}" RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${FILE}: ${_err}")
endif()
if(NOT _out MATCHES "NEEDED")
  message(FATAL_ERROR "no dynamic section in ${FILE}")
endif()
if(_out MATCHES "Qt5Widgets")
  message(FATAL_ERROR "${FILE} needs Qt Widgets:\n${_out}")
endif()
message(STATUS "${FILE} needs no Qt Widgets")
