#!/usr/bin/env bash
# Builds quorvane from this source tree the ways a user takes it, and builds
# and runs a program against each, checking the results it computes:
#
#   - installed shared: a C++ program through find_package(quorvane 0.2),
#     another that uses quorvane.hpp through quorvane::cxx with no C++
#     standard set by its project, a C99 program of a C-only project
#     through find_package, and a C99 program through pkg-config, which
#     starts by the run path that the documented -Wl,-rpath gives it;
#   - for each other installed library, a C99 program that links that
#     library alone (its CMake target, its pkg-config module) and runs with
#     no run path to libquorvane: the library finds it on its own;
#   - installed static: the same, which must not need libquorvane.so;
#   - as a part of a parent project: add_subdirectory, FetchContent of the
#     source tree, FetchContent of a source archive;
#   - the demo preset, with GoogleTest hidden from CMake.
#
# Everything is built in a fresh temporary directory, removed at the end
# unless QUORVANE_KEEP_CONSUMER_TREES is set. Needs cmake, ninja, a C and a
# C++ compiler, pkg-config, readelf and tar.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-consumers.XXXXXX")
if [[ -n ${QUORVANE_KEEP_CONSUMER_TREES:-} ]]; then
    echo "keeping the build trees in $work"
else
    trap 'rm -rf "$work"' EXIT
fi
logs=$work/logs
mkdir -p "$logs"
start=$SECONDS

# shellcheck source=script_support.sh
source "$here/script_support.sh"

needs_libquorvane() {
    readelf -d "$1" | grep 'NEEDED.*libquorvane' >/dev/null
}

