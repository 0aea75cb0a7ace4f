# The compiler cache: with KESTRUNE_CCACHE_DIR set (./kestrune sets it to a folder shared by
# every clone and build on the machine) every compile goes through ccache.
#
# Paths inside the source tree (the sources, the build folder, the JUCE tree in .cache/) are
# handed to the compiler relative to the build folder, so a fresh clone in another folder
# compiles the same command lines and finds what an earlier clone compiled. The folder's own
# name is not part of the key (hash_dir off): the file-prefix maps of the top-level
# CMakeLists.txt already give every build the same file names in what it writes.
#
# JUCE's compile-date strings (__DATE__, __TIME__, which follow SOURCE_DATE_EPOCH) are
# looked up by their preprocessed text, so a cached object never carries another commit's
# date. The release's reproducibility check configures without the cache, so that it proves
# the release can be rebuilt from source alone.
set(KESTRUNE_CCACHE_DIR "" CACHE PATH "Compiler cache folder (empty: no compiler cache)")
# The checkout's root: paths under it are made relative (a project of its own inside the
# checkout, such as vst3sdk/, sets it to the checkout, which also holds the sources it builds).
if(NOT KESTRUNE_CCACHE_BASE)
    set(KESTRUNE_CCACHE_BASE "${PROJECT_SOURCE_DIR}")
endif()

if(KESTRUNE_CCACHE_DIR)
    find_program(KESTRUNE_CCACHE ccache)
    if(KESTRUNE_CCACHE)
        # One program as the launcher (JUCE hands it on to the build of its helper tool),
        # which gives ccache its settings.
        set(launcher "${CMAKE_BINARY_DIR}/ccache-launcher")
        file(WRITE "${launcher}" "#!/bin/sh
export CCACHE_DIR='${KESTRUNE_CCACHE_DIR}' CCACHE_BASEDIR='${KESTRUNE_CCACHE_BASE}' CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=25G
exec '${KESTRUNE_CCACHE}' \"$@\"
")
        file(CHMOD "${launcher}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
             WORLD_READ WORLD_EXECUTE)
        set(CMAKE_C_COMPILER_LAUNCHER "${launcher}")
        set(CMAKE_CXX_COMPILER_LAUNCHER "${launcher}")
        message(STATUS "Compiler cache: ${KESTRUNE_CCACHE_DIR}")
    else()
        message(STATUS "Compiler cache: none (ccache is not installed)")
    endif()
endif()
