# 64-bit ARM Linux (Debian arm64), cross-compiled on an x86-64 Debian machine with Debian's
# cross compiler (g++-aarch64-linux-gnu) and the arm64 library packages installed beside the
# machine's own (multiarch: headers in /usr/include, libraries in /usr/lib/aarch64-linux-gnu).
# tools/cross/cross.sh installs both and configures build-arm64/ with this file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_AR aarch64-linux-gnu-ar CACHE FILEPATH "")
set(CMAKE_RANLIB aarch64-linux-gnu-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP aarch64-linux-gnu-strip CACHE FILEPATH "")

# Libraries and CMake packages come from the arm64 multiarch folders only: CMake searches
# lib/aarch64-linux-gnu under each prefix, never the host's lib/x86_64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# pkg-config reads the arm64 .pc files and the architecture-independent ones, never the
# host's. (JUCE's own build of its host-side helper, juceaide, clears this again.)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Build-time programs built for the target (the VST3 moduleinfo.json writer, the LV2
# description writer) and the tests run under user-mode emulation, called by name, so no
# binfmt registration is needed. They load the arm64 C library of the multiarch packages
# (libc6:arm64, /lib/ld-linux-aarch64.so.1): with the cross compiler's own copy instead
# (-L /usr/aarch64-linux-gnu, glibc 2.36-8cross1) Debian 12's qemu 7.2 spins for ever in
# the first pthread_create.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
