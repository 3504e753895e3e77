# Third-party libraries, cross-built for Windows by scripts/setup.sh into a cache
# outside the clone; the configure step gets its prefix as VERDALMONT_DEPS_PREFIX.
set(VERDALMONT_DEPS_PREFIX "" CACHE PATH "Prefix of the cross-built dependencies (printed by scripts/setup.sh)")
if(NOT VERDALMONT_DEPS_PREFIX OR NOT EXISTS ${VERDALMONT_DEPS_PREFIX}/lib)
    message(FATAL_ERROR "VERDALMONT_DEPS_PREFIX is not set or has no lib folder: run scripts/setup.sh")
endif()
set(_deps ${VERDALMONT_DEPS_PREFIX})

# verdalmont_import(TARGET lib-file... [INCLUDE dir] [LINK other-targets])
function(verdalmont_import target)
    cmake_parse_arguments(ARG "" "" "LIBS;INCLUDE;LINK;DEFINES" ${ARGN})
    add_library(${target} INTERFACE IMPORTED GLOBAL)
    set(files)
    foreach(lib ${ARG_LIBS})
        if(NOT EXISTS ${_deps}/lib/${lib})
            message(FATAL_ERROR "Missing ${_deps}/lib/${lib}: run scripts/setup.sh")
        endif()
        list(APPEND files ${_deps}/lib/${lib})
    endforeach()
    if(NOT ARG_INCLUDE)
        set(ARG_INCLUDE ${_deps}/include)
    endif()
    set_target_properties(${target} PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${ARG_INCLUDE}"
        INTERFACE_LINK_LIBRARIES "${files};${ARG_LINK}"
        INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINES}")
endfunction()

# Header-only libraries from the host's Debian packages, reached through a folder
# that holds only their own directories (never /usr/include on a Windows line).
verdalmont_import(deps::boost INCLUDE ${_deps}/hostinc)
verdalmont_import(deps::json INCLUDE ${_deps}/hostinc)

verdalmont_import(deps::gtest LIBS libgtest.a libgmock.a)
verdalmont_import(deps::gtest_main LIBS libgtest_main.a LINK deps::gtest)
