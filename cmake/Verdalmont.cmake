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
    if(CMAKE_CURRENT_SOURCE_DIR MATCHES "/tests(/|$)")
        verdalmont_test_code(${target})
    endif()
endfunction()

# Test code is built to compile quickly, not for a debugger: without debug information
# and with light optimisation it takes about half the time, which a cold build on two
# cores feels most. What the tests test, the libraries, keeps the product's flags.
function(verdalmont_test_code target)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX,C>:-O1 -g0>)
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

# The tests that use a Wine session's virtual screen, its sound server with the null
# sink, or start the renderer (whose second start ends the first, and which shows its
# window and plays into the sink) each take one session of a pool for their run: its
# own display, sink, prefix and wineserver (scripts/wine-run.sh starts them). ctest
# hands the sessions out as resources "session" of the resource file below; the other
# tests share the session of the whole run. What a test uses it declares here, once;
# the declarations are checked against what the programs do when the build is
# configured (verdalmont_check_test_declarations below), so a test cannot forget one.

# As many sessions as half the cores this configuring may use (its affinity; see
# scripts/pool-size.sh), at least one; VERDALMONT_SESSIONS chooses another count.
# test.sh writes the file again from the cores of each run, so that a run under
# another taskset than the configuring sizes its pool to what it has.
set(_verdalmont_pool_size ${VERDALMONT_ROOT}/scripts/pool-size.sh)
if(NOT VERDALMONT_SESSIONS)
    execute_process(COMMAND ${_verdalmont_pool_size} sessions OUTPUT_VARIABLE VERDALMONT_SESSIONS
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND ${_verdalmont_pool_size} spec ${CMAKE_BINARY_DIR}/sessions.json ${VERDALMONT_SESSIONS}
                COMMAND_ERROR_IS_FATAL ANY)
# ctest reads it without being told (ctest --resource-spec-file names another).
set(CTEST_RESOURCE_SPEC_FILE ${CMAKE_BINARY_DIR}/sessions.json)

# A test made with add_test (or one entry of a program) takes a session of its own.
function(_verdalmont_take_session test)
    if(TEST ${test})
        set_property(TEST ${test} PROPERTY RESOURCE_GROUPS session:1)
    endif()
endfunction()

# Its windows and screenshots need a screen that no other test's window lies on.
function(verdalmont_uses_display test)
    _verdalmont_take_session(${test})
    set_property(GLOBAL APPEND PROPERTY VERDALMONT_USES_DISPLAY ${test})
endfunction()

# It plays into the sound server's null sink or records its monitor: what a sound
# test measures must be its own sound alone.
function(verdalmont_uses_sound test)
    _verdalmont_take_session(${test})
    set_property(GLOBAL APPEND PROPERTY VERDALMONT_USES_SOUND ${test})
endfunction()

# It starts the real renderer, which shows its window on the screen, plays the shore's
# sounds into the sink and ends any other renderer run of its session. A program made
# with verdalmont_test runs each of its cases as an entry of its own, with a time
# limit of its own (verdalmont_case_limits).
function(verdalmont_starts_renderer test)
    verdalmont_uses_display(${test})
    verdalmont_uses_sound(${test})
    set_property(GLOBAL APPEND PROPERTY VERDALMONT_STARTS_RENDERER ${test})
endfunction()

# verdalmont_case_limits(PROGRAM [DEFAULT SECONDS] CASE SECONDS [CASE SECONDS ...]): the
# time limits of a renderer-starting program's entries, CASE as "Suite.Case" (or
# "Suite" for a suite that runs as one entry, see WHOLE_SUITES), each set from the
# entry's time measured on a loaded machine (scripts/busy.sh -n 24, three busy
# processes a core): three times that, at least two minutes. An entry not listed has
# the DEFAULT, else the program's TIMEOUT; a listed case that the program does not have
# fails the configuring.
function(verdalmont_case_limits program)
    set_property(GLOBAL APPEND PROPERTY VERDALMONT_CASE_LIMITS_${program} ${ARGN})
endfunction()

