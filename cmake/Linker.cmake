# The linker: LLVM's lld, when the machine has it, for every executable and module (many
# times faster than GNU ld, most of all on the sanitizer builds' debug information, and
# deterministic, so the release stays reproducible). KESTRUNE_LINKER=default keeps the
# compiler's own.
set(KESTRUNE_LINKER "lld" CACHE STRING "Linker to use when available: lld, mold, gold or default")

if(NOT KESTRUNE_LINKER STREQUAL "default")
    include(CheckLinkerFlag)
    check_linker_flag(CXX "-fuse-ld=${KESTRUNE_LINKER}" KESTRUNE_HAS_LINKER_${KESTRUNE_LINKER})
    if(KESTRUNE_HAS_LINKER_${KESTRUNE_LINKER})
        add_link_options("-fuse-ld=${KESTRUNE_LINKER}")
        message(STATUS "Linker: ${KESTRUNE_LINKER}")
    else()
        message(STATUS "Linker: the compiler's own (${KESTRUNE_LINKER} is not installed)")
    endif()
endif()
