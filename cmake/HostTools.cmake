# The asset generators under tools/ run on the build machine: they are built with
# the host compiler as a separate project and run by the cross build's rules.
include(ExternalProject)

set(VERDALMONT_HOST_TOOLS_DIR ${CMAKE_BINARY_DIR}/host-tools)
set(VERDALMONT_HOST_BIN ${VERDALMONT_HOST_TOOLS_DIR}/bin)

ExternalProject_Add(host_tools
    SOURCE_DIR ${VERDALMONT_ROOT}/tools
    BINARY_DIR ${VERDALMONT_HOST_TOOLS_DIR}
    CMAKE_ARGS
        -DCMAKE_BUILD_TYPE=Release
        -DCMAKE_C_COMPILER=gcc
        -DCMAKE_CXX_COMPILER=g++
        -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${VERDALMONT_HOST_BIN}
        -DVERDALMONT_ROOT=${VERDALMONT_ROOT}
    INSTALL_COMMAND ""
    BUILD_ALWAYS TRUE
    USES_TERMINAL_BUILD TRUE)

# verdalmont_host_tool_path(VAR tool): the path of a built host tool.
function(verdalmont_host_tool_path var tool)
    set(${var} ${VERDALMONT_HOST_BIN}/${tool} PARENT_SCOPE)
endfunction()