# verdalmont_entry_limit(TEST SECONDS): the entry's time limit, which its test is told
# too (VERDALMONT_ENTRY_LIMIT, in seconds), so that a wait inside the test follows the
# entry's limit instead of a number of its own (tests/support/EntryLimit.h). Every
# entry of a verdalmont_test program gets it; a test made with add_test calls it.
function(verdalmont_entry_limit test seconds)
    set_tests_properties(${test} PROPERTIES TIMEOUT ${seconds} ENVIRONMENT VERDALMONT_ENTRY_LIMIT=${seconds})
endfunction()

# verdalmont_test(NAME SOURCES... [LIBS ...] [RESOURCES file.rc ...] [TIMEOUT s]
#                 [USES_DISPLAY] [USES_SOUND] [STARTS_RENDERER] [WHOLE_SUITES suite ...])
# One executable per subsystem: each Wine process start costs about a second. Its
# ctest entries are made once the folder's CMakeLists.txt is read, when what it uses
# is known: one for the program, or one per case for a program that starts the
# renderer (one per suite for the WHOLE_SUITES, whose cases share one run in order).
function(verdalmont_test name)
    cmake_parse_arguments(ARG "USES_DISPLAY;USES_SOUND;STARTS_RENDERER" "TIMEOUT"
                          "SOURCES;LIBS;RESOURCES;WHOLE_SUITES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS} ${ARG_RESOURCES})
    verdalmont_target(${name})
    verdalmont_test_code(${name})
    verdalmont_static_runtime(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} TestMain)
    set_property(GLOBAL APPEND PROPERTY VERDALMONT_TEST_PROGRAMS ${name})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set_property(TARGET ${name} PROPERTY VERDALMONT_TIMEOUT ${ARG_TIMEOUT})
    set_property(TARGET ${name} PROPERTY VERDALMONT_WHOLE_SUITES ${ARG_WHOLE_SUITES})
    if(ARG_USES_DISPLAY)
        verdalmont_uses_display(${name})
    endif()
    if(ARG_USES_SOUND)
        verdalmont_uses_sound(${name})
    endif()
    if(ARG_STARTS_RENDERER)
        verdalmont_starts_renderer(${name})
    endif()
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _verdalmont_add_program_tests [[${name}]])")
endfunction()

# The ctest entries of the program `name` (see verdalmont_test).
function(_verdalmont_add_program_tests name)
    get_target_property(timeout ${name} VERDALMONT_TIMEOUT)
    get_property(display GLOBAL PROPERTY VERDALMONT_USES_DISPLAY)
    get_property(sound GLOBAL PROPERTY VERDALMONT_USES_SOUND)
    get_property(renderer GLOBAL PROPERTY VERDALMONT_STARTS_RENDERER)
    get_property(limits GLOBAL PROPERTY VERDALMONT_CASE_LIMITS_${name})
    set(workdir ${CMAKE_BINARY_DIR}/testrun/${name})
    file(MAKE_DIRECTORY ${workdir})
    if(NOT name IN_LIST renderer)
        if(limits)
            message(FATAL_ERROR "verdalmont_case_limits(${name} ...): ${name} does not start the renderer, "
                                "its cases run as one entry")
        endif()
        add_test(NAME ${name} COMMAND ${name} --gtest_color=no WORKING_DIRECTORY ${workdir})
        verdalmont_entry_limit(${name} ${timeout})
        if(name IN_LIST display OR name IN_LIST sound)
            _verdalmont_take_session(${name})
        endif()
        return()
    endif()

    _verdalmont_program_cases(${name} entries)
    set(names)
    set(filters)
    foreach(entry ${entries})
        string(REGEX REPLACE "=.*$" "" case "${entry}")
        string(REGEX REPLACE "^[^=]*=" "" filter "${entry}")
        list(APPEND names ${case})
        list(APPEND filters "${filter}")
        file(MAKE_DIRECTORY ${workdir}/${case})
        add_test(NAME ${name}.${case} COMMAND ${name} --gtest_color=no --gtest_filter=${filter}
                 WORKING_DIRECTORY ${workdir}/${case})
        set_tests_properties(${name}.${case} PROPERTIES RESOURCE_GROUPS session:1)
        verdalmont_entry_limit(${name}.${case} ${timeout})
    endforeach()
    list(FIND limits DEFAULT at)
    if(at GREATER_EQUAL 0)
        math(EXPR after "${at} + 1")
        list(GET limits ${after} seconds)
        list(REMOVE_AT limits ${at} ${after})
        foreach(case ${names})
            verdalmont_entry_limit(${name}.${case} ${seconds})
        endforeach()
    endif()
    while(limits)
        list(POP_FRONT limits case seconds)
        if(NOT case IN_LIST names)
            message(FATAL_ERROR "verdalmont_case_limits(${name} ${case} ...): ${name} has no entry ${case}")
        endif()
        verdalmont_entry_limit(${name}.${case} ${seconds})
    endwhile()
    # Every case the program holds, each in exactly one entry: the program's own list of
    # its cases against the entries' filters, when the tests run.
    string(REPLACE ";" "\n" filters "${filters}")
    file(CONFIGURE OUTPUT ${workdir}/entries.txt CONTENT "${filters}\n")
    add_test(NAME ${name}.entries
             COMMAND ${VERDALMONT_ROOT}/scripts/wine-run.sh --host
                     ${VERDALMONT_ROOT}/tests/support/check_entries.sh ${workdir}/entries.txt ${VERDALMONT_ROOT}/scripts/wine-run.sh $<TARGET_FILE:${name}>
             WORKING_DIRECTORY ${workdir})
    verdalmont_entry_limit(${name}.entries 120)
