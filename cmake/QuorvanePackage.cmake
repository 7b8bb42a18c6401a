# What `cmake --install` puts in place: the libraries, their headers, a
# CMake package (find_package(quorvane CONFIG) gives quorvane::quorvane,
# quorvane::cxx for the C++ header, quorvane::parallel and quorvane::index), a pkg-config
# file per library and the licence.

include(CMakePackageConfigHelpers)

set(quorvane_package_dir "${CMAKE_INSTALL_LIBDIR}/cmake/quorvane")

# The libraries are installed by quorvane_install_library, below; the C++
# header's target, which only adds C++20 to libquorvane, joins them here.
# libquorvane is made from the objects, not linked to them, so the exported
# targets name none of the build's own targets and the installed package
# needs nothing that is not installed, shared or static.
install(TARGETS quorvane_cxx EXPORT quorvaneTargets)
install(EXPORT quorvaneTargets
    NAMESPACE quorvane::
    DESTINATION "${quorvane_package_dir}")

configure_package_config_file(
    "${PROJECT_SOURCE_DIR}/cmake/quorvaneConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/quorvaneConfig.cmake"
    INSTALL_DESTINATION "${quorvane_package_dir}")
# The soname carries the major version alone, and so does compatibility.
write_basic_package_version_file(
    "${PROJECT_BINARY_DIR}/quorvaneConfigVersion.cmake"
    VERSION "${PROJECT_VERSION}"
    COMPATIBILITY SameMajorVersion)
install(FILES
        "${PROJECT_BINARY_DIR}/quorvaneConfig.cmake"
        "${PROJECT_BINARY_DIR}/quorvaneConfigVersion.cmake"
    DESTINATION "${quorvane_package_dir}")

# pkg-config. Relative install directories are written relative to
# ${prefix}, absolute ones as they are.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(QUORVANE_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
    set(QUORVANE_PC_LIBDIR "\${exec_prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(QUORVANE_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
    set(QUORVANE_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
# The prefix is filled in at install time, so that `cmake --install
# --prefix <elsewhere>` gives files pointing at where the libraries went.
set(QUORVANE_PC_PREFIX "@QUORVANE_PC_PREFIX@")

# quorvane_install_library(<target> PKG_CONFIG <module> DESCRIPTION <text>
#                          [REQUIRES <module>...] [CXX_RUNTIME])
#
# Installs one of the project's libraries into the CMake package (as
# quorvane::<EXPORT_NAME>) with a pkg-config file <module>.pc of its own.
# REQUIRES names the modules of the project's libraries that it calls; as
# they are installed in the same folder, the shared library finds them
# through an $ORIGIN run path, so a program that links only this library
# starts without knowing where they are. CXX_RUNTIME: the static archive
# needs the C++ runtime, which a C program's link does not bring.
function(quorvane_install_library target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "CXX_RUNTIME" "PKG_CONFIG;DESCRIPTION" "REQUIRES")
    if(arg_UNPARSED_ARGUMENTS OR NOT arg_PKG_CONFIG OR NOT arg_DESCRIPTION)
        message(FATAL_ERROR "quorvane_install_library(${target} PKG_CONFIG <module> "
                            "DESCRIPTION <text> [REQUIRES <module>...] [CXX_RUNTIME])")
    endif()
    if(arg_REQUIRES)
        set_property(TARGET ${target} APPEND PROPERTY INSTALL_RPATH "$ORIGIN")
    endif()
    install(TARGETS ${target}
        EXPORT quorvaneTargets
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
        RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
        PUBLIC_HEADER DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")

    # What a static link needs besides the archives: the system libraries
    # that the target names (the math library), the threads library's
    # flags, and the C++ runtime where asked, as -l flags.
    set(libs_private "")
    get_target_property(link_libraries ${target} LINK_LIBRARIES)
    if(NOT link_libraries)
        set(link_libraries "")
    endif()
    foreach(library IN LISTS link_libraries)
        if(library STREQUAL "Threads::Threads")
            list(APPEND libs_private ${CMAKE_THREAD_LIBS_INIT})
        elseif(library MATCHES "^[A-Za-z0-9_.+-]+$" AND NOT TARGET "${library}")
            list(APPEND libs_private "-l${library}")
        endif()
    endforeach()
    if(arg_CXX_RUNTIME)
        set(runtime ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
        list(REMOVE_ITEM runtime ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
        list(TRANSFORM runtime PREPEND "-l")
        list(APPEND libs_private ${runtime})
    endif()
    list(REMOVE_DUPLICATES libs_private)
    list(JOIN libs_private " " QUORVANE_PC_LIBS_PRIVATE)

    set(QUORVANE_PC_NAME "${arg_PKG_CONFIG}")
    set(QUORVANE_PC_DESCRIPTION "${arg_DESCRIPTION}")
    list(JOIN arg_REQUIRES ", " QUORVANE_PC_REQUIRES)
    get_target_property(QUORVANE_PC_LIBRARY ${target} OUTPUT_NAME)
    if(NOT QUORVANE_PC_LIBRARY)
        set(QUORVANE_PC_LIBRARY "${target}")
    endif()
    set(template "${PROJECT_BINARY_DIR}/pkgconfig/${arg_PKG_CONFIG}.pc.in")
    set(written "${PROJECT_BINARY_DIR}/pkgconfig/${arg_PKG_CONFIG}.pc")
    configure_file("${PROJECT_SOURCE_DIR}/cmake/quorvane.pc.in" "${template}" @ONLY)
    install(CODE "
        set(QUORVANE_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
        configure_file(\"${template}\" \"${written}\" @ONLY)
    ")
    install(FILES "${written}" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endfunction()

# The installed libraries, each with the modules it calls.
quorvane_install_library(quorvane PKG_CONFIG quorvane DESCRIPTION "${PROJECT_DESCRIPTION}")
quorvane_install_library(quorvane_parallel PKG_CONFIG quorvane-parallel REQUIRES quorvane CXX_RUNTIME
    DESCRIPTION "The distance matrices and neighbour tables of quorvane on the caller's threads")
quorvane_install_library(quorvane_index PKG_CONFIG quorvane-index REQUIRES quorvane CXX_RUNTIME
    DESCRIPTION "An index of quorvane kept by the caller: nearest, radius and pair queries in any dimension")

install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION "${CMAKE_INSTALL_DOCDIR}")

unset(quorvane_package_dir)
