#pragma once

// Where VST3 hosts on Linux find plug-ins and their presets: the user's ~/.vst3, then
// /usr/local and /usr (lib/vst3 for bundles, share/vst3/presets for presets).

#include <juce_core/juce_core.h>

#include <vector>

namespace render::folders
{
/** How --help names the places a bundle is looked for. */
inline constexpr const char* pluginPlaces = "~/.vst3, /usr/local/lib/vst3\n"
                                            "                         or /usr/lib/vst3";

/** The bundle beside the program in an installed tree (<prefix>/bin and <prefix>/lib/vst3). */
inline juce::File bundleBesideProgram (const juce::File& programFolder)
{
    return programFolder.getChildFile ("../lib/vst3/Kestrune.vst3");
}

/** The bundles hosts scan, the user's first. */
inline std::vector<juce::File> installedBundles()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    return { home.getChildFile (".vst3/Kestrune.vst3"), juce::File ("/usr/local/lib/vst3/Kestrune.vst3"),
             juce::File ("/usr/lib/vst3/Kestrune.vst3") };
}

/** The preset root that belongs with a bundle's folder: an installed tree's
    share/vst3/presets for <prefix>/lib/vst3, ~/.vst3/presets for ~/.vst3. */
inline juce::File presetRootBeside (const juce::File& bundleFolder)
{
    if (bundleFolder.getFileName() == "vst3" && bundleFolder.getParentDirectory().getFileName() == "lib")
        return bundleFolder.getParentDirectory().getParentDirectory().getChildFile ("share/vst3/presets");
    if (bundleFolder.getFileName() == ".vst3")
        return bundleFolder.getChildFile ("presets");
    return {};
}

/** The preset roots hosts read, the user's first. */
inline std::vector<juce::File> presetRoots()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    return { home.getChildFile (".vst3/presets"), juce::File ("/usr/local/share/vst3/presets"),
             juce::File ("/usr/share/vst3/presets") };
}
} // namespace render::folders
