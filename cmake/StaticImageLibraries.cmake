# Release builds carry libjpeg, libpng and zlib inside the plug-ins and programs instead of
# needing them from the system (their shared-library and package names differ between
# distributions). tools/image-libs.sh builds them as static, position-independent libraries
# into one folder with include/ and lib/; this file points JUCE's modules at that folder.
# Included after JUCE's own CMake code and before any of our targets.
set(dir "${KESTRUNE_IMAGE_LIBS}")
set(archives libpng16.a libjpeg.a libz.a)
foreach(archive IN LISTS archives)
    if(NOT EXISTS "${dir}/lib/${archive}")
        message(FATAL_ERROR "KESTRUNE_IMAGE_LIBS (${dir}) has no lib/${archive}: run tools/image-libs.sh")
    endif()
endforeach()

# JUCE's core module links zlib by name (Debian's JUCE drops the copy JUCE carries): it
# gets this one.
get_target_property(core_libraries juce_core INTERFACE_LINK_LIBRARIES)
list(TRANSFORM core_libraries REPLACE "^z$" "${dir}/lib/libz.a")
set_target_properties(juce_core PROPERTIES INTERFACE_LINK_LIBRARIES "${core_libraries}")
target_include_directories(juce_core INTERFACE "${dir}/include")

if(TARGET pkgconfig_JUCE_IMG_LINUX_DEPS)
    # JUCE's graphics code links the system's libpng and libjpeg through this pkg-config
    # target.
    set_target_properties(pkgconfig_JUCE_IMG_LINUX_DEPS PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${dir}/include"
        INTERFACE_LINK_LIBRARIES "${dir}/lib/libpng16.a;${dir}/lib/libjpeg.a;${dir}/lib/libz.a;m"
        INTERFACE_COMPILE_OPTIONS ""
        INTERFACE_LINK_OPTIONS "")
    # Their symbols stay private to each binary: a host that has loaded its own libpng or
    # libjpeg (of another version or ABI) never gets ours, and ours never get its.
    string(REPLACE ";" ":" excluded "${archives}")
    add_link_options("LINKER:--exclude-libs,${excluded}")
else()
    # Windows: JUCE's graphics module (without the copies Debian's JUCE drops) takes libpng
    # and libjpeg from here too. A Windows module exports only what it marks for export, so
    # the libraries' symbols stay private without being told.
    target_link_libraries(juce_graphics INTERFACE "${dir}/lib/libpng16.a" "${dir}/lib/libjpeg.a")
endif()
