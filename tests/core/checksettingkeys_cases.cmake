# Cases of the settings keys check (cmake/checksettingkeys.cmake), each on a
# small source tree made in a temporary folder under WORK and removed
# afterwards.
#
#   cmake -DCHECK=<checksettingkeys.cmake> -DWORK=<folder> -P checksettingkeys_cases.cmake

cmake_minimum_required(VERSION 3.16)

string(RANDOM LENGTH 8 _tag)
set(_root "${WORK}/checksettingkeys-${_tag}")
set(_failures "")

# A file `path` of the tree holding `text`.
function(source path text)
  file(WRITE "${_root}/${path}" "${text}\n")
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/../common/checkcases.cmake)

source(core/settingkeys.h "inline const ClientSetting<bool> useCatTree{\"use-cat-tree\", false};")
source(core/helper.cpp "QSettings settings(APP_NAME, \"\");")
source(mainwindow/grid.cpp "if (settingkeys::useCatTree.get()) {\n    QList<int> cells = {1, 2}; // [\n}\n"
                           "// Helper::getSettings(\"old\", false)")
source(tests/core/tst_x.cpp "testsettings::setClient(\"use-cat-tree\", true); QSettings(APP_NAME, \"\").clear();")
expect("keys through the handles; stores opened by the accessors and the tests" PASS)

source(player/player.cpp "const bool on = Helper::getSettings( \"ShowVA\", false);")
expect("a client key as a literal" FAIL "player/player.cpp: a settings key written as a literal" "ShowVA")

source(archive/panel.cpp "if (AppSettings::intValue(tr(\"HideTimer\"), 0) > 0)")
expect("a key through tr()" FAIL "archive/panel.cpp: a settings key passed through tr()")

source(mainwindow/window.cpp "a;\nb [;\nAppSettings::setValue(\"MainWindowGeometry\", geometry());\nc ];")
expect("a literal after brackets and semicolons" FAIL "mainwindow/window.cpp: a settings key written as a literal")

source(core/api.cpp "QSettings settings(QCoreApplication::applicationName(), QString());")
source(tracking/t.cpp "Helper::setCameraAnalyticsSettings(id, \"CrossingLineDetectorSettings\", record);")
source(core/startup.cpp "const QString name = Helper::getMachineSetting(\"AppName\");")
expect("every finding is listed" FAIL "core/api.cpp: a settings store opened directly"
       "tracking/t.cpp: a settings key written as a literal" "core/startup.cpp: a settings key written as a literal"
       "3 settings key(s)")

report_cases("checksettingkeys cases: all as expected")