version=$(sed -n '/^project(quorvane/,/)/s/^ *VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "could not read project(VERSION) from CMakeLists.txt"
IFS=. read -r major minor patch <<<"$version"
expect_version=(-DQUORVANE_EXPECTED_MAJOR="$major" -DQUORVANE_EXPECTED_MINOR="$minor"
                -DQUORVANE_EXPECTED_PATCH="$patch")
c99_flags=(-std=c99 -Wall -Wextra -pedantic -Werror)

# --- installed packages ---------------------------------------------------------
install_quorvane() {
    local kind=$1 shared=$2
    run "configure-$kind" cmake -S "$source_dir" -B "$work/build-$kind" -G Ninja \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS="$shared" \
        -DQUORVANE_BUILD_TESTS=OFF -DQUORVANE_BUILD_BENCHMARKS=OFF -DQUORVANE_BUILD_EXAMPLES=OFF \
        -DCMAKE_INSTALL_PREFIX="$work/prefix-$kind"
    run "build-$kind" cmake --build "$work/build-$kind"
    run "install-$kind" cmake --install "$work/build-$kind"
    # The installed package may name only what it installs.
    if grep -rqE 'quorvane_(objects|compile_options|warnings)' "$work/prefix-$kind"; then
        fail "the $kind install refers to a target of the build tree"
    fi
    pass "$kind library installed in $work/prefix-$kind"
}

cmake_consumer() {
    local kind=$1 type=$2 build_type=$3
    local build=$work/cmake-consumer-$kind
    run "cmake-consumer-$kind" cmake -S "$here/cmake_consumer" -B "$build" -G Ninja \
        -DCMAKE_BUILD_TYPE="$build_type" -DCMAKE_PREFIX_PATH="$work/prefix-$kind" \
        -DQUORVANE_EXPECTED_PREFIX="$work/prefix-$kind" -DQUORVANE_EXPECTED_TYPE="$type"
    run "cmake-consumer-$kind-build" cmake --build "$build"
    run "cmake-consumer-$kind-run" "$build/quorvane_cmake_consumer"
    run "cmake-consumer-$kind-header-run" "$build/quorvane_header_consumer"
    consumer=$build/quorvane_cmake_consumer
    header_consumer=$build/quorvane_header_consumer

    local c_build=$work/cmake-c-consumer-$kind
    run "cmake-c-consumer-$kind" cmake -S "$here/cmake_c_consumer" -B "$c_build" -G Ninja \
        -DCMAKE_BUILD_TYPE="$build_type" -DCMAKE_PREFIX_PATH="$work/prefix-$kind" \
        -DQUORVANE_EXPECTED_TYPE="$type"
    run "cmake-c-consumer-$kind-build" cmake --build "$c_build"
    run "cmake-c-consumer-$kind-run" "$c_build/quorvane_cmake_c_consumer"
    c_consumer=$c_build/quorvane_cmake_c_consumer
}

pkg_config_consumer() {
    local kind=$1
    shift
    local pc
    pc=$(find "$work/prefix-$kind" -name quorvane.pc)
    [[ -n $pc ]] || fail "no quorvane.pc in the $kind install"
    export PKG_CONFIG_PATH
    PKG_CONFIG_PATH=$(dirname "$pc")
    [[ $(pkg-config --modversion quorvane) == "$version" ]] ||
        fail "pkg-config gives version $(pkg-config --modversion quorvane), not $version"
    consumer=$work/c99-consumer-$kind
    # The library is outside the loader's default directories, so the
    # program carries its directory as a run path, as the README tells.
    # shellcheck disable=SC2046 # the flags are words
    run "c99-consumer-$kind-build" cc "${c99_flags[@]}" "${expect_version[@]}" -I"$here" \
        "$here/c99_consumer/main.c" -o "$consumer" $(pkg-config "$@" --cflags --libs quorvane) \
        -Wl,-rpath,"$(pkg-config --variable=libdir quorvane)"
    run "c99-consumer-$kind-run" env -u LD_LIBRARY_PATH "$consumer"
    unset PKG_CONFIG_PATH
}

# A program that calls one of the libraries above libquorvane alone
# (parallel or index), built as its users build one: through
# quorvane::<library>, and through its pkg-config module with --as-needed,
# so that the program itself needs no libquorvane.so and only the library's
# own run path can find it. Sets library_consumer and library_pc_consumer.
library_consumers() {
    local library=$1 kind=$2
    shift 2
    local module=quorvane-$library
    local build=$work/$library-consumer-$kind
    run "$library-consumer-$kind" cmake -S "$here/${library}_consumer" -B "$build" -G Ninja \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$work/prefix-$kind"
    run "$library-consumer-$kind-build" cmake --build "$build"
    run "$library-consumer-$kind-run" env -u LD_LIBRARY_PATH "$build/quorvane_${library}_consumer"
    library_consumer=$build/quorvane_${library}_consumer

    export PKG_CONFIG_PATH=$work/prefix-$kind/lib/pkgconfig
    [[ $(pkg-config --modversion "$module") == "$version" ]] ||
        fail "pkg-config gives $module version $(pkg-config --modversion "$module")"
    library_pc_consumer=$work/$library-pc-consumer-$kind
    # shellcheck disable=SC2046 # the flags are words
    run "$library-pc-consumer-$kind-build" cc "${c99_flags[@]}" "${expect_version[@]}" -I"$here" \
        "$here/${library}_consumer/main.c" -o "$library_pc_consumer" -Wl,--as-needed \
        $(pkg-config "$@" --cflags --libs "$module") \
        -Wl,-rpath,"$(pkg-config --variable=libdir "$module")"
    run "$library-pc-consumer-$kind-run" env -u LD_LIBRARY_PATH "$library_pc_consumer"
    unset PKG_CONFIG_PATH
}

step_start=$SECONDS
echo "==> installed packages of quorvane $version"
install_quorvane shared ON
install_quorvane static OFF

for kind in shared static; do
    [[ -f $work/prefix-$kind/share/doc/quorvane/LICENSE ]] || fail "the $kind install has no share/doc/quorvane/LICENSE"
done
pass "both installs hold the licence in share/doc/quorvane"

cmake_consumer shared SHARED_LIBRARY Debug
for program in "$consumer" "$header_consumer" "$c_consumer"; do
    needs_libquorvane "$program" || fail "the shared consumer $program does not load libquorvane"
done
pass "find_package(quorvane 0.2), shared: C++ program runs; 0, 0.1 and 0.2.0 accepted, 0.3, 1 and 1.0 refused"
pass "find_package, shared: quorvane.hpp through quorvane::cxx with no C++ standard set; C-only project"

pkg_config_consumer shared
needs_libquorvane "$consumer" || fail "the pkg-config consumer does not load libquorvane"
pass "pkg-config, shared: C99 program with -Wl,-rpath,\$(pkg-config --variable=libdir quorvane) runs without LD_LIBRARY_PATH"

# Every installed library has its pkg-config module, which resolves, and one
# that needs another of the project's libraries finds it from its own
# folder.
export PKG_CONFIG_PATH=$work/prefix-shared/lib/pkgconfig
libraries=("$work"/prefix-shared/lib/libquorvane*.so.0)
((${#libraries[@]} >= 2)) || fail "the shared install holds only ${libraries[*]}"
for library in "${libraries[@]}"; do
    name=$(basename "$library" .so.0)
    module=${name#lib}
    module=${module//_/-}
    run "pkg-config-$module" pkg-config --exists --print-errors "$module"
    if readelf -d "$library" | grep 'NEEDED.*\[libquorvane' >/dev/null; then
        readelf -d "$library" | grep 'RUNPATH.*\[\$ORIGIN\]' >/dev/null ||
            fail "$name needs another of the libraries but has no \$ORIGIN run path"
    fi
done
unset PKG_CONFIG_PATH
pass "each installed library has its pkg-config module; those that need another have the \$ORIGIN run path: $(cd "$work/prefix-shared/lib" && echo libquorvane*.so.0)"
for library in parallel index; do
    library_consumers "$library" shared
    for program in "$library_consumer" "$library_pc_consumer"; do
        readelf -d "$program" | grep "NEEDED.*\[libquorvane_$library\.so" >/dev/null ||
            fail "$program does not load libquorvane_$library"
        if readelf -d "$program" | grep 'NEEDED.*\[libquorvane\.so' >/dev/null; then
            fail "$program needs libquorvane.so itself, so it does not show that the $library library finds it"
        fi
    done
    pass "quorvane::$library and pkg-config quorvane-$library, shared: a program of the $library library alone starts, libquorvane found by its \$ORIGIN"
done

cmake_consumer static STATIC_LIBRARY ""
for program in "$consumer" "$header_consumer" "$c_consumer"; do
    if needs_libquorvane "$program"; then fail "the static consumer $program needs libquorvane.so"; fi
done
pass "find_package(quorvane 0.2), static: the C++, C++ header and C-only programs run, need no libquorvane.so"

pkg_config_consumer static --static
if needs_libquorvane "$consumer"; then fail "the static pkg-config consumer needs libquorvane.so"; fi
pass "pkg-config --static: C99 program runs, needs no libquorvane.so"

for library in parallel index; do
    library_consumers "$library" static --static
    for program in "$library_consumer" "$library_pc_consumer"; do
        if needs_libquorvane "$program"; then fail "the static consumer $program needs a quorvane .so"; fi
    done
    pass "quorvane::$library and pkg-config --static quorvane-$library: a C99 program runs, needs no quorvane .so"
done
printf '    (%ds)\n' "$((SECONDS - step_start))"

# --- parent projects --------------------------------------------------------------
# quorvane as the parent builds it: shared by default (the parent sets no
# BUILD_SHARED_LIBS), static when the parent asks; build types of all kinds,
# none included.
parent_project() {
    local how=$1 type=$2
    shift 2
    local build=$work/parent-$how
    run "parent-$how" cmake -S "$here/parent_project" -B "$build" -G Ninja \
        -DQUORVANE_HOW="$how" -DQUORVANE_SOURCE="$source_dir" -DQUORVANE_ARCHIVE="$archive" \
        -DQUORVANE_EXPECTED_VERSION="$version" -DQUORVANE_EXPECTED_TYPE="$type" "$@"
    run "parent-$how-build" cmake --build "$build"
    run "parent-$how-run" "$build/quorvane_parent_consumer"
    if needs_libquorvane "$build/quorvane_parent_consumer"; then
        [[ $type == SHARED_LIBRARY ]] || fail "$how: the program needs libquorvane.so"
    else
        [[ $type == STATIC_LIBRARY ]] || fail "$how: the program does not load libquorvane"
    fi
    # The parent installs its program; quorvane adds nothing to that.
    run "parent-$how-install" cmake --install "$build" --prefix "$work/parent-$how-prefix"
    local installed
    installed=$(cd "$work/parent-$how-prefix" && find . -type f | sort | tr '\n' ' ')
    [[ $installed == "./bin/quorvane_parent_consumer " ]] ||
        fail "$how: installing the parent also installed: $installed"
    pass "$how ($type${*:+, $*}): program runs, nothing of quorvane installed"
}

step_start=$SECONDS
echo "==> quorvane inside a parent project"
# The archive a release would be: the source tree under one top directory.
archive=$work/quorvane-$version.tar.gz
tar -czf "$archive" -C "$source_dir" \
    --exclude=./.git --exclude=./build --exclude='./build-*' --exclude=./out \
    --transform "s,^\\.,quorvane-$version," .
parent_project add_subdirectory SHARED_LIBRARY
parent_project fetch_source STATIC_LIBRARY -DBUILD_SHARED_LIBS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
parent_project fetch_url SHARED_LIBRARY -DCMAKE_BUILD_TYPE=Debug
printf '    (%ds)\n' "$((SECONDS - step_start))"

# The demo needs no GoogleTest: its preset builds no tests, and CMake is
# told to find no GTest, as on a machine without it.
step_start=$SECONDS
echo "==> the demo preset"
run demo-configure cmake --preset demo -S "$source_dir" -B "$work/demo" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
run demo-build cmake --build "$work/demo" --target run-demo
pass "cmake --preset demo builds and runs the demo with GoogleTest hidden"
printf '    (%ds)\n' "$((SECONDS - step_start))"

echo "==> every consumer builds and gives the known results ($((SECONDS - start))s)"
