// kestrune-vst3-values PRESET.vstpreset: the values the plug-in's edit controller shows after
// a host loads that preset file (its component chunk handed to the audio module, then the
// module's state to the controller), as "Title=value" words, normalised as VST3 hosts see
// them, in the controller's parameter order. The bundle is $KESTRUNE_VST3 (the host rows name
// the installed package's). The VST3 rows compare their host's values after a preset load
// with these: the plug-in's own answer.

#include "../host/PresetFileReader.h"
#include "../host/Vst3TestHost.h"

#include <cstdio>
#include <fstream>
#include <iterator>

using namespace Steinberg;

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: kestrune-vst3-values PRESET.vstpreset\n");
        return 2;
    }
    std::ifstream in (argv[1], std::ios::binary);
    const auto file =
        testhost::readPresetFile ({ std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() });
    if (! file.has_value() || file->chunks.count ("Comp") == 0)
    {
        std::fprintf (stderr, "kestrune-vst3-values: %s is not a VST3 preset file\n", argv[1]);
        return 1;
    }

    testhost::Instance instance;
    if (instance.setState (file->chunks.at ("Comp")) != kResultOk)
    {
        std::fprintf (stderr, "kestrune-vst3-values: the plug-in refused %s\n", argv[1]);
        return 1;
    }
    const char* separator = "";
    for (int32 i = 0; i < instance.controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info{};
        if (instance.controller->getParameterInfo (i, info) != kResultOk ||
            (info.flags & Vst::ParameterInfo::kIsBypass))
            continue;
        std::printf ("%s%s=%.6g", separator, testhost::toString (info.title).c_str(),
                     instance.controller->getParamNormalized (info.id));
        separator = " ";
    }
    std::printf ("\n");
    return 0;
}
