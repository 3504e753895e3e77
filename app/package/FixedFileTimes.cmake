# Run by CPack after it staged the files and before it packs them: every staged file and
# folder gets the time of the commit the release is built from (a fixed time outside a
# checkout), so that two packings of the same build give the same bytes.
if(NOT CPACK_TEMPORARY_DIRECTORY)
    message(FATAL_ERROR "FixedFileTimes.cmake: no staging folder")
endif()
execute_process(COMMAND git -C "${CPACK_VERDALMONT_ROOT}" log -1 --format=%ct
    OUTPUT_VARIABLE _time OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc ERROR_QUIET)
if(NOT _rc EQUAL 0 OR NOT _time MATCHES "^[0-9]+$")
    set(_time 1735689600) # 2025-01-01 00:00 UTC
endif()
file(GLOB_RECURSE _staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(_path IN LISTS _staged ITEMS "${CPACK_TEMPORARY_DIRECTORY}")
    execute_process(COMMAND touch -h -d "@${_time}" "${_path}" RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "FixedFileTimes.cmake: cannot set the time of ${_path}")
    endif()
endforeach()
