# The player widget and its title-bar buttons.
add_library(vantrel_player_buttons STATIC
  ${CMAKE_CURRENT_LIST_DIR}/playerbuttons.h ${CMAKE_CURRENT_LIST_DIR}/playerbuttons.cpp
  ${CMAKE_CURRENT_LIST_DIR}/player.qrc
)
target_include_directories(vantrel_player_buttons PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vantrel_player_buttons PUBLIC vantrel_core Qt5::Widgets)

# FFmpegPlayer needs the stream thread library.
if(TARGET vantrel_player)
  add_library(vantrel_player_ui STATIC
    ${CMAKE_CURRENT_LIST_DIR}/ffmpegplayer.h ${CMAKE_CURRENT_LIST_DIR}/ffmpegplayer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ffmpegplayer_actions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/timemeter.h
  )
  target_include_directories(vantrel_player_ui PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(vantrel_player_ui PUBLIC vantrel_player vantrel_player_buttons vantrel_mainwindow
    Qt5::Widgets Qt5::Multimedia)
endif()
