# Checks that a shared library defines exactly the dynamic symbols in a list.
#
#   cmake -DLIBRARY=<shared library> -DEXPECTED=<list file> [-DNM=<nm>]
#         -P check_exported_symbols.cmake
#
# The list holds one symbol name per line; blank lines and lines starting
# with '#' are ignored. Symbol versions (name@VERSION) are stripped. Every
# defined dynamic symbol counts: the toolchains in use (GCC with and
# without the sanitizers) add none of their own, so nothing is exempted.

if(NOT DEFINED LIBRARY OR NOT DEFINED EXPECTED)
    message(FATAL_ERROR
        "usage: cmake -DLIBRARY=... -DEXPECTED=... [-DNM=nm] -P ${CMAKE_SCRIPT_MODE_FILE}")
endif()
if(NOT DEFINED NM OR NM STREQUAL "")
    set(NM nm)
endif()

execute_process(
    COMMAND "${NM}" -D --defined-only "${LIBRARY}"
    OUTPUT_VARIABLE nm_output
    ERROR_VARIABLE nm_error
    RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
    message(FATAL_ERROR "${NM} -D --defined-only ${LIBRARY} failed (${nm_result}): ${nm_error}")
endif()

# Each line: [address] type name
string(REPLACE "\n" ";" nm_lines "${nm_output}")
set(defined "")
foreach(line IN LISTS nm_lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "")
        continue()
    endif()
    string(REGEX MATCH "[^ \t]+$" name "${line}")
    string(REGEX REPLACE "@.*$" "" name "${name}")
    list(APPEND defined "${name}")
endforeach()
list(REMOVE_DUPLICATES defined)
list(SORT defined)

file(STRINGS "${EXPECTED}" expected_lines)
set(expected "")
foreach(line IN LISTS expected_lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
        continue()
    endif()
    list(APPEND expected "${line}")
endforeach()
list(REMOVE_DUPLICATES expected)
list(SORT expected)

set(unexpected ${defined})
if(expected)
    list(REMOVE_ITEM unexpected ${expected})
endif()
set(missing ${expected})
if(defined)
    list(REMOVE_ITEM missing ${defined})
endif()

if(unexpected OR missing)
    list(JOIN unexpected " " unexpected_text)
    list(JOIN missing " " missing_text)
    message(FATAL_ERROR
        "${LIBRARY} does not export exactly the listed symbols\n"
        "  exported but not listed: ${unexpected_text}\n"
        "  listed but not exported: ${missing_text}")
endif()
list(JOIN defined " " defined_text)
message(STATUS "exports exactly: ${defined_text}")
