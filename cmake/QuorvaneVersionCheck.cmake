# The version macros are written out in include/quorvane.h rather than
# generated from a template: the header stays the one complete file that a
# host which copies it, or reads it through a foreign-function generator,
# needs, in the source tree as well as installed. The price is keeping two
# copies of the number in step, which this check enforces on every
# configure: it fails when the macros, or QUORVANE_VERSION_STRING that the
# Python package takes its version from, differ from project(VERSION).

set(quorvane_header "${PROJECT_SOURCE_DIR}/include/quorvane.h")
# Editing the header re-runs the check.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${quorvane_header}")

file(STRINGS "${quorvane_header}" quorvane_version_lines
    REGEX "^#define QUORVANE_VERSION_(MAJOR|MINOR|PATCH) ")
foreach(part IN ITEMS MAJOR MINOR PATCH)
    set(quorvane_header_${part} "")
    foreach(line IN LISTS quorvane_version_lines)
        if(line MATCHES "^#define QUORVANE_VERSION_${part} +([0-9]+)[ \t]*$")
            if(NOT quorvane_header_${part} STREQUAL "")
                message(FATAL_ERROR "${quorvane_header} defines QUORVANE_VERSION_${part} twice")
            endif()
            set(quorvane_header_${part} "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    if(quorvane_header_${part} STREQUAL "")
        message(FATAL_ERROR "${quorvane_header} lacks a plain '#define QUORVANE_VERSION_${part} <number>'")
    endif()
endforeach()

set(quorvane_header_version
    "${quorvane_header_MAJOR}.${quorvane_header_MINOR}.${quorvane_header_PATCH}")
if(NOT quorvane_header_version VERSION_EQUAL PROJECT_VERSION)
    message(FATAL_ERROR
        "include/quorvane.h declares version ${quorvane_header_version} "
        "but project() says ${PROJECT_VERSION}: change both together")
endif()
file(STRINGS "${quorvane_header}" quorvane_version_lines
    REGEX "^#define QUORVANE_VERSION_STRING ")
if(NOT quorvane_version_lines MATCHES "^#define QUORVANE_VERSION_STRING +\"([0-9]+\\.[0-9]+\\.[0-9]+)\"[ \t]*$"
   OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR
        "include/quorvane.h needs exactly one '#define QUORVANE_VERSION_STRING \"${PROJECT_VERSION}\"' "
        "beside its version macros, as project() says")
endif()
unset(quorvane_header)
unset(quorvane_header_version)
unset(quorvane_version_lines)
foreach(part IN ITEMS MAJOR MINOR PATCH)
    unset(quorvane_header_${part})
endforeach()
