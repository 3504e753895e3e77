# The shore scene's content: the scene generator (a host tool) writes the scene
# file, the environment cube, the object lists and the tuning values into the
# build tree and checks the scene file; the renderer's resource script embeds them.
set(VERDALMONT_CONTENT_DIR ${CMAKE_BINARY_DIR}/content)
set(_content_src ${VERDALMONT_ROOT}/tools/scenegen/content)

if(NOT EXISTS ${VERDALMONT_ROOT}/src/SceneFile/Scene.proto)
    message(STATUS "No Scene.proto yet: the shore scene content is not generated")
    return()
endif()

verdalmont_host_tool_path(_scenegen scenegen)
set(_content_texts values.txt UnderwaterObjects.txt AbovewaterObjects.txt Leaves.txt)
set(_content_outputs
    ${VERDALMONT_CONTENT_DIR}/verdalmont.SSS
    ${VERDALMONT_CONTENT_DIR}/Environment.dds
    ${VERDALMONT_CONTENT_DIR}/contact_sheet.png
    ${VERDALMONT_CONTENT_DIR}/plan.png)
set(_content_inputs)
foreach(_text ${_content_texts})
    list(APPEND _content_outputs ${VERDALMONT_CONTENT_DIR}/${_text})
    list(APPEND _content_inputs ${_content_src}/${_text})
endforeach()

add_custom_command(
    OUTPUT ${_content_outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VERDALMONT_CONTENT_DIR}
    COMMAND ${_scenegen} generate ${_content_src} ${VERDALMONT_CONTENT_DIR}
    COMMAND ${_scenegen} validate ${VERDALMONT_CONTENT_DIR}/verdalmont.SSS
    DEPENDS host_tools ${_scenegen} ${_content_inputs}
    COMMENT "Generating and checking the shore scene")
add_custom_target(scene_content DEPENDS ${_content_outputs})

# The resource script finds the content by name in this folder.
target_include_directories(renderer PRIVATE ${VERDALMONT_CONTENT_DIR})
target_compile_definitions(renderer PRIVATE VERDALMONT_SCENE_CONTENT)
set_property(SOURCE Renderer.rc APPEND PROPERTY OBJECT_DEPENDS ${_content_outputs})
add_dependencies(renderer scene_content)

# Host-side checks of the generator (no emulator: the tool runs on this machine).
add_test(NAME content_validator COMMAND ${_scenegen} check-faults ${VERDALMONT_CONTENT_DIR}/verdalmont.SSS)
add_test(NAME content_chunks COMMAND ${_scenegen} check-chunks ${VERDALMONT_CONTENT_DIR}/verdalmont.SSS)
add_test(NAME content_deterministic
    COMMAND ${CMAKE_COMMAND} -DSCENEGEN=${_scenegen} -DSOURCE=${_content_src}
            -DEXPECTED=${VERDALMONT_CONTENT_DIR} -DWORK=${CMAKE_BINARY_DIR}/testrun/content_deterministic
            -P ${CMAKE_CURRENT_LIST_DIR}/ContentDeterminism.cmake)
# Limits as for every entry: three times its time measured in the whole suite under
# scripts/busy.sh -n 24 (the fault checks 10 s, the chunk checks 6 s, the generator's
# second run 205 s), and at least two minutes.
set_tests_properties(content_validator content_chunks PROPERTIES TIMEOUT 200)
set_tests_properties(content_deterministic PROPERTIES TIMEOUT 620)

# The shipped values file read by the program's own loader (under Wine).
if(TARGET Tuning)
    verdalmont_test(content_tests
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/ContentValuesTests.cpp
        RESOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/content_tests.rc
        LIBS Tuning Storage Utils)
    target_include_directories(content_tests PRIVATE ${VERDALMONT_CONTENT_DIR})
    set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/tests/content_tests.rc APPEND PROPERTY OBJECT_DEPENDS
        ${VERDALMONT_CONTENT_DIR}/values.txt)
    add_dependencies(content_tests scene_content)
endif()