endfunction()

# The entries of a program's cases as "NAME=FILTER": every TEST, TEST_F and TEST_P of
# its sources (a TEST_P case runs under each of its instantiations), apart from the
# disabled ones, each suite of its WHOLE_SUITES once. Configuring runs again when one
# of the sources changes, so that a new case has its entry.
function(_verdalmont_program_cases program out)
    get_target_property(sources ${program} SOURCES)
    get_target_property(folder ${program} SOURCE_DIR)
    get_property(whole TARGET ${program} PROPERTY VERDALMONT_WHOLE_SUITES)
    set(entries)
    set(wholeSeen)
    set(space "[ \t\r\n]*")
    foreach(source ${sources})
        if(NOT source MATCHES "\\.cpp$")
            continue()
        endif()
        if(NOT IS_ABSOLUTE ${source})
            set(source ${folder}/${source})
        endif()
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
        file(READ ${source} text)
        string(REPLACE ";" " " text "${text}")
        set(name "[A-Za-z0-9_]+")
        string(REGEX MATCHALL "(^|\n)${space}TEST(_F|_P)?\\(${space}${name}${space},${space}${name}${space}\\)" found
               "${text}")
        foreach(definition ${found})
            string(REGEX MATCH "TEST(_F|_P)?\\(${space}([A-Za-z0-9_]+)${space},${space}([A-Za-z0-9_]+)" parts
                   "${definition}")
            set(kind "${CMAKE_MATCH_1}")
            set(suite "${CMAKE_MATCH_2}")
            set(case "${CMAKE_MATCH_3}")
            if(suite MATCHES "^DISABLED_" OR case MATCHES "^DISABLED_")
                continue()
            endif()
            if(whole AND suite IN_LIST whole)
                if(NOT suite IN_LIST wholeSeen)
                    list(APPEND wholeSeen ${suite})
                    if(kind STREQUAL "_P")
                        list(APPEND entries "${suite}=*${suite}.*")
                    else()
                        list(APPEND entries "${suite}=${suite}.*")
                    endif()
                endif()
            elseif(kind STREQUAL "_P")
                list(APPEND entries "${suite}.${case}=*${suite}.${case}/*")
            else()
                list(APPEND entries "${suite}.${case}=${suite}.${case}")
            endif()
        endforeach()
    endforeach()
    foreach(suite ${whole})
        if(NOT suite IN_LIST wholeSeen)
            message(FATAL_ERROR "verdalmont_test(${program} ... WHOLE_SUITES ${suite}): it has no case of that "
                                "suite")
        endif()
    endforeach()
    set(${out} ${entries} PARENT_SCOPE)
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

