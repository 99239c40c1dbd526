# The route map of the Game Review window: frame, transform, drawing, map
# files and the "Route" page. Included by review/CMakeLists.txt and by the
# route map tests; safe to include more than once.
if(TARGET vek_review_route)
  return()
endif()

add_library(vek_review_route STATIC
  ${CMAKE_CURRENT_LIST_DIR}/routemap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/routemap.h)
target_include_directories(vek_review_route PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(vek_review_route PRIVATE ${VEK_WARNINGS})
target_link_libraries(vek_review_route PUBLIC vek_review_engine vek_common_widgets Qt6::Widgets Qt6::Gui)
