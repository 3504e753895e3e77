# Configures the declaration fixture once a case: a test that starts the renderer or
# uses the sound without declaring it fails the configuring with its name, a declared
# one configures.   cmake -DVERDALMONT_CMAKE=... -DFIXTURE=... -DWORK=... -P DeclarationCheck.cmake
set(cases
    "helper|fail|case_tests starts the renderer"
    "helper-declared|pass|"
    "helper-declared-apart|pass|"
    "helper-through-library|fail|case_tests starts the renderer"
    "built-after-renderer|fail|case_tests starts the renderer"
    "sound-library|fail|case_tests plays or records sound"
    "sound-library-declared|pass|"
    "sound-classes|fail|case_tests plays or records sound"
    "sound-renderer-declared|pass|"
    "plain|pass|"
    "script|fail|case_script plays or records sound"
    "script-declared|pass|")
set(failures 0)
foreach(entry ${cases})
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 case)
    list(GET fields 1 expected)
    list(LENGTH fields count)
    set(message "")
    if(count GREATER 2)
        list(GET fields 2 message)
    endif()
    file(REMOVE_RECURSE ${WORK}/${case})
    execute_process(
        COMMAND ${CMAKE_COMMAND} -S ${FIXTURE} -B ${WORK}/${case} -DCASE=${case}
                -DVERDALMONT_CMAKE=${VERDALMONT_CMAKE}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    set(outcome pass)
    if(NOT result EQUAL 0)
        set(outcome fail)
    endif()
    if(NOT outcome STREQUAL expected)
        message("FAIL: ${case}: configuring should ${expected}, it did ${outcome}:\n${output}")
        math(EXPR failures "${failures} + 1")
    elseif(message AND NOT output MATCHES "${message}")
        message("FAIL: ${case}: the error does not say \"${message}\":\n${output}")
        math(EXPR failures "${failures} + 1")
    else()
        message("ok: ${case}: configuring did ${outcome}")
    endif()
endforeach()
if(failures)
    message(FATAL_ERROR "${failures} case(s) failed")
endif()
