# Checks that a shared library runs no code of its own when it is loaded or
# unloaded: every function its dynamic section names for the loader to run
# comes from the toolchain's start files.
#
#   cmake -DLIBRARY=<shared library> [-DREADELF=<readelf>] -P check_no_constructors.cmake
#
# GCC's crti/crtn provide _init and _fini (DT_INIT, DT_FINI), and crtbeginS
# puts frame_dummy in .init_array and __do_global_dtors_aux in .fini_array;
# both only register or release transactional-memory clone tables and call
# __cxa_finalize, which do nothing for a library that has none. Any other
# slot is a constructor or destructor: __attribute__((constructor)) or
# ((destructor)), a global with a non-trivial constructor or destructor, or
# one from a linked static library. The slots hold
# relocations, so each is followed to its target and named from the symbol
# table; a stripped library cannot be checked and fails.

cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED LIBRARY)
    message(FATAL_ERROR "usage: cmake -DLIBRARY=... [-DREADELF=readelf] -P ${CMAKE_SCRIPT_MODE_FILE}")
endif()
if(NOT DEFINED READELF OR READELF STREQUAL "")
    set(READELF readelf)
endif()

set(allowed_INIT _init)
set(allowed_FINI _fini)
set(allowed_INIT_ARRAY frame_dummy)
set(allowed_FINI_ARRAY __do_global_dtors_aux)

function(run_readelf out)
    execute_process(
        COMMAND "${READELF}" -W ${ARGN} "${LIBRARY}"
        OUTPUT_VARIABLE output
        ERROR_VARIABLE error
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${READELF} -W ${ARGN} ${LIBRARY} failed (${result}): ${error}")
    endif()
    string(REPLACE "\n" ";" output "${output}")
    set(${out} "${output}" PARENT_SCOPE)
endfunction()

# Hexadecimal digits, with or without 0x, as a decimal number.
function(to_number out hex)
    string(REGEX REPLACE "^0x" "" hex "${hex}")
    math(EXPR value "0x${hex}" OUTPUT_FORMAT DECIMAL)
    set(${out} ${value} PARENT_SCOPE)
endfunction()

# Dynamic section: (TAG) value
run_readelf(dynamic_lines -d)
set(tags "")
foreach(line IN LISTS dynamic_lines)
    if(line MATCHES "\\((PREINIT_ARRAY|INIT_ARRAY|FINI_ARRAY|INIT|FINI)(SZ)?\\)[ \t]+(0x[0-9a-fA-F]+|[0-9]+)")
        set(tag "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
        if(CMAKE_MATCH_2)
            set(value "${CMAKE_MATCH_3}")  # a size in bytes, printed in decimal
        else()
            to_number(value "${CMAKE_MATCH_3}")
        endif()
        set(dt_${tag} ${value})
        list(APPEND tags ${tag})
    endif()
endforeach()
if(DEFINED dt_PREINIT_ARRAY)
    message(FATAL_ERROR "${LIBRARY} has a PREINIT_ARRAY")
endif()

# Address -> the names of the symbols defined there, from both tables.
run_readelf(symbol_lines -s)
set(symbol_count 0)
foreach(line IN LISTS symbol_lines)
    # Num: Value Size Type Bind Vis Ndx Name. Section symbols and Arm's
    # mapping symbols ($x, $d) share the addresses of real functions and
    # name none.
    if(line MATCHES "^ *[0-9]+: ([0-9a-fA-F]+) +[0-9a-fx]+ +([A-Z_]+) +[A-Z_]+ +[A-Z_]+ +[0-9]+ +([^ @$][^ @]*)"
       AND NOT CMAKE_MATCH_2 STREQUAL "SECTION")
        to_number(address "${CMAKE_MATCH_1}")
        list(APPEND names_at_${address} "${CMAKE_MATCH_3}")
        math(EXPR symbol_count "${symbol_count} + 1")
    endif()
endforeach()

# Slot address -> what the loader stores there.
run_readelf(relocation_lines -r)
foreach(line IN LISTS relocation_lines)
    # Offset Info Type [Symbol's value  Symbol's name] [+ Addend]
    if(line MATCHES "^([0-9a-fA-F]+) +[0-9a-fA-F]+ +R_[A-Z0-9_]+_RELATIVE +([0-9a-fA-F]+)$")
        to_number(slot "${CMAKE_MATCH_1}")
        to_number(target "${CMAKE_MATCH_2}")
        set(target_of_${slot} ${target})
    elseif(line MATCHES "^([0-9a-fA-F]+) +[0-9a-fA-F]+ +R_[A-Z0-9_]+ +[0-9a-fA-F]+ +([^ @]+)[^ ]* \\+ 0$")
        to_number(slot "${CMAKE_MATCH_1}")
        set(symbol_of_${slot} "${CMAKE_MATCH_2}")
    endif()
endforeach()

set(problems "")
set(seen "")
macro(require_allowed what kind name)
    list(APPEND seen "${what}=${name}")
    if(NOT "${name}" IN_LIST allowed_${kind})
        list(APPEND problems "${what} runs ${name}")
    endif()
endmacro()

foreach(kind INIT FINI)
    if(DEFINED dt_${kind})
        set(names ${names_at_${dt_${kind}}})
        if(NOT names)
            list(APPEND problems "DT_${kind} points at ${dt_${kind}}, where no symbol is defined")
        else()
            list(GET names 0 name)
            require_allowed("DT_${kind}" ${kind} "${name}")
        endif()
    endif()
endforeach()

foreach(kind INIT_ARRAY FINI_ARRAY)
    if(NOT DEFINED dt_${kind})
        continue()
    endif()
    math(EXPR slots "${dt_${kind}SZ} / 8")
    math(EXPR last "${slots} - 1")
    foreach(k RANGE ${last})
        if(slots EQUAL 0)
            break()
        endif()
        math(EXPR slot "${dt_${kind}} + 8 * ${k}")
        set(what "${kind}[${k}]")
        if(DEFINED symbol_of_${slot})
            require_allowed("${what}" ${kind} "${symbol_of_${slot}}")
        elseif(DEFINED target_of_${slot})
            set(names ${names_at_${target_of_${slot}}})
            if(NOT names)
                math(EXPR hex "${target_of_${slot}}" OUTPUT_FORMAT HEXADECIMAL)
                list(APPEND problems "${what} runs the code at ${hex}, which no symbol names"
                                     " (is the library stripped?)")
            else()
                list(GET names 0 name)
                require_allowed("${what}" ${kind} "${name}")
            endif()
        else()
            list(APPEND problems "${what} has no relocation that this check can read")
        endif()
    endforeach()
endforeach()

if(problems)
    list(JOIN problems "\n  " problems_text)
    message(FATAL_ERROR
        "${LIBRARY} runs code of its own at load or unload:\n  ${problems_text}\n"
        "Only the start files' ${allowed_INIT} ${allowed_FINI} ${allowed_INIT_ARRAY}"
        " ${allowed_FINI_ARRAY} may appear.")
endif()
list(JOIN seen " " seen_text)
message(STATUS "load and unload run only the start files: ${seen_text}")
