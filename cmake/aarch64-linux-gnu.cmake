# Cross-compiling the program for 64-bit ARM Linux (Debian's arm64: a
# Raspberry Pi 3, 4 or 5 on a 64-bit system) with Debian's cross compiler,
# against the target's own libraries (dpkg --add-architecture arm64). The
# tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
