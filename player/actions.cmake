# Player actions, dialogs, event overlays and analytics hooks.
# vantrel_player_logic: the parts that need no widgets.
add_library(vantrel_player_logic STATIC
  ${CMAKE_CURRENT_LIST_DIR}/playeractionlogic.h ${CMAKE_CURRENT_LIST_DIR}/playeractionlogic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/playeranalyticslogic.h ${CMAKE_CURRENT_LIST_DIR}/playeranalyticslogic.cpp
)
target_include_directories(vantrel_player_logic PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vantrel_player_logic PUBLIC Qt5::Core)

# vantrel_player_dialogs: dialogs, menus and overlay pictures.
add_library(vantrel_player_dialogs STATIC
  ${CMAKE_CURRENT_LIST_DIR}/playerdialogs.h ${CMAKE_CURRENT_LIST_DIR}/playerdialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/playeroverlays.h ${CMAKE_CURRENT_LIST_DIR}/playeroverlays.cpp
)
target_include_directories(vantrel_player_dialogs PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vantrel_player_dialogs PUBLIC vantrel_player_logic vantrel_core Qt5::Widgets)

# The player's own action and analytics functions (ffmpegplayer_actions.cpp is
# listed with the player widget).
if(TARGET vantrel_player_ui)
  target_sources(vantrel_player_ui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ffmpegplayer_analytics.cpp)
  target_link_libraries(vantrel_player_ui PUBLIC vantrel_player_dialogs)
endif()

# The analytics event feed client the player starts per stream.
add_library(vantrel_vaclient STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../analytics/videoanalyticsclient.h
  ${CMAKE_CURRENT_LIST_DIR}/../analytics/videoanalyticsclient.cpp
)
target_include_directories(vantrel_vaclient PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../analytics)
target_link_libraries(vantrel_vaclient PUBLIC vantrel_core Qt5::Network)
if(TARGET vantrel_player_ui)
  target_link_libraries(vantrel_player_ui PUBLIC vantrel_vaclient)
endif()

# Fisheye mode of the stream thread.
if(TARGET vantrel_player)
  target_sources(vantrel_player PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ffmpegthread_fisheye.cpp)
endif()
