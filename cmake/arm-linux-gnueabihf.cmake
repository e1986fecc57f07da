# Cross-compiling the program for 32-bit ARM Linux with hardware floating
# point (Debian's armhf: Raspberry Pi OS 32-bit, and the boards before the
# Raspberry Pi 3) with Debian's cross compiler, against the target's own
# libraries (dpkg --add-architecture armhf). The tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static)
