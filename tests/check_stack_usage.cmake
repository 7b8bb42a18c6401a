# Checks the stack frame of every function in the library's objects against
# a bound, from the .su files that -fstack-usage (GCC or Clang) writes beside
# them.
#
#   cmake -DOBJECTS=<object|object|...> -DLIMIT=<bytes> -P check_stack_usage.cmake
#
# Every object must have its .su file, so a new source cannot slip past
# the check. A frame that GCC reports as unbounded ("dynamic" without
# "bounded") fails too, since no figure can be given for it. The largest
# frames are printed, so the log keeps the figures.

if(NOT DEFINED OBJECTS OR NOT DEFINED LIMIT)
    message(FATAL_ERROR "usage: cmake -DOBJECTS=... -DLIMIT=... -P ${CMAKE_SCRIPT_MODE_FILE}")
endif()

string(REPLACE "|" ";" OBJECTS "${OBJECTS}")
set(frames "")
set(failures "")
foreach(object IN LISTS OBJECTS)
    # GCC names the file after the output without its last extension.
    string(REGEX REPLACE "\\.[^./]*$" ".su" usage_file "${object}")
    if(NOT EXISTS "${usage_file}")
        list(APPEND failures "no stack usage for ${object} (expected ${usage_file})")
        continue()
    endif()
    file(STRINGS "${usage_file}" lines)
    foreach(line IN LISTS lines)
        # file:line:column:function<TAB>bytes<TAB>qualifiers
        if(NOT line MATCHES "^(.*)\t([0-9]+)\t([a-z,]+)$")
            list(APPEND failures "unreadable line in ${usage_file}: ${line}")
            continue()
        endif()
        set(function "${CMAKE_MATCH_1}")
        set(bytes "${CMAKE_MATCH_2}")
        set(kind "${CMAKE_MATCH_3}")
        # Pad for sorting by size as text.
        string(LENGTH "${bytes}" digits)
        math(EXPR pad "10 - ${digits}")
        string(REPEAT "0" ${pad} zeros)
        string(REPLACE ";" "," function "${function}")
        list(APPEND frames "${zeros}${bytes}|${bytes} ${kind} ${function}")
        if(bytes GREATER LIMIT)
            list(APPEND failures "${bytes} bytes (${kind}) > ${LIMIT}: ${function}")
        elseif(kind MATCHES "dynamic" AND NOT kind MATCHES "bounded")
            list(APPEND failures "unbounded frame: ${function}")
        endif()
    endforeach()
endforeach()

list(SORT frames ORDER DESCENDING)
list(LENGTH frames count)
set(shown 12)
if(count LESS shown)
    set(shown ${count})
endif()
message(STATUS "${count} functions; the largest frames (bytes):")
if(shown GREATER 0)
    math(EXPR last "${shown} - 1")
    foreach(k RANGE ${last})
        list(GET frames ${k} frame)
        string(REGEX REPLACE "^[0-9]+[|]" "" frame "${frame}")
        message(STATUS "  ${frame}")
    endforeach()
endif()

if(failures)
    list(JOIN failures "\n  " failure_text)
    message(FATAL_ERROR "stack frames over the bound:\n  ${failure_text}")
endif()
