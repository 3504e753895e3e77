# The authored sounds: the sound generator (a host tool) writes them into the build
# tree; the renderer and the sound tests embed them by name (Sounds.rc).
# Cache entries, so that the programs in other folders see them.
set(VERDALMONT_SOUND_DIR ${CMAKE_BINARY_DIR}/sounds CACHE INTERNAL "")
set(VERDALMONT_SOUND_RC ${CMAKE_CURRENT_LIST_DIR}/Sounds.rc CACHE INTERNAL "")
set(VERDALMONT_SOUND_FILES
    ${VERDALMONT_SOUND_DIR}/ambient.ogg
    ${VERDALMONT_SOUND_DIR}/wavesound01.ogg
    ${VERDALMONT_SOUND_DIR}/wavesound02.ogg
    ${VERDALMONT_SOUND_DIR}/wavesound03.ogg
    ${VERDALMONT_SOUND_DIR}/wavesound04.ogg
    ${VERDALMONT_SOUND_DIR}/wavesound05.ogg
    ${VERDALMONT_SOUND_DIR}/verdalmont.ogg
    ${VERDALMONT_SOUND_DIR}/tone440.ogg
    ${VERDALMONT_SOUND_DIR}/tone330.ogg
    ${VERDALMONT_SOUND_DIR}/tone660.wav
    CACHE INTERNAL "")
verdalmont_host_tool_path(_soundgen soundgen)
add_custom_command(
    OUTPUT ${VERDALMONT_SOUND_FILES}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VERDALMONT_SOUND_DIR}
    COMMAND ${_soundgen} ${VERDALMONT_SOUND_DIR}
    DEPENDS host_tools ${_soundgen}
    COMMENT "Authoring the sounds and the music")
add_custom_target(sound_content DEPENDS ${VERDALMONT_SOUND_FILES})

# verdalmont_embed_sounds(TARGET RC_FILE): the target's resource script includes Sounds.rc.
function(verdalmont_embed_sounds target rcfile)
    target_include_directories(${target} PRIVATE ${VERDALMONT_SOUND_DIR} ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
    set_property(SOURCE ${rcfile} APPEND PROPERTY OBJECT_DEPENDS ${VERDALMONT_SOUND_FILES} ${VERDALMONT_SOUND_RC})
    add_dependencies(${target} sound_content)
endfunction()
