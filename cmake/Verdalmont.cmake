# Build rules shared by every target of the project.

set(VERDALMONT_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
get_filename_component(VERDALMONT_ROOT ${VERDALMONT_ROOT} ABSOLUTE)

# Every Windows program runs under Wine through the harness; ctest prepends it.
set(CMAKE_CROSSCOMPILING_EMULATOR ${VERDALMONT_ROOT}/scripts/wine-run.sh)

# Our own code: warnings on, Windows 7 API level, ANSI Windows calls.
function(verdalmont_target target)
    target_compile_options(${target} PRIVATE
        $<$<COMPILE_LANGUAGE:CXX,C>:-Wall -Wextra>)
    target_compile_definitions(${target} PRIVATE
        _WIN32_WINNT=0x0601 WINVER=0x0601 NOMINMAX WIN32_LEAN_AND_MEAN _CRT_SECURE_NO_WARNINGS)
    target_include_directories(${target} PUBLIC ${VERDALMONT_ROOT}/include)
endfunction()

# Programs need no mingw DLLs: libgcc, libstdc++ and winpthread are linked in.
function(verdalmont_static_runtime target)
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
endfunction()

# verdalmont_library(NAME SOURCES... [LIBS ...])
function(verdalmont_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
    verdalmont_target(${name})
    if(ARG_LIBS)
        target_link_libraries(${name} PUBLIC ${ARG_LIBS})
    endif()
endfunction()

# The test programs share one Wine session: one virtual screen, one sound server with
# its null sink, one renderer at a time (a second start of the renderer ends the first).
# What a test uses of them it declares here, once, and takes its turn with the tests
# that use the same: each declaration is a resource lock of ctest. The declarations
# are checked against what the programs do when the build is configured
# (verdalmont_check_test_declarations below), so a test cannot forget one.

# Its windows and screenshots share the one virtual screen: a screenshot reads what
# is on the screen, and another test's window on top of it would be in the picture.
function(verdalmont_uses_display test)
    set_property(TEST ${test} APPEND PROPERTY RESOURCE_LOCK display)
    set_property(GLOBAL APPEND PROPERTY VERDALMONT_USES_DISPLAY ${test})
endfunction()

# It plays into the sound server's null sink or records its monitor: what a sound
# test measures must be its own sound alone.
function(verdalmont_uses_sound test)
    set_property(TEST ${test} APPEND PROPERTY RESOURCE_LOCK sound)
    set_property(GLOBAL APPEND PROPERTY VERDALMONT_USES_SOUND ${test})
endfunction()

# It starts the real renderer, which shows its window on the screen, plays the shore's
# sounds into the sink and ends any other renderer run of its kind.
function(verdalmont_starts_renderer test)
    verdalmont_uses_display(${test})
    verdalmont_uses_sound(${test})
    set_property(TEST ${test} APPEND PROPERTY RESOURCE_LOCK renderer)
    set_property(GLOBAL APPEND PROPERTY VERDALMONT_STARTS_RENDERER ${test})
endfunction()

# verdalmont_test(NAME SOURCES... [LIBS ...] [RESOURCES file.rc ...] [TIMEOUT s]
#                 [USES_DISPLAY] [USES_SOUND] [STARTS_RENDERER])
# One executable per subsystem: each Wine process start costs about a second.
function(verdalmont_test name)
    cmake_parse_arguments(ARG "USES_DISPLAY;USES_SOUND;STARTS_RENDERER" "TIMEOUT" "SOURCES;LIBS;RESOURCES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS} ${ARG_RESOURCES})
    verdalmont_target(${name})
    verdalmont_static_runtime(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} TestMain)
    set(workdir ${CMAKE_BINARY_DIR}/testrun/${name})
    file(MAKE_DIRECTORY ${workdir})
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no WORKING_DIRECTORY ${workdir})
    set_property(GLOBAL APPEND PROPERTY VERDALMONT_TEST_PROGRAMS ${name})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    if(ARG_USES_DISPLAY)
        verdalmont_uses_display(${name})
    endif()
    if(ARG_USES_SOUND)
        verdalmont_uses_sound(${name})
    endif()
    if(ARG_STARTS_RENDERER)
        verdalmont_starts_renderer(${name})
    endif()
endfunction()

# What a program of the build does with the session, found from how it is built: it
# starts the renderer when it is the renderer, links the renderer-process helper or is
# built after the renderer to run it; it uses the sound when it links the sound
# library, DirectSound or the sink recorder, or its sources use the sound classes or
# record the sink.
function(_verdalmont_program_uses program out)
    set(uses)
    if(program STREQUAL "renderer")
        list(APPEND uses renderer)
    endif()
    get_target_property(links ${program} LINK_LIBRARIES)
    get_target_property(depends ${program} MANUALLY_ADDED_DEPENDENCIES)
    if("renderer" IN_LIST depends)
        list(APPEND uses renderer)
    endif()
    # The helper may come through another library of ours.
    set(seen)
    set(pending ${links})
    while(pending)
        list(POP_FRONT pending link)
        if(link IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${link})
        if(link STREQUAL "RendererProcess")
            list(APPEND uses renderer)
        elseif(link STREQUAL "SinkRecording")
            list(APPEND uses sound)
        endif()
        if(TARGET ${link})
            get_target_property(type ${link} TYPE)
            if(NOT type STREQUAL "INTERFACE_LIBRARY")
                get_target_property(more ${link} LINK_LIBRARIES)
                if(more)
                    list(APPEND pending ${more})
                endif()
            endif()
        endif()
    endwhile()
    if("Sound" IN_LIST links OR "dsound" IN_LIST links)
        list(APPEND uses sound)
    endif()
    get_target_property(sources ${program} SOURCES)
    get_target_property(folder ${program} SOURCE_DIR)
    set(files)
    foreach(source ${sources})
        if(NOT IS_ABSOLUTE ${source})
            set(source ${folder}/${source})
        endif()
        if(source MATCHES "\\.(cpp|h|c)$")
            list(APPEND files ${source})
        endif()
    endforeach()
    _verdalmont_uses_with_sound("${uses}" "${files}" "Engine/Sound/|SinkRecording|nullsink|DirectSoundCreate" uses)
    set(${out} ${uses} PARENT_SCOPE)
endfunction()

# `uses` without repeats, with "sound" added when one of `files` mentions `pattern`.
function(_verdalmont_uses_with_sound uses files pattern out)
    _verdalmont_files_mention("${files}" "${pattern}" found)
    if(found)
        list(APPEND uses sound)
    endif()
    if(uses)
        list(REMOVE_DUPLICATES uses)
    endif()
    set(${out} ${uses} PARENT_SCOPE)
endfunction()

# Whether one of the existing `files` holds text matching `pattern`.
function(_verdalmont_files_mention files pattern out)
    set(${out} FALSE PARENT_SCOPE)
    foreach(file ${files})
        if(EXISTS ${file})
            file(READ ${file} text)
            if(text MATCHES "${pattern}")
                set(${out} TRUE PARENT_SCOPE)
                return()
            endif()
        endif()
    endforeach()
endfunction()

# What a test added with add_test runs, from its add_test(NAME ...) call: the
# programs of the build it names ($<TARGET_FILE:...>) and the scripts it names, which
# use the sound when they play into or record the sink.
function(_verdalmont_raw_test_uses body folder out)
    set(uses)
    string(REGEX MATCHALL "\\$<TARGET_FILE:[A-Za-z0-9_.-]+>" programs "${body}")
    foreach(program ${programs})
        string(REGEX REPLACE "^\\$<TARGET_FILE:(.*)>$" "\\1" program "${program}")
        if(TARGET ${program})
            _verdalmont_program_uses(${program} more)
            list(APPEND uses ${more})
        endif()
    endforeach()
    string(REPLACE "\${CMAKE_CURRENT_SOURCE_DIR}" "${folder}" body "${body}")
    string(REPLACE "\${CMAKE_CURRENT_LIST_DIR}" "${folder}" body "${body}")
    string(REGEX MATCHALL "[^ \t\r\n\"]+\\.sh" scripts "${body}")
    list(FILTER scripts EXCLUDE REGEX "wine-run\\.sh$")
    _verdalmont_uses_with_sound("${uses}" "${scripts}" "parec|pacat|paplay|nullsink" uses)
    set(${out} ${uses} PARENT_SCOPE)
endfunction()

# Configuring fails for a test that starts the renderer or uses the sound without
# declaring it (verdalmont_starts_renderer, verdalmont_uses_sound, or the options of
# verdalmont_test): it would run beside tests that its renderer or its sound disturbs.
# Looks at every test program made by verdalmont_test and every add_test(NAME ...)
# in the CMake files of the source tree.
function(verdalmont_check_test_declarations)
    get_property(renderer_tests GLOBAL PROPERTY VERDALMONT_STARTS_RENDERER)
    get_property(sound_tests GLOBAL PROPERTY VERDALMONT_USES_SOUND)
    set(found)
    get_property(programs GLOBAL PROPERTY VERDALMONT_TEST_PROGRAMS)
    foreach(test ${programs})
        _verdalmont_program_uses(${test} uses)
        string(REPLACE ";" "," uses "${uses}")
        list(APPEND found "${test}=${uses}")
    endforeach()
    file(GLOB_RECURSE lists ${CMAKE_SOURCE_DIR}/CMakeLists.txt ${CMAKE_SOURCE_DIR}/*.cmake)
    foreach(list_file ${lists})
        file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${list_file})
        if(relative MATCHES "^(build|cmake)[^/]*/" OR relative MATCHES "/fixtures?/")
            continue()
        endif()
        file(READ ${list_file} text)
        # One call a list entry: semicolons inside would split it.
        string(REPLACE ";" " " text "${text}")
        string(REGEX MATCHALL "add_test\\([ \t\r\n]*NAME[ \t\r\n]+[^)]*\\)" calls "${text}")
        get_filename_component(folder ${list_file} DIRECTORY)
        foreach(call ${calls})
            string(REGEX REPLACE "^add_test\\([ \t\r\n]*NAME[ \t\r\n]+([^ \t\r\n)]+).*$" "\\1" test "${call}")
            _verdalmont_raw_test_uses("${call}" ${folder} uses)
            string(REPLACE ";" "," uses "${uses}")
            list(APPEND found "${test}=${uses}")
        endforeach()
    endforeach()
    set(errors)
    foreach(entry ${found})
        string(REGEX REPLACE "=.*$" "" test "${entry}")
        string(REGEX REPLACE "^[^=]*=" "" uses "${entry}")
        string(REPLACE "," ";" uses "${uses}")
        if("renderer" IN_LIST uses AND NOT test IN_LIST renderer_tests)
            string(APPEND errors "\n  ${test} starts the renderer: verdalmont_test(... STARTS_RENDERER) or verdalmont_starts_renderer(${test})")
        elseif("sound" IN_LIST uses AND NOT test IN_LIST sound_tests)
            string(APPEND errors "\n  ${test} plays or records sound: verdalmont_test(... USES_SOUND) or verdalmont_uses_sound(${test})")
        endif()
    endforeach()
    if(errors)
        message(FATAL_ERROR "Tests that do not declare what they use of the shared Wine session:${errors}")
    endif()
endfunction()

# verdalmont_check_layers(LIBRARY...): the engine's libraries from the bottom layer up.
# Each may link only libraries listed before it, so the static libraries form no cycle
# and a folder never reaches into a layer above its own; configuring fails otherwise.
function(verdalmont_check_layers)
    set(below)
    foreach(library ${ARGN})
        if(NOT TARGET ${library})
            continue()
        endif()
        get_target_property(links ${library} LINK_LIBRARIES)
        foreach(link ${links})
            if(link IN_LIST ARGN AND NOT link IN_LIST below)
                message(FATAL_ERROR "${library} links ${link}, which is not in a layer below it")
            endif()
        endforeach()
        list(APPEND below ${library})
    endforeach()
endfunction()
