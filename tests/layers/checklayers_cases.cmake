# Cases of the folder order check (cmake/checklayers.cmake), each on a small
# source tree made in a temporary folder under WORK and removed afterwards.
#
#   cmake -DCHECK=<checklayers.cmake> -DWORK=<folder> -P checklayers_cases.cmake

cmake_minimum_required(VERSION 3.16)

string(RANDOM LENGTH 8 _tag)
set(_root "${WORK}/checklayers-${_tag}")
set(_failures "")

# A file `path` of the tree whose lines are the includes given.
function(source path)
  set(_text "// test source\n")
  foreach(_name IN LISTS ARGN)
    string(APPEND _text "#include \"${_name}\"\n")
  endforeach()
  file(WRITE "${_root}/${path}" "${_text}")
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/../common/checkcases.cmake)

source(core/helper.h)
source(player/player.h helper.h)
source(player/player.cpp player.h helper.h moc_player.cpp)
source(mainwindow/window.cpp player.h helper.h)
expect("includes from the own and lower folders" PASS)

source(core/login.cpp window.h)
source(mainwindow/window.h)
expect("core includes the main window" FAIL "core/login.cpp:2:" "\"window.h\" of mainwindow/")

source(app/main.cpp window.h helper.h)
source(mainwindow/window.h)
source(core/helper.h)
expect("the program builds the main window" PASS)

source(core/main.cpp window.h)
source(mainwindow/window.h)
expect("a main.cpp outside app/ is a file of its folder" FAIL "core/main.cpp:2:" "\"window.h\" of mainwindow/")

source(app/application.h)
source(mainwindow/window.cpp application.h)
expect("the main window includes the program" FAIL "mainwindow/window.cpp:2:" "of app/, a higher folder")

source(player/player.h)
source(analytics/sub/detector.h ../../player/player.h)
expect("relative path into a higher folder" FAIL "analytics/sub/detector.h:2:" "of player/")

source(intercom/call.h)
source(downloads/download.cpp call.h)
expect("peers include each other" FAIL "downloads/download.cpp:2:" "of intercom/, its peer")

source(mainwindow/common.h)
source(player/common.h)
source(player/view.cpp common.h)
expect("a name the own folder holds" PASS)

source(mainwindow/window.h)
file(WRITE "${_root}/archive/panel.cpp" "// #include \"window.h\"\n#include \"panel.h\"\n")
expect("an include in a comment" PASS)

source(archive/panel.h)
source(tracking/tracker.cpp panel.h)
source(tracking/other.cpp panel.h)
expect("every climbing include is listed" FAIL "tracking/tracker.cpp:2:" "tracking/other.cpp:2:"
       "2 include(s) against the folder order")

report_cases("checklayers cases passed")
