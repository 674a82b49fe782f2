# Checks that the source folders include only from themselves and from the
# folders below them:
#
#   core < analytics < tracking < player < downloads, intercom < archive < mainwindow < app
#
# downloads and intercom are peers: neither includes the other. A header
# belongs to the folder that holds it. Only `#include "..."` lines count; a
# name is looked up beside the including file first, then in each folder.
# Folders that do not exist are skipped. app/ holds the program itself, which
# builds the main window.
#
#   cmake -DROOT=<source tree> -P checklayers.cmake
#
# Prints every climbing include as "file:line: ..." and fails when there is one.

cmake_minimum_required(VERSION 3.16)

if(NOT ROOT)
  message(FATAL_ERROR "checklayers: pass -DROOT=<source tree>")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)
include("${CMAKE_CURRENT_LIST_DIR}/sourcefiles.cmake")

# Lowest first; folders joined by "," share a rank.
set(_layers core analytics tracking player "downloads,intercom" archive mainwindow app)

set(_folders "")
set(_rank 0)
foreach(_layer IN LISTS _layers)
  string(REPLACE "," ";" _peers "${_layer}")
  foreach(_folder IN LISTS _peers)
    list(APPEND _folders ${_folder})
    set(_rank_${_folder} ${_rank})
  endforeach()
  math(EXPR _rank "${_rank} + 1")
endforeach()

# The layer folder a file lies in ("" for none).
function(_folder_of path out)
  file(RELATIVE_PATH _rel "${ROOT}" "${path}")
  string(REGEX MATCH "^[^/]+" _first "${_rel}")
  if(_first IN_LIST _folders AND NOT _rel MATCHES "^\\.\\./")
    set(${out} "${_first}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

set(_violations 0)
set(_checked 0)
foreach(_folder IN LISTS _folders)
  source_files(_files "${ROOT}" ${_folder})
  foreach(_file IN LISTS _files)
    math(EXPR _checked "${_checked} + 1")
    get_filename_component(_dir "${_file}" DIRECTORY)
    file(STRINGS "${_file}" _lines)
    set(_number 0)
    foreach(_line IN LISTS _lines)
      math(EXPR _number "${_number} + 1")
      if(NOT _line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
        continue()
      endif()
      set(_name "${CMAKE_MATCH_1}")

      # Beside the including file (or a path relative to it) ...
      set(_owners "")
      if(EXISTS "${_dir}/${_name}" AND NOT IS_DIRECTORY "${_dir}/${_name}")
        get_filename_component(_found "${_dir}/${_name}" ABSOLUTE)
        _folder_of("${_found}" _owner)
        if(_owner)
          list(APPEND _owners ${_owner})
        endif()
      else()
        # ... else whichever folders hold it (include paths of linked targets).
        foreach(_candidate IN LISTS _folders)
          if(EXISTS "${ROOT}/${_candidate}/${_name}")
            list(APPEND _owners ${_candidate})
          endif()
        endforeach()
      endif()
      if(NOT _owners OR _folder IN_LIST _owners)
        continue() # its own folder, or not ours (Qt, FFmpeg, generated files)
      endif()

      foreach(_owner IN LISTS _owners)
        if(_rank_${_owner} GREATER_EQUAL _rank_${_folder})
          file(RELATIVE_PATH _rel "${ROOT}" "${_file}")
          if(_rank_${_owner} EQUAL _rank_${_folder})
            set(_why "its peer")
          else()
            set(_why "a higher folder")
          endif()
          message("${_rel}:${_number}: includes \"${_name}\" of ${_owner}/, ${_why} (${_folder}/ may include only lower folders)")
          math(EXPR _violations "${_violations} + 1")
          break()
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(_violations GREATER 0)
  message(FATAL_ERROR "checklayers: ${_violations} include(s) against the folder order")
endif()
message(STATUS "checklayers: ${_checked} files, folder order kept")
