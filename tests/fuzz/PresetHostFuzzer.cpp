// libFuzzer target: a .vstpreset file through the test host's loading path, as the preset
// tests load the factory presets: the file read with the host's reader, its component chunk
// handed to the audio module and the edit controller, its controller chunk to the
// controller. Whatever the bytes, every parameter stays finite and inside its range.

#include "host/PresetFileReader.h"
#include "host/Vst3TestHost.h"

#include "FuzzSupport.h"

#include <cmath>
#include <cstdint>

namespace
{
struct Target
{
    testhost::Instance instance;
    std::vector<uint8_t> defaults = instance.getState();
};

Steinberg::IPtr<Steinberg::MemoryStream> streamOf (const std::vector<uint8_t>& bytes)
{
    auto stream = Steinberg::owned (new Steinberg::MemoryStream);
    Steinberg::int32 written = 0;
    if (! bytes.empty())
        stream->write (const_cast<uint8_t*> (bytes.data()), (Steinberg::int32) bytes.size(), &written);
    stream->seek (0, Steinberg::IBStream::kIBSeekSet, nullptr);
    return stream;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto file = testhost::readPresetFile ({ data, data + size });
    if (! file || file->chunks.count ("Comp") == 0)
        return 0;

    auto& t = fuzz::persistent<Target>();
    auto& instance = t.instance;
    fuzz::check (instance.setState (t.defaults) == Steinberg::kResultOk);
    instance.component->setState (streamOf (file->chunks.at ("Comp")));
    instance.controller->setComponentState (streamOf (file->chunks.at ("Comp")));
    if (file->chunks.count ("Cont") != 0)
        instance.controller->setState (streamOf (file->chunks.at ("Cont")));

    for (auto id : testhost::parameterIds)
    {
        const double value = instance.controller->getParamNormalized (id);
        fuzz::check (std::isfinite (value) && value >= 0.0 && value <= 1.0);
    }
    return 0;
}
