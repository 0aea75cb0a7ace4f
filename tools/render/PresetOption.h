#pragma once

// The render tool's factory presets: --preset NAME (a preset of the table, in any case) or
// --preset FILE.vstpreset, loaded into the hosted plug-in the way a DAW loads a preset file,
// and --list-presets, which prints the table.

#include "Errors.h"

#include <plugin/PresetFiles.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace render
{
/** Refuses (UsageError) .vstpreset data that is not a Kestrune preset or whose layout is
    damaged, before any plug-in sees it. */
inline void checkPresetFile (const juce::MemoryBlock& data, const juce::String& nameOrFile)
{
    const auto classId = PresetFiles::classIdOf (data);
    if (classId.isEmpty())
        throw UsageError ("'" + nameOrFile.toStdString() + "' is not a VST3 preset file");
    if (classId != PresetFiles::audioModuleClassId())
        throw UsageError ("'" + nameOrFile.toStdString() + "' is not a Kestrune preset (it is for another plug-in)");
    if (const auto problem = PresetFiles::layoutProblemOf (data); problem.isNotEmpty())
        throw UsageError ("preset '" + nameOrFile.toStdString() + "': a damaged preset file: " + problem.toStdString());
}

/** What --preset names, as .vstpreset data: a factory preset's, or a file's. An unknown
    name, or a file that is not a Kestrune preset, is a UsageError. Needs JUCE initialised
    (a factory preset's state comes from the processor itself). */
inline juce::MemoryBlock presetData (const juce::String& nameOrFile)
{
    if (! nameOrFile.endsWithIgnoreCase (".vstpreset"))
    {
        if (const auto* preset = Presets::find (nameOrFile.toStdString()))
            return PresetFiles::vstPreset (*preset);
        throw UsageError ("unknown preset '" + nameOrFile.toStdString() +
                          "' (--list-presets shows the factory presets; a file ends in .vstpreset)");
    }

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (nameOrFile);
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
    return loader.loaded;
}

/** Whether the plug-in takes the preset's state, as a host can tell: the plug-in reports no
    error when it ignores a state it cannot read, so the preset is loaded twice into `probe`
    (a spare instance), the second time over different values of every parameter but bypass.
    A state the plug-in read sets every parameter the same way both times; one it ignored
    leaves them where they were. An empty string when the preset is taken, else the reason. */
inline juce::String presetRefusal (juce::AudioPluginInstance& probe, const juce::MemoryBlock& data)
{
    const auto refused = "the plug-in refused the state it holds";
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

/** The name a loaded preset goes by: the factory preset's own, or the file's name. */
inline juce::String presetName (const juce::String& nameOrFile)
{
    if (const auto* preset = Presets::find (nameOrFile.toStdString()))
        return preset->name;
    return juce::File::getCurrentWorkingDirectory().getChildFile (nameOrFile).getFileNameWithoutExtension();
}

/** --list-presets: every factory preset with its eight values and what it sounds like. */
inline std::string presetTable()
{
    std::string table = "Factory presets (--preset NAME, any case):\n\n";
    char line[256];
    std::snprintf (line, sizeof (line), "%-16s %6s %4s %6s %6s %5s %5s %5s %6s  %s\n", "name", "noise", "tone", "mix",
                   "freq", "width", "peak", "input", "output", "what it sounds like");
    table += line;
    for (const auto& preset : Presets::factory)
    {
        const auto& v = preset.values;
        std::snprintf (line, sizeof (line), "%-16s %6.2f %4s %6.2f %6.0f %5.2f %5.2f %5.2f %6.2f  %s\n", preset.name,
                       (double) v[Presets::noise],
                       v[Presets::tone] == 0.0f   ? "W"
                       : v[Presets::tone] == 1.0f ? "P"
                                                  : "B",
                       (double) v[Presets::mix], (double) v[Presets::freq], (double) v[Presets::width],
                       (double) v[Presets::peak], (double) v[Presets::input], (double) v[Presets::output],
                       preset.description);
        table += line;
    }
    return table;
}
} // namespace render
