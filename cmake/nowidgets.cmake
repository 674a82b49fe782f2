# Libraries that must stay free of widgets.
#
# vantrel_check_no_widgets(<target>...) fails the configuration when anything
# a target links, directly or through other targets of the build, is Qt
# Widgets, one of the *_ui libraries or OpenCV's window module
# (opencv_highgui, which loads Qt Widgets). Every such target is reported.
#
# vantrel_widget_free_libraries(<target>...) names the program's widget-free
# libraries, called once after the program's folders are read: each is
# checked as above, and every other library of the folders read so far must
# link widgets, so a new library without widgets is listed (and checked) too.
#
# The checks run once the whole tree has been read. The program's libraries
# and the list are kept in the global properties VANTREL_PROGRAM_LIBRARIES
# and VANTREL_WIDGET_FREE_LIBRARIES (the check's own test copies them).

# What makes a link a widget one.
function(_vantrel_is_widget_link item out)
  if(item MATCHES "^Qt5::(Widgets|MultimediaWidgets|WebEngineWidgets|OpenGLWidgets)$" OR
     item MATCHES "_ui$" OR item MATCHES "^(opencv_highgui|opencv::highgui)$")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The links of a target the build knows, as names (wrappers such as
# $<LINK_ONLY:x> removed, other generator expressions left out).
function(vantrel_target_links target out)
  get_target_property(_type ${target} TYPE)
  set(_links "")
  if(NOT _type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(_direct ${target} LINK_LIBRARIES)
    if(_direct)
      list(APPEND _links ${_direct})
    endif()
  endif()
  get_target_property(_interface ${target} INTERFACE_LINK_LIBRARIES)
  if(_interface)
    list(APPEND _links ${_interface})
  endif()
  set(_names "")
  foreach(_link IN LISTS _links)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" _link "${_link}")
    if(NOT _link MATCHES "^\\$<")
      list(APPEND _names ${_link})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES _names)
  set(${out} "${_names}" PARENT_SCOPE)
endfunction()

# The widget links `target` reaches, each as "<link>" or "<link> (through a,
# b)", into `out`.
function(_vantrel_widget_links target out)
  set(_seen "")
  set(_todo ${target})
  set(_found "")
  string(MAKE_C_IDENTIFIER "${target}" _key)
  set(_path_${_key} "")
  while(_todo)
    list(POP_FRONT _todo _item)
    if(_item IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${_item})
    string(MAKE_C_IDENTIFIER "${_item}" _key)
    _vantrel_is_widget_link("${_item}" _widget)
    if(_widget)
      if(_path_${_key})
        string(REPLACE ";" ", " _through "${_path_${_key}}")
        list(APPEND _found "${_item} (through ${_through})")
      else()
        list(APPEND _found "${_item}")
      endif()
      continue()
    endif()
    if(NOT TARGET ${_item})
      continue()
    endif()
    # The way here, for the report: the targets between `target` and a link.
    set(_path ${_path_${_key}})
    if(NOT _item STREQUAL target)
      list(APPEND _path ${_item})
    endif()
    vantrel_target_links(${_item} _links)
    foreach(_link IN LISTS _links)
      string(MAKE_C_IDENTIFIER "${_link}" _link_key)
      if(NOT _link IN_LIST _seen AND NOT DEFINED _path_${_link_key})
        set(_path_${_link_key} "${_path}")
      endif()
      list(APPEND _todo ${_link})
    endforeach()
  endwhile()
  set(${out} "${_found}" PARENT_SCOPE)
endfunction()

function(_vantrel_check_no_widgets_now)
  foreach(_target IN LISTS ARGN)
    if(NOT TARGET ${_target})
      message(SEND_ERROR "${_target} is listed as free of widgets, but the build has no such target")
      continue()
    endif()
    _vantrel_widget_links(${_target} _found)
    if(_found)
      string(REPLACE ";" "; " _found "${_found}")
      message(SEND_ERROR "${_target} must link no widgets, but it links: ${_found}")
    endif()
  endforeach()
endfunction()

function(vantrel_check_no_widgets)
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL _vantrel_check_no_widgets_now ${ARGN})")
endfunction()

# The libraries made in the folders below `dir`.
function(_vantrel_libraries_below dir out)
  set(_libraries "")
  get_property(_subdirectories DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(_subdirectory IN LISTS _subdirectories)
    get_property(_targets DIRECTORY "${_subdirectory}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_target IN LISTS _targets)
      get_target_property(_type ${_target} TYPE)
      if(_type MATCHES "^(STATIC|SHARED|MODULE|OBJECT|INTERFACE)_LIBRARY$")
        list(APPEND _libraries ${_target})
      endif()
    endforeach()
    _vantrel_libraries_below("${_subdirectory}" _below)
    list(APPEND _libraries ${_below})
  endforeach()
  set(${out} "${_libraries}" PARENT_SCOPE)
endfunction()

function(_vantrel_check_widgets_listed_now)
  get_property(_libraries GLOBAL PROPERTY VANTREL_PROGRAM_LIBRARIES)
  get_property(_free GLOBAL PROPERTY VANTREL_WIDGET_FREE_LIBRARIES)
  foreach(_library IN LISTS _libraries)
    if(_library IN_LIST _free)
      continue()
    endif()
    _vantrel_widget_links(${_library} _found)
    if(NOT _found)
      message(SEND_ERROR "${_library} links no widgets, but is not listed with the widget-free "
                         "libraries: add it to vantrel_widget_free_libraries() in the top CMakeLists.txt")
    endif()
  endforeach()
endfunction()

function(vantrel_widget_free_libraries)
  _vantrel_libraries_below("${CMAKE_CURRENT_SOURCE_DIR}" _libraries)
  set_property(GLOBAL PROPERTY VANTREL_PROGRAM_LIBRARIES "${_libraries}")
  set_property(GLOBAL PROPERTY VANTREL_WIDGET_FREE_LIBRARIES "${ARGN}")
  vantrel_check_no_widgets(${ARGN})
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL _vantrel_check_widgets_listed_now)")
endfunction()
