# The water surface effects and the froth's effect description: plain source files
# embedded into the renderer by resource name (Water.rc, included by the renderer's
# resource script).
set(VERDALMONT_WATER_CONTENT_DIR ${CMAKE_CURRENT_LIST_DIR})
target_include_directories(renderer PRIVATE ${VERDALMONT_WATER_CONTENT_DIR})
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/Renderer.rc APPEND PROPERTY OBJECT_DEPENDS
    ${VERDALMONT_WATER_CONTENT_DIR}/Water.rc ${VERDALMONT_WATER_CONTENT_DIR}/water.fx
    ${VERDALMONT_WATER_CONTENT_DIR}/VerdalmontWater.fx ${VERDALMONT_WATER_CONTENT_DIR}/frothprojection.xml)
