#pragma once

// Where VST3 hosts on Windows find plug-ins and their presets: bundles in the Common Files
// folder's VST3 (C:\Program Files\Common Files\VST3), factory presets in the shared
// application data's "VST3 Presets" (C:\ProgramData\VST3 Presets), the user's own presets in
// Documents\VST3 Presets.

#include <juce_core/juce_core.h>

#include <vector>

namespace render::folders
{
/** How --help names the places a bundle is looked for. */
inline constexpr const char* pluginPlaces = "C:\\Program Files\\Common Files\\VST3";

inline juce::File commonVst3Folder()
{
    return juce::File::getSpecialLocation (juce::File::globalApplicationsDirectory)
        .getChildFile ("Common Files")
        .getChildFile ("VST3");
}

/** The installer puts the program in C:\Program Files\Kestrune and the bundle in the common
    VST3 folder: that one is the program's own. */
inline juce::File bundleBesideProgram (const juce::File&)
{
    return commonVst3Folder().getChildFile ("Kestrune.vst3");
}

inline std::vector<juce::File> installedBundles()
{
    return { commonVst3Folder().getChildFile ("Kestrune.vst3") };
}

/** No preset folder sits beside a bundle on Windows. */
inline juce::File presetRootBeside (const juce::File&)
{
    return {};
}

/** The user's presets first, then the factory presets every user shares. */
inline std::vector<juce::File> presetRoots()
{
    return {
        juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("VST3 Presets"),
        juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory).getChildFile ("VST3 Presets")
    };
}
} // namespace render::folders
