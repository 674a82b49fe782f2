# The case runner of the source checks' own tests (tests/*/*_cases.cmake).
# The including script sets CHECK (the check script), _root (the tree the
# cases write, removed after each case) and _failures (empty), and reports
# _failures at the end. A script whose check is not run as
# `cmake -DROOT=<tree> -P <check>` sets _command to its command line.

# Runs the check on the tree made since the last case; `expect` is PASS or
# FAIL; on FAIL every further argument must appear in its output, and every
# one after NOT must not.
function(expect name expect)
  if(NOT _command)
    set(_command ${CMAKE_COMMAND} -DROOT=${_root} -P ${CHECK})
  endif()
  execute_process(COMMAND ${_command}
                  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  set(_all "${_out}${_err}")
  # CMake wraps long messages: texts are compared with the line breaks and
  # indents as single spaces.
  string(REGEX REPLACE "[ \t\r\n]+" " " _flat "${_all}")
  if(expect STREQUAL "PASS" AND NOT _rc EQUAL 0)
    list(APPEND _failures "${name}: failed, expected to pass:\n${_all}")
  elseif(expect STREQUAL "FAIL")
    if(_rc EQUAL 0)
      list(APPEND _failures "${name}: passed, expected to fail")
    endif()
    set(_wanted TRUE)
    foreach(_text IN LISTS ARGN)
      if(_text STREQUAL "NOT")
        set(_wanted FALSE)
        continue()
      endif()
      string(REGEX REPLACE "[ \t\r\n]+" " " _text "${_text}")
      string(FIND "${_flat}" "${_text}" _at)
      if(_wanted AND _at EQUAL -1)
        list(APPEND _failures "${name}: \"${_text}\" not reported in:\n${_all}")
      elseif(NOT _wanted AND NOT _at EQUAL -1)
        list(APPEND _failures "${name}: \"${_text}\" reported, but should not be, in:\n${_all}")
      endif()
    endforeach()
  endif()
  file(REMOVE_RECURSE "${_root}")
  set(_failures "${_failures}" PARENT_SCOPE)
endfunction()

# Ends the case script: every failure at once, or `passed` as the status.
macro(report_cases passed)
  if(_failures)
    string(REPLACE ";" "\n" _report "${_failures}")
    message(FATAL_ERROR "${_report}")
  endif()
  message(STATUS "${passed}")
endmacro()
