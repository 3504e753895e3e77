# The effect descriptions and their Lua modules: plain source files embedded into the
# renderer by resource name; the content test checks them as the renderer carries them.
set(VERDALMONT_EFFECTS_DIR ${CMAKE_CURRENT_LIST_DIR})
file(GLOB _effect_sources CONFIGURE_DEPENDS ${VERDALMONT_EFFECTS_DIR}/*.xml ${VERDALMONT_EFFECTS_DIR}/*.lua)

target_include_directories(renderer PRIVATE ${VERDALMONT_EFFECTS_DIR})
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/Renderer.rc APPEND PROPERTY OBJECT_DEPENDS
    ${VERDALMONT_EFFECTS_DIR}/Effects.rc ${_effect_sources})

verdalmont_test(effect_content_tests
    SOURCES
        ${VERDALMONT_EFFECTS_DIR}/tests/ContentSupport.cpp
        ${VERDALMONT_EFFECTS_DIR}/tests/DescriptionTable.cpp
        ${VERDALMONT_EFFECTS_DIR}/tests/PassApplier.cpp
        ${VERDALMONT_EFFECTS_DIR}/tests/EffectContentTests.cpp
        ${VERDALMONT_EFFECTS_DIR}/tests/EffectLookTests.cpp
    RESOURCES ${VERDALMONT_EFFECTS_DIR}/tests/effect_content_tests.rc
    LIBS TestDevice deps::tinyxml deps::luajit d3d9 d3dx9_43)
target_include_directories(effect_content_tests PRIVATE ${VERDALMONT_EFFECTS_DIR}
    ${VERDALMONT_ROOT}/tools/scenegen/content)
set_property(SOURCE ${VERDALMONT_EFFECTS_DIR}/tests/effect_content_tests.rc APPEND PROPERTY OBJECT_DEPENDS
    ${VERDALMONT_EFFECTS_DIR}/Effects.rc ${_effect_sources} ${VERDALMONT_ROOT}/tools/scenegen/content/values.txt)

# The same descriptions through the renderer's own effect manager and Lua host.
if(TARGET Effects)
    verdalmont_test(effect_engine_tests
        SOURCES
            ${VERDALMONT_EFFECTS_DIR}/tests/ContentSupport.cpp
            ${VERDALMONT_EFFECTS_DIR}/tests/DescriptionTable.cpp
            ${VERDALMONT_EFFECTS_DIR}/tests/EngineLoadTests.cpp
        RESOURCES ${VERDALMONT_EFFECTS_DIR}/tests/effect_content_tests.rc
        LIBS Effects TestDevice deps::luajit d3d9 d3dx9_43)
    target_include_directories(effect_engine_tests PRIVATE ${VERDALMONT_EFFECTS_DIR}
        ${VERDALMONT_ROOT}/tools/scenegen/content)
endif()
