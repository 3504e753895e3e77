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

# Tests whose windows and screenshots share the one virtual screen take turns:
# a screenshot reads what is on the screen, and another test's window on top
# of it would be in the picture.
function(verdalmont_uses_display test)
    set_property(TEST ${test} APPEND PROPERTY RESOURCE_LOCK display)
endfunction()

# Tests that start the renderer take turns with the tests that record the sound
# server's null sink: the renderer plays the shore's sounds into the same sink, and
# what a sound test measures must be its own sound alone.
function(verdalmont_starts_renderer test)
    set_property(TEST ${test} APPEND PROPERTY RESOURCE_LOCK sound)
endfunction()

# verdalmont_test(NAME SOURCES... [LIBS ...] [RESOURCES file.rc ...] [TIMEOUT s] [USES_DISPLAY])
# One executable per subsystem: each Wine process start costs about a second.
function(verdalmont_test name)
    cmake_parse_arguments(ARG "USES_DISPLAY" "TIMEOUT" "SOURCES;LIBS;RESOURCES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS} ${ARG_RESOURCES})
    verdalmont_target(${name})
    verdalmont_static_runtime(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} TestMain)
    set(workdir ${CMAKE_BINARY_DIR}/testrun/${name})
    file(MAKE_DIRECTORY ${workdir})
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no WORKING_DIRECTORY ${workdir})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    if(ARG_USES_DISPLAY)
        verdalmont_uses_display(${name})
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
