# 64-bit Windows (x64), cross-compiled on Debian 13 with Debian's MinGW-w64 GCC in its POSIX
# threads flavour (g++-mingw-w64-x86-64-posix: std::thread and std::mutex) and MinGW-w64's
# Windows headers (mingw-w64-x86-64-dev 12, the first with the Direct2D headers JUCE needs).
# tools/windows/windows.sh installs both and configures build-windows/ with this file.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-ar CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP x86_64-w64-mingw32-strip CACHE FILEPATH "")

# Headers and libraries of the target only: MinGW-w64's own folder.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 is the oldest version the binaries run on (JUCE sets WINVER and _WIN32_WINNT to
# it). Its Direct2D renderer uses interfaces of Windows 10's updates up to version 1709
# (ID2D1DeviceContext3 and 4, ID2D1SpriteBatch), which MinGW-w64's headers declare only when
# NTDDI_VERSION says they exist; JUCE asks for each at run time before using it.
add_compile_definitions(NTDDI_VERSION=0x0A000004)

# Nothing to ship beside the binaries: the C++ runtime, libgcc and the POSIX threads library
# are linked in, so the VST3 module and the programs need only what Windows itself has.
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -static")
string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT " -static")
string(APPEND CMAKE_MODULE_LINKER_FLAGS_INIT " -static")

# Programs the build runs (the VST3 moduleinfo.json writer, the preset writer) and the tests
# run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
