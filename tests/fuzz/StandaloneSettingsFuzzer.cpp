// libFuzzer target: the Standalone application's settings file. The check that decides
// whether the application may hand the file to JUCE runs on the bytes; a file it lets
// through is then read as the application reads it (JUCE's properties file, the plug-in's
// state restored from it, the device set-up parsed), which must neither crash nor allocate
// beyond the file's own size.

#include <plugin/PluginProcessor.h>
#include <plugin/StandaloneSettings.h>

#include "FuzzSupport.h"

#include <cstdint>

namespace
{
struct Target
{
    juce::ScopedJuceInitialiser_GUI juce;
    TWKestruneAudioProcessor processor;
    juce::TemporaryFile file{ ".settings" };
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& t = fuzz::persistent<Target>();
    if (StandaloneSettings::problemWith (data, size).isNotEmpty())
        return 0;

    t.file.getFile().replaceWithData (data, size);
    juce::PropertiesFile::Options options;
    juce::PropertiesFile settings (t.file.getFile(), options);
    juce::MemoryBlock state;
    if (state.fromBase64Encoding (settings.getValue ("filterState")) && state.getSize() > 0)
        t.processor.setStateInformation (state.getData(), (int) state.getSize());
    if (auto setup = settings.getXmlValue ("audioSetup"))
        fuzz::check (setup->hasTagName ("DEVICESETUP"));
    return 0;
}
