# Checks that settings keys are named only in core/settingkeys.h: no source
# file of the program passes a key as a literal to the settings accessors
# (AppSettings::..., Helper::getSettings / setSettings / getMachineSetting /
# setCameraAnalyticsSettings), none passes a key through tr(), and none opens
# a settings store directly (QSettings) besides the accessors themselves.
# Tests are not checked: they look at the stored names on purpose.
#
#   cmake -DROOT=<source tree> -P checksettingkeys.cmake
#
# Prints every finding as "file: why: line" and fails when there is one.

cmake_minimum_required(VERSION 3.16)

if(NOT ROOT)
  message(FATAL_ERROR "checksettingkeys: pass -DROOT=<source tree>")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)
include("${CMAKE_CURRENT_LIST_DIR}/sourcefiles.cmake")

set(_folders core analytics tracking player downloads intercom archive mainwindow bench)
# The accessors and the header of the keys.
set(_accessors core/settingkeys.h core/appsettings.h core/helper.h core/helper.cpp
  core/settingsstore.h core/settingsstore.cpp)

set(_call "(AppSettings::[A-Za-z]+|Helper::(getSettings|setSettings|getMachineSetting))[ \t]*\\([ \t]*")
set(_findings 0)
set(_checked 0)
source_files(_files "${ROOT}" ${_folders})
foreach(_file IN LISTS _files)
  file(RELATIVE_PATH _rel "${ROOT}" "${_file}")
  if(_rel IN_LIST _accessors)
    continue()
  endif()
  math(EXPR _checked "${_checked} + 1")
  # Only the lines that may break the rule (a whole-file line list would
  # split at the brackets and semicolons of C++).
  file(STRINGS "${_file}" _lines REGEX "AppSettings::|Helper::|setCameraAnalyticsSettings|QSettings")
  foreach(_line IN LISTS _lines)
    string(STRIP "${_line}" _line)
    if(_line MATCHES "^//")
      continue()
    endif()
    set(_why "")
    if(_line MATCHES "${_call}\"")
      set(_why "a settings key written as a literal")
    elseif(_line MATCHES "${_call}(QObject::)?tr[ \t]*\\(")
      set(_why "a settings key passed through tr()")
    elseif(_line MATCHES "setCameraAnalyticsSettings[ \t]*\\([^,]*,[ \t]*\"")
      set(_why "a settings key written as a literal")
    elseif(_line MATCHES "(^|[^A-Za-z_])QSettings[ \t]*([A-Za-z_][A-Za-z_0-9]*[ \t]*)?[({]")
      set(_why "a settings store opened directly")
    endif()
    if(_why)
      message("${_rel}: ${_why}: ${_line}")
      math(EXPR _findings "${_findings} + 1")
    endif()
  endforeach()
endforeach()

if(_findings GREATER 0)
  message(FATAL_ERROR "checksettingkeys: ${_findings} settings key(s) outside core/settingkeys.h: "
                      "name them there and use their handles")
endif()
message(STATUS "checksettingkeys: ${_checked} files, every settings key named in core/settingkeys.h")
