# Building JUCE's modules for Windows with MinGW-w64's GCC (the Windows cross build,
# tools/windows/). JUCE's CMake does two things only for Microsoft's compiler, which GCC needs
# as well. Included after JUCE's own CMake code and before any of our targets.

# The Windows libraries JUCE's modules call. With Microsoft's compiler their sources ask for
# them with #pragma comment (lib, ...), which GCC ignores. (sapi: the accessibility code's
# speech object; ole32, oleaut32 and uuid: COM, which MSVC links by default.)
target_link_libraries(juce_core INTERFACE
    kernel32 user32 gdi32 advapi32 shell32 ole32 oleaut32 uuid wininet ws2_32 version shlwapi winmm
    dbghelp rpcrt4)
target_link_libraries(juce_events INTERFACE user32)
target_link_libraries(juce_graphics INTERFACE dwrite d2d1 dxgi d3d11 dcomp dxguid)
target_link_libraries(juce_gui_basics INTERFACE vfw32 imm32 comctl32 comdlg32 dwmapi sapi)
target_link_libraries(juce_audio_devices INTERFACE winmm ole32 ksuser)

# The largest modules hold more sections than an object file may without the big-object
# format (MSVC: /bigobj).
foreach(module juce_core juce_graphics juce_gui_basics juce_audio_processors)
    target_compile_options(${module} INTERFACE -Wa,-mbig-obj)
endforeach()

# JUCE's VST3 helper, which writes the bundle's moduleinfo.json, enters through wmain (the
# VST3 SDK's module-info tool): a console program with the wide-character entry point. Its
# target exists once the plug-in is declared, so this is applied at the end of the project.
function(kestrune_mingw_console_helpers)
    if(TARGET juce_vst3_helper)
        target_link_options(juce_vst3_helper PRIVATE -municode)
    endif()
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL kestrune_mingw_console_helpers)

# GoogleTest for the suites, built for Windows from the source Debian's googletest package
# installs (Debian's libgtest-dev holds Linux libraries only); it names its targets
# GTest::gtest and GTest::gtest_main itself.
if(KESTRUNE_BUILD_TESTS)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
endif()
