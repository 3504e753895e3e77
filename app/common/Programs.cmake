# The program icon, painted by a host tool, and the version block of both programs.
set(VERDALMONT_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${VERDALMONT_GENERATED_DIR})

verdalmont_host_tool_path(_iconmaker iconmaker)
add_custom_command(
    OUTPUT ${VERDALMONT_GENERATED_DIR}/Verdalmont.ico ${VERDALMONT_GENERATED_DIR}/Logo.jpg
    COMMAND ${_iconmaker} ${VERDALMONT_GENERATED_DIR}/Verdalmont.ico ${VERDALMONT_GENERATED_DIR}/Logo.jpg
    DEPENDS host_tools ${_iconmaker}
    COMMENT "Painting the program icon and the logo")
add_custom_target(program_icon DEPENDS ${VERDALMONT_GENERATED_DIR}/Verdalmont.ico ${VERDALMONT_GENERATED_DIR}/Logo.jpg)

# The build hash resource: the application id and the commit the build was made from,
# written anew at every build (and only changed when the commit changed).
add_custom_target(build_hash
    COMMAND ${CMAKE_COMMAND} -DROOT=${VERDALMONT_ROOT} -DOUT=${VERDALMONT_GENERATED_DIR}/BuildHash.txt
            -P ${VERDALMONT_ROOT}/app/common/WriteBuildHash.cmake
    BYPRODUCTS ${VERDALMONT_GENERATED_DIR}/BuildHash.txt
    COMMENT "Writing the build hash")

# verdalmont_program(TARGET OUTPUT_NAME SUFFIX DESCRIPTION RC SOURCES...)
# A Windows GUI program with icon 100 and the version block.
function(verdalmont_program target)
    cmake_parse_arguments(ARG "" "OUTPUT_NAME;SUFFIX;DESCRIPTION;RC" "SOURCES" ${ARGN})
    set(VERDALMONT_FILE_DESCRIPTION ${ARG_DESCRIPTION})
    set(VERDALMONT_INTERNAL_NAME ${target})
    set(VERDALMONT_ORIGINAL_FILENAME "${ARG_OUTPUT_NAME}${ARG_SUFFIX}")
    set(version_rc ${VERDALMONT_GENERATED_DIR}/${target}_version.rc)
    configure_file(${VERDALMONT_ROOT}/app/common/VersionInfo.rc.in ${version_rc} @ONLY)

    add_executable(${target} WIN32 ${ARG_SOURCES} ${ARG_RC} ${version_rc})
    verdalmont_target(${target})
    verdalmont_static_runtime(${target})
    target_include_directories(${target} PRIVATE ${VERDALMONT_GENERATED_DIR})
    set_source_files_properties(${ARG_RC} PROPERTIES OBJECT_DEPENDS ${VERDALMONT_GENERATED_DIR}/Verdalmont.ico)
    add_dependencies(${target} program_icon)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME "${ARG_OUTPUT_NAME}" SUFFIX "${ARG_SUFFIX}")
endfunction()
