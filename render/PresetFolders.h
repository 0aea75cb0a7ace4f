#pragma once

// Where kestrune-render finds a plug-in's presets by name: the folders VST3 hosts look in on
// this system (Vst3Folders.h), <vendor>/<plug-in name>/ under each preset root, with the
// vendor and name that the loaded plug-in reports. The folder that belongs with the loaded
// bundle comes first.

#include "Vst3Folders.h"

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace render
{
/** The preset folders for a bundle, in the order they are searched: the one that belongs
    with the bundle (on Linux an installed tree's share/vst3/presets for <prefix>/lib/vst3,
    the user's ~/.vst3/presets for a bundle in ~/.vst3; `buildPresets` for the build's own
    bundle), then the system's preset roots, the user's first, each once. */
inline juce::Array<juce::File> presetFolders (const juce::File& bundle, const juce::String& vendor,
                                              const juce::String& name, const juce::File& buildBundle,
                                              const juce::File& buildPresets)
{
    const auto under = [&] (const juce::File& root) { return root.getChildFile (vendor).getChildFile (name); };

    juce::Array<juce::File> folders;
    if (const auto beside = folders::presetRootBeside (bundle.getParentDirectory()); beside != juce::File())
        folders.add (under (beside));
    if (bundle == buildBundle)
        folders.add (buildPresets);
    for (const auto& root : folders::presetRoots())
        folders.addIfNotAlreadyThere (under (root));
    return folders;
}

/** The .vstpreset files in those folders by name (the file name without its extension), in
    name order; where two folders hold the same name, the earlier folder's file is taken. */
inline std::vector<std::pair<juce::String, juce::File>> findPresets (const juce::Array<juce::File>& folders)
{
    std::vector<std::pair<juce::String, juce::File>> found;
    for (const auto& folder : folders)
    {
        auto files = folder.findChildFiles (juce::File::findFiles, false, "*.vstpreset");
        files.sort();
        for (const auto& file : files)
        {
            const auto name = file.getFileNameWithoutExtension();
            const bool known = std::any_of (found.begin(), found.end(),
                                            [&] (const auto& entry) { return entry.first.equalsIgnoreCase (name); });
            if (! known)
                found.emplace_back (name, file);
        }
    }
    std::sort (found.begin(), found.end(),
               [] (const auto& a, const auto& b) { return a.first.compareIgnoreCase (b.first) < 0; });
    return found;
}
} // namespace render
