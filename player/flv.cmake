# The own HTTP-FLV reader's parser, decoder set-up and HTTP side: no widgets,
# so tests and the fuzzer reach them without a display.
add_library(vantrel_flv STATIC
  ${CMAKE_CURRENT_LIST_DIR}/flvparser.h ${CMAKE_CURRENT_LIST_DIR}/flvparser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flvcodecs.h ${CMAKE_CURRENT_LIST_DIR}/flvcodecs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/httpflvreader.h ${CMAKE_CURRENT_LIST_DIR}/httpflvreader.cpp
)
target_include_directories(vantrel_flv PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vantrel_flv PUBLIC vantrel_core Qt5::Core Qt5::Network PkgConfig::FFMPEG)

# The stream thread of the own reader joins the player library.
if(TARGET vantrel_player)
  target_sources(vantrel_player PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/h265thread.h ${CMAKE_CURRENT_LIST_DIR}/h265thread.cpp)
  target_link_libraries(vantrel_player PUBLIC vantrel_flv)
endif()
