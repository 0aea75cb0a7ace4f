#pragma once

// The render tool's presets: --preset NAME (a preset file found by name, in any case, in the
// folders where VST3 hosts find the loaded plug-in's presets) or --preset FILE.vstpreset,
// loaded into the hosted plug-in the way a DAW loads a preset file, and --list-presets, which
// prints every preset found there with the values the plug-in shows after loading it.

#include "Errors.h"
#include "ParameterValues.h"
#include "PresetFolders.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstring>
#include <string>

namespace render
{
/** What --preset names, as .vstpreset data: a preset file found by name in `folders`, or a
    file. An unknown name, or a file that is not a VST3 preset file, is a UsageError; whether
    the preset is the loaded plug-in's is for the plug-in to tell when it is loaded. */
inline juce::MemoryBlock presetData (const juce::String& nameOrFile, const juce::Array<juce::File>& folders)
{
    juce::File file;
    if (nameOrFile.endsWithIgnoreCase (".vstpreset"))
        file = juce::File::getCurrentWorkingDirectory().getChildFile (nameOrFile);
    else
    {
        for (const auto& [name, found] : findPresets (folders))
            if (name.equalsIgnoreCase (nameOrFile.trim()))
                file = found;
        if (file == juce::File())
            throw UsageError ("unknown preset '" + nameOrFile.toStdString() +
                              "' (--list-presets shows the presets found; a file ends in .vstpreset)");
    }

    juce::MemoryBlock data;
    if (! file.existsAsFile() || ! file.loadFileAsData (data))
        throw UsageError ("cannot read preset file '" + nameOrFile.toStdString() + "'");
    if (data.getSize() < 4 || std::memcmp (data.getData(), "VST3", 4) != 0)
        throw UsageError ("'" + nameOrFile.toStdString() + "' is not a VST3 preset file");
    return data;
}

/** Loads .vstpreset data into a hosted VST3 plug-in, through the SDK's preset file code as
    VST3 hosts do; false when the plug-in is not VST3 or refuses the data. */
inline bool loadVstPreset (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& data)
{
    struct Loader final : juce::ExtensionsVisitor
    {
        explicit Loader (const juce::MemoryBlock& d)
            : data (d)
        {
        }
        void visitVST3Client (const VST3Client& client) override { loaded = client.setPreset (data); }

        const juce::MemoryBlock& data;
        bool loaded = false;
    } loader (data);

    plugin.getExtensions (loader);
    if (! loader.loaded)
        return false;

    // The plug-in tells its host of the new values through the message loop, which this tool
    // does not run: reading its state back through JUCE's own state path makes the host read
    // every parameter's value from the plug-in at once.
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    plugin.setStateInformation (state.getData(), (int) state.getSize());
    return true;
}

/** The name a loaded preset goes by: the file's name without its extension. */
inline juce::String presetName (const juce::String& nameOrFile, const juce::Array<juce::File>& folders)
{
    for (const auto& [name, file] : findPresets (folders))
        if (name.equalsIgnoreCase (nameOrFile.trim()))
            return name;
    return juce::File::getCurrentWorkingDirectory().getChildFile (nameOrFile).getFileNameWithoutExtension();
}

/** --list-presets: every preset found for the plug-in, each loaded into `plugin` and shown
    with the texts of its parameters. */
inline std::string presetTable (juce::AudioPluginInstance& plugin, const std::vector<ParameterInfo>& parameters,
                                const juce::Array<juce::File>& folders)
{
    const auto found = findPresets (folders);
    juce::String table;
    if (found.empty())
    {
        table << "No presets found for " << plugin.getName() << "; looked in:\n";
        for (const auto& folder : folders)
            table << "  " << folder.getFullPathName() << "\n";
        return table.toStdString();
    }

    table << "Presets for " << plugin.getName() << " (--preset NAME, any case):\n\n";
    const auto column = [] (const juce::String& text, int width) { return text.paddedLeft (' ', width) + " "; };
    table << juce::String ("name").paddedRight (' ', 20);
    for (const auto& p : parameters)
        table << column (p.id, 8);
    table << "\n";

    for (const auto& [name, file] : found)
    {
        juce::MemoryBlock data;
        table << name.paddedRight (' ', 20);
        if (! file.loadFileAsData (data) || ! loadVstPreset (plugin, data))
        {
            table << "(not a preset the plug-in takes: " << file.getFullPathName() << ")\n";
            continue;
        }
        for (const auto& p : parameters)
            table << column (p.hosted->getCurrentValueAsText(), 8);
        table << "\n";
    }
    table << "\nfrom: ";
    for (const auto& folder : folders)
        if (folder.isDirectory())
            table << folder.getFullPathName() << "  ";
    return table.trimEnd().toStdString() + "\n";
}
} // namespace render
