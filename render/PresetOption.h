#pragma once

// The render tool's presets: --preset NAME (a preset file found by name, in any case, in the
// folders where VST3 hosts find the loaded plug-in's presets) or --preset FILE.vstpreset,
// loaded into the hosted plug-in the way a DAW loads a preset file, and --list-presets, which
// prints every preset found there with the values the plug-in shows after loading it.

#include "Errors.h"
#include "ParameterValues.h"
#include "PresetFolders.h"

#include <plugin/PresetFiles.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace render
{
/** Refuses (UsageError) data that is not a VST3 preset file, or whose layout is damaged,
    before any plug-in sees it; whose preset it is, the loaded plug-in tells. */
inline void checkPresetFile (const juce::MemoryBlock& data, const juce::String& nameOrFile)
{
    if (PresetFiles::classIdOf (data).isEmpty())
        throw UsageError ("'" + nameOrFile.toStdString() + "' is not a VST3 preset file");
    if (const auto problem = PresetFiles::layoutProblemOf (data); problem.isNotEmpty())
        throw UsageError ("preset '" + nameOrFile.toStdString() + "': a damaged preset file: " + problem.toStdString());
}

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
    checkPresetFile (data, nameOrFile);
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

/** Whether the plug-in takes the preset's state, as a host can tell: the plug-in reports no
    error when it ignores a state it cannot read, so the preset is loaded twice into `probe`
    (a spare instance), the second time over different values of every parameter but bypass.
    A state the plug-in read sets every parameter the same way both times; one it ignored
    leaves them where they were. An empty string when the preset is taken, else the reason. */
inline juce::String presetRefusal (juce::AudioPluginInstance& probe, const juce::MemoryBlock& data)
{
    const auto refused =
        "it is not a " + probe.getName() + " preset (the plug-in refused it: it is for another plug-in, or damaged)";
    std::vector<juce::AudioProcessorParameter*> parameters;
    for (auto* p : probe.getParameters())
        if (p != probe.getBypassParameter())
            parameters.push_back (p);

    const auto values = [&]
    {
        std::vector<float> v;
        for (auto* p : parameters)
            v.push_back (p->getValue());
        return v;
    };

    if (! loadVstPreset (probe, data))
        return refused;
    const auto first = values();

    // Every parameter moved far from where the preset put it, and a block processed so that
    // the plug-in itself holds the new values, as it would after a host's automation.
    for (size_t i = 0; i < parameters.size(); ++i)
        parameters[i]->setValueNotifyingHost (first[i] < 0.5f ? 1.0f : 0.0f);
    juce::AudioBuffer<float> block (std::max (probe.getTotalNumInputChannels(), probe.getTotalNumOutputChannels()), 1);
    block.clear();
    juce::MidiBuffer midi;
    probe.processBlock (block, midi);

    if (! loadVstPreset (probe, data))
        return refused;
    const auto second = values();
    for (size_t i = 0; i < parameters.size(); ++i)
        if (std::abs (first[i] - second[i]) > 1.0e-6f)
            return "the plug-in could not read the state it holds (it left its parameters as they were)";
    return {};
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
