// libFuzzer target: a .vstpreset file as kestrune-render reads it. The tool's own checks of
// the file come first; what passes them is tried in a spare instance of the built bundle,
// loaded through JUCE's VST3 hosting as the tool loads it, and only a preset the plug-in
// takes is loaded into the instance that renders. A refused file leaves that instance's
// parameters exactly as they were; a taken one leaves every parameter inside its range.

#include <render/PresetOption.h>

#include "FuzzSupport.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace
{
struct Target
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioPluginFormatManager formats;
    std::unique_ptr<juce::AudioPluginInstance> rendering, probe;

    Target()
    {
        formats.addFormat (new juce::VST3PluginFormat());
        juce::OwnedArray<juce::PluginDescription> found;
        formats.getFormat (0)->findAllTypesForFile (found,
                                                    std::filesystem::weakly_canonical (KESTRUNE_VST3_BUNDLE).string());
        fuzz::check (! found.isEmpty());
        juce::String error;
        rendering = formats.createPluginInstance (*found[0], 48000.0, 256, error);
        probe = formats.createPluginInstance (*found[0], 48000.0, 256, error);
        fuzz::check (rendering != nullptr && probe != nullptr);
        rendering->prepareToPlay (48000.0, 256);
        probe->prepareToPlay (48000.0, 256);
    }
};

std::vector<float> valuesOf (juce::AudioPluginInstance& plugin)
{
    std::vector<float> values;
    for (auto* p : plugin.getParameters())
        values.push_back (p->getValue());
    return values;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& t = fuzz::persistent<Target>();
    const juce::MemoryBlock preset (data, size);
    try
    {
        render::checkPresetFile (preset, "fuzzed.vstpreset");
    }
    catch (const render::UsageError&)
    {
        return 0;
    }

    const auto before = valuesOf (*t.rendering);
    if (render::presetRefusal (*t.probe, preset).isNotEmpty())
    {
        fuzz::check (valuesOf (*t.rendering) == before);
        return 0;
    }
    fuzz::check (render::loadVstPreset (*t.rendering, preset));
    for (float value : valuesOf (*t.rendering))
        fuzz::check (std::isfinite (value) && value >= 0.0f && value <= 1.0f);
    return 0;
}
