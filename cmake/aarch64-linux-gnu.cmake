# Cross build for 64-bit Arm Linux with Debian's cross toolchain
# (g++-aarch64-linux-gnu, libc6-dev-arm64-cross); tests and programs run
# through qemu-user (qemu-user-static) with the target's libraries from
# /usr/aarch64-linux-gnu.
#
# -ffp-contract=off matters most on Arm, where every vector unit has a
# fused multiply-add and GCC in its GNU modes contracts a * b + c into it.
# The library's own options (cmake/QuorvaneCompileOptions.cmake) set it on
# every target of the project; here it is the default flag of everything
# this toolchain compiles, GoogleTest included.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(quorvane_cross_prefix aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${quorvane_cross_prefix}-gcc)
set(CMAKE_CXX_COMPILER ${quorvane_cross_prefix}-g++)
set(CMAKE_C_FLAGS_INIT "-ffp-contract=off")
set(CMAKE_CXX_FLAGS_INIT "-ffp-contract=off")

set(CMAKE_FIND_ROOT_PATH /usr/${quorvane_cross_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QUORVANE_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(QUORVANE_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${QUORVANE_QEMU_AARCH64};-L;/usr/${quorvane_cross_prefix}")
endif()
