# GoogleTest for the tests: the installed package, or, where the target has
# none (a cross build), built from Debian's sources (the googletest package
# ships them in /usr/src/googletest) with the same compiler as the library.
set(QUORVANE_GTEST_SOURCE_DIR "" CACHE PATH
    "Build GoogleTest from this source tree instead of finding an installed one")
if(QUORVANE_GTEST_SOURCE_DIR)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory("${QUORVANE_GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
    # GoogleTest's own sources do not build cleanly under the library's
    # warnings-as-errors.
    set_target_properties(gtest gtest_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
    # Its build defines the GTest::gtest and GTest::gtest_main aliases itself.
else()
    find_package(GTest)
    if(NOT GTest_FOUND)
        message(FATAL_ERROR "The tests need GoogleTest (Debian: apt-get install libgtest-dev libgmock-dev). "
            "Configure with -DQUORVANE_BUILD_TESTS=OFF, or take the demo preset, to build without them.")
    endif()
endif()
