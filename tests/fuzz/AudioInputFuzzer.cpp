// libFuzzer target: an audio file as kestrune-render opens it, in every format the tool
// registers. The file is refused or read whole; a reader that comes back has a header the
// render can use and has read every sample it declares.

#include <render/AudioInput.h>

#include "FuzzSupport.h"

#include <cmath>
#include <cstdint>

namespace
{
struct Target
{
    juce::AudioFormatManager formats;
    Target() { formats.registerBasicFormats(); }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& t = fuzz::persistent<Target>();
    try
    {
        const auto reader =
            render::input::open (t.formats, std::make_unique<juce::MemoryInputStream> (data, size, false), "fuzzed");
        fuzz::check (reader->numChannels >= 1 && reader->lengthInSamples >= 1);
        fuzz::check (std::isfinite (reader->sampleRate) && reader->sampleRate >= render::input::lowestRate);
    }
    catch (const render::Failure& failure)
    {
        fuzz::check (failure.code == 4);
    }
    return 0;
}
