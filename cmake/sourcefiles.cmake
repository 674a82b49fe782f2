# The C++ sources (.h, .hpp, .cpp, .cc) under each of `folders` of `root`,
# folders that do not exist skipped; for the source checks.
function(source_files out root)
  set(_all "")
  foreach(_folder IN LISTS ARGN)
    if(IS_DIRECTORY "${root}/${_folder}")
      file(GLOB_RECURSE _files "${root}/${_folder}/*.h" "${root}/${_folder}/*.hpp"
                               "${root}/${_folder}/*.cpp" "${root}/${_folder}/*.cc")
      list(APPEND _all ${_files})
    endif()
  endforeach()
  set(${out} "${_all}" PARENT_SCOPE)
endfunction()
