# Cases of the no-widgets check (cmake/nowidgets.cmake), each the configuration
# of a small project made in a temporary folder under WORK: the program's
# libraries with what they link (GRAPH, written by this folder's
# CMakeLists.txt from the real configuration), a case's plants, and the list
# of widget-free libraries (GRAPH/listed.cmake, the list of the top
# CMakeLists.txt).
#
#   cmake -DCHECK=<nowidgets.cmake> -DGRAPH=<folder> -DWORK=<folder> -DGENERATOR=<generator>
#         -P nowidgets_cases.cmake

cmake_minimum_required(VERSION 3.16)

string(RANDOM LENGTH 8 _tag)
set(_root "${WORK}/nowidgets-${_tag}")
set(_build "${WORK}/nowidgets-${_tag}-build")
set(_command ${CMAKE_COMMAND} -S ${_root} -B ${_build} -G ${GENERATOR})
set(_failures "")
set(_plants "")
set(_later "")
include(${GRAPH}/listed.cmake)

include(${CMAKE_CURRENT_LIST_DIR}/../common/checkcases.cmake)

# Adds CMake lines to the next case's project, after the program's libraries
# and before their check ...
function(plant)
  string(JOIN " " _line ${ARGN})
  set(_plants "${_plants}${_line}\n" PARENT_SCOPE)
endfunction()

# ... or after it.
function(later)
  string(JOIN " " _line ${ARGN})
  set(_later "${_later}${_line}\n" PARENT_SCOPE)
endfunction()

# A file of the next case's project.
function(project_file path text)
  file(WRITE "${_root}/${path}" "${text}")
endfunction()

# Writes the project with what was added since the last case, then runs it.
macro(expect_project)
  file(WRITE "${_root}/CMakeLists.txt"
    "cmake_minimum_required(VERSION 3.16)\n"
    "project(nowidgets_case LANGUAGES C)\n"
    "include(\"${CHECK}\")\n"
    "include(\"${GRAPH}/program.cmake\")\n"
    "include(\"${GRAPH}/listed.cmake\")\n"
    "${_plants}"
    "vantrel_widget_free_libraries(\${LISTED})\n"
    "${_later}")
  set(_plants "")
  set(_later "")
  expect(${ARGN})
endmacro()

expect_project("the program's libraries as they are" PASS)

# A widget link planted in each listed library is refused, named by the
# library's name. (INTERFACE links what the library's users get; it suits
# every kind of library.)
foreach(_library IN LISTS LISTED)
  plant("target_link_libraries(${_library} INTERFACE Qt5::Widgets)")
  expect_project("Qt Widgets in ${_library}" FAIL "${_library} must link no widgets, but it links: Qt5::Widgets")
endforeach()

# Widgets of other kinds, and links of the library alone.
plant("target_link_libraries(vantrel_downloads_media PRIVATE vantrel_core_ui)")
expect_project("a *_ui library, privately" FAIL
  "vantrel_downloads_media must link no widgets, but it links: vantrel_core_ui")
plant("target_link_libraries(vantrel_player PRIVATE opencv_highgui)")
expect_project("OpenCV's window module" FAIL "vantrel_player must link no widgets, but it links: opencv_highgui")
plant("set_property(TARGET vantrel_analytics APPEND PROPERTY INTERFACE_LINK_LIBRARIES"
      "$<LINK_ONLY:Qt5::WebEngineWidgets>)")
expect_project("a link wrapped for the users" FAIL
  "vantrel_analytics must link no widgets, but it links: Qt5::WebEngineWidgets")

# A widget reached through other targets is reported with the way to it, in
# every listed library that reaches it and in none that does not.
plant("add_library(widget_helper INTERFACE)")
plant("target_link_libraries(widget_helper INTERFACE Qt5::Widgets)")
plant("target_link_libraries(vantrel_core_cameras PRIVATE widget_helper)")
expect_project("a widget through a helper" FAIL
  "vantrel_core_cameras must link no widgets, but it links: Qt5::Widgets (through widget_helper)"
  "vantrel_core must link no widgets, but it links: Qt5::Widgets (through vantrel_core_cameras, widget_helper)"
  "vantrel_player_logic must link no widgets"
  NOT "vantrel_core_json must link" "vantrel_resources must link" "vantrel_tracking_core must link")

# The list holds every library of the program's folders that links no
# widgets, and only libraries the build has; libraries of folders read after
# the list (the tests') are not its business.
project_file(extra/CMakeLists.txt "add_library(vantrel_extra_media INTERFACE)\n")
plant("add_subdirectory(extra)")
expect_project("a new library without widgets, not listed" FAIL
  "vantrel_extra_media links no widgets, but is not listed")
project_file(extra/CMakeLists.txt "add_library(vantrel_extra_ui INTERFACE)\n"
                                  "target_link_libraries(vantrel_extra_ui INTERFACE Qt5::Widgets)\n")
plant("add_subdirectory(extra)")
expect_project("a new library with widgets" PASS)
plant("list(APPEND LISTED vantrel_gone)")
expect_project("a listed library the build lacks" FAIL
  "vantrel_gone is listed as free of widgets, but the build has no such target")
project_file(late/CMakeLists.txt "add_library(test_helper INTERFACE)\n")
later("add_subdirectory(late)")
expect_project("a library of a folder read after the list" PASS)

file(REMOVE_RECURSE "${_build}")
report_cases("nowidgets cases passed")
