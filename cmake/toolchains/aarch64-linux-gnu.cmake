# Cross build for 64-bit Arm Linux with Debian's cross toolchain (g++-aarch64-linux-gnu), tests run under
# qemu-user. The engine and its tests only: configure with -DDROVENMARK_WITH_PLUGIN=OFF and
# -DDROVENMARK_GTEST_SOURCE_DIR=/usr/src/googletest (the target has no GoogleTest library of its own).
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake \
#       -DDROVENMARK_WITH_PLUGIN=OFF -DDROVENMARK_GTEST_SOURCE_DIR=/usr/src/googletest
# For clang, add -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14: it targets the same triple and
# links with the GCC cross toolchain's libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(DROVENMARK_CROSS_TRIPLE aarch64-linux-gnu)
if(NOT CMAKE_C_COMPILER)
    set(CMAKE_C_COMPILER ${DROVENMARK_CROSS_TRIPLE}-gcc)
endif()
if(NOT CMAKE_CXX_COMPILER)
    set(CMAKE_CXX_COMPILER ${DROVENMARK_CROSS_TRIPLE}-g++)
endif()
# Read by clang only.
set(CMAKE_C_COMPILER_TARGET ${DROVENMARK_CROSS_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${DROVENMARK_CROSS_TRIPLE})

# Header-only packages (Eigen, nlohmann_json) come from the build machine; libraries and programs must not:
# the build machine's are x86-64.
set(CMAKE_LIBRARY_ARCHITECTURE ${DROVENMARK_CROSS_TRIPLE})

# ctest (and the test discovery at build time) run the target's programs through qemu, with the cross
# toolchain's runtime libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${DROVENMARK_CROSS_TRIPLE})
