# What `cmake --install` puts in place: the library, its headers, a CMake
# package (find_package(quorvane CONFIG) gives quorvane::quorvane, and
# quorvane::cxx for the C++ header), a pkg-config file and the licence.

include(CMakePackageConfigHelpers)

set(quorvane_package_dir "${CMAKE_INSTALL_LIBDIR}/cmake/quorvane")

# The library is made from the objects, not linked to them, so the exported
# target names none of the build's own targets and the installed package
# needs nothing that is not installed, shared or static.
# libquorvane_parallel comes with it: quorvane::parallel; and libquorvane_index:
# quorvane::index.
install(TARGETS quorvane quorvane_cxx quorvane_parallel quorvane_index
    EXPORT quorvaneTargets
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
    PUBLIC_HEADER DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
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
# What a static link needs besides the archive: the system libraries that
# the library target names (the math library), as -l flags.
set(QUORVANE_PC_LIBS_PRIVATE "")
get_target_property(quorvane_link_libraries quorvane LINK_LIBRARIES)
if(NOT quorvane_link_libraries)
    set(quorvane_link_libraries "")
endif()
foreach(library IN LISTS quorvane_link_libraries)
    if(library MATCHES "^[A-Za-z0-9_.+-]+$" AND NOT TARGET "${library}")
        string(APPEND QUORVANE_PC_LIBS_PRIVATE " -l${library}")
    endif()
endforeach()
string(STRIP "${QUORVANE_PC_LIBS_PRIVATE}" QUORVANE_PC_LIBS_PRIVATE)

# The prefix is filled in at install time, so that `cmake --install
# --prefix <elsewhere>` gives a file pointing at where the library went.
set(QUORVANE_PC_PREFIX "@QUORVANE_PC_PREFIX@")
configure_file("${PROJECT_SOURCE_DIR}/cmake/quorvane.pc.in"
    "${PROJECT_BINARY_DIR}/quorvane.pc.in" @ONLY)
install(CODE "
    set(QUORVANE_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${PROJECT_BINARY_DIR}/quorvane.pc.in\"
        \"${PROJECT_BINARY_DIR}/pkgconfig/quorvane.pc\" @ONLY)
")
install(FILES "${PROJECT_BINARY_DIR}/pkgconfig/quorvane.pc"
    DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION "${CMAKE_INSTALL_DOCDIR}")

unset(quorvane_package_dir)
unset(quorvane_link_libraries)
