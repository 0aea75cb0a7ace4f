# The compiler cache: with KESTRUNE_CCACHE_DIR set (./kestrune sets it to a folder shared by
# every clone and build on the machine) every compile goes through ccache.
#
# Paths inside the source tree (the sources, the build folder, the JUCE tree in .cache/) are
# handed to the compiler relative to the build folder, so a fresh clone in another folder
# compiles the same command lines and finds what an earlier clone compiled. The folder's own
# name is not part of the key (hash_dir off): the file-prefix maps of the top-level
# CMakeLists.txt already give every build the same file names in what it writes.
#
# ccache keys a compile by the compiler's own list of the headers it read (depend mode, from
# the -MD file every Ninja compile writes), so a compile the cache misses runs the compiler
# once, not the preprocessor first and then the compiler. Mentions of __DATE__ and __TIME__
# do not key a compile either (JUCE's time header names __DATE__ in a comment, which would
# otherwise make every new commit's SOURCE_DATE_EPOCH a miss for every file that includes
# it): the one file that expands them, JUCE's compilation-time unit, is compiled without
# the cache, so no object ever carries another commit's date. The release's
# reproducibility check configures without the cache, so that it proves the release can be
# rebuilt from source alone.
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
case \" $* \" in
  *juce_core_CompilationTime.cpp*) exec \"$@\" ;;
esac
export CCACHE_DIR='${KESTRUNE_CCACHE_DIR}' CCACHE_BASEDIR='${KESTRUNE_CCACHE_BASE}' CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=25G
export CCACHE_DEPEND=1 CCACHE_SLOPPINESS=time_macros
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
