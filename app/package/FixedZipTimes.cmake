# Run by CPack after it packed: the archiver also stores each file's access and change
# times and its owner, which differ from one packing to the next; they are set to the
# (fixed) modification time and to 0.
find_program(_python python3 REQUIRED)
foreach(_archive IN LISTS CPACK_PACKAGE_FILES)
    execute_process(COMMAND ${_python} "${CPACK_VERDALMONT_PACKAGE_DIR}/fixed_zip_times.py" "${_archive}"
        RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "FixedZipTimes.cmake: cannot fix the times in ${_archive}")
    endif()
endforeach()
