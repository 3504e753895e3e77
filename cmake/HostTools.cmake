# The asset generators under tools/ run on the build machine: they are built with
# the host compiler as a separate project and run by the cross build's rules.
include(ExternalProject)

set(VERDALMONT_HOST_TOOLS_DIR ${CMAKE_BINARY_DIR}/host-tools)
set(VERDALMONT_HOST_BIN ${VERDALMONT_HOST_TOOLS_DIR}/bin)

# Every executable the tools project declares is a byproduct, so that the rules
# that run a tool see it change and run again.
set(_tool_byproducts)
file(GLOB_RECURSE _tool_lists CONFIGURE_DEPENDS ${VERDALMONT_ROOT}/tools/*/CMakeLists.txt)
foreach(_list ${_tool_lists})
    file(STRINGS ${_list} _lines REGEX "add_executable\\(")
    foreach(_line ${_lines})
        if(_line MATCHES "add_executable\\(([A-Za-z0-9_]+)")
            list(APPEND _tool_byproducts ${VERDALMONT_HOST_BIN}/${CMAKE_MATCH_1})
        endif()
    endforeach()
endforeach()

ExternalProject_Add(host_tools
    SOURCE_DIR ${VERDALMONT_ROOT}/tools
    BINARY_DIR ${VERDALMONT_HOST_TOOLS_DIR}
    CMAKE_ARGS
        -DCMAKE_BUILD_TYPE=Release
        -DCMAKE_C_COMPILER=gcc
        -DCMAKE_CXX_COMPILER=g++
        -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${VERDALMONT_HOST_BIN}
        -DVERDALMONT_ROOT=${VERDALMONT_ROOT}
        -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER}
        -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${_tool_byproducts}
    BUILD_ALWAYS TRUE
    USES_TERMINAL_BUILD TRUE)

# verdalmont_host_tool_path(VAR tool): the path of a built host tool.
function(verdalmont_host_tool_path var tool)
    set(${var} ${VERDALMONT_HOST_BIN}/${tool} PARENT_SCOPE)
endfunction()
