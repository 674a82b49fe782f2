# The case runner of the source checks' own tests (tests/*/check*_cases.cmake).
# The including script sets CHECK (the check script), _root (the tree the
# cases write, removed after each case) and _failures (empty), and reports
# _failures at the end.

# Runs the check on the tree made since the last case; `expect` is PASS or
# FAIL; on FAIL every further argument must appear in its output.
function(expect name expect)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${_root} -P ${CHECK}
                  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  set(_all "${_out}${_err}")
  if(expect STREQUAL "PASS" AND NOT _rc EQUAL 0)
    list(APPEND _failures "${name}: failed, expected to pass:\n${_all}")
  elseif(expect STREQUAL "FAIL")
    if(_rc EQUAL 0)
      list(APPEND _failures "${name}: passed, expected to fail")
    endif()
    foreach(_text IN LISTS ARGN)
      string(FIND "${_all}" "${_text}" _at)
      if(_at EQUAL -1)
        list(APPEND _failures "${name}: \"${_text}\" not reported in:\n${_all}")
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
