// The factory presets' .vstpreset files as a VST3 host loads them: each file read back in
// Steinberg's preset file format, its class ID checked, its component chunk handed to the
// audio module (IComponent::setState) and to the edit controller (setComponentState), and
// its controller chunk to the controller (setState).

#include "XvfbEnvironment.h"
#include "host/PresetFileReader.h"
#include "host/Vst3TestHost.h"

#include <plugin/Presets.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>

using namespace Steinberg;
using testhost::Instance;
using testhost::readPresetFile;

namespace
{
namespace fs = std::filesystem;

const auto* const xvfb = ::testing::AddGlobalTestEnvironment (new XvfbEnvironment);

std::vector<uint8_t> readFile (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

IPtr<MemoryStream> streamOf (const std::vector<uint8_t>& bytes)
{
    auto stream = owned (new MemoryStream);
    int32 written = 0;
    if (! bytes.empty())
        stream->write (const_cast<uint8_t*> (bytes.data()), (int32) bytes.size(), &written);
    stream->seek (0, IBStream::kIBSeekSet, nullptr);
    return stream;
}

// The VST3 parameter ID hosts use for a string ID: 31-hash of its characters, top bit clear.
Vst::ParamID vst3Id (const char* id)
{
    uint32_t hash = 0;
    for (const char* c = id; *c != 0; ++c)
        hash = hash * 31 + (uint32_t) (unsigned char) *c;
    return hash & 0x7fffffff;
}

// The text the plug-in shows for a plain value: the colour letter for the tone, otherwise two
// decimals, and "0" below 0.01.
std::string shownText (size_t slot, float value)
{
    if (slot == Presets::tone)
        return value == 2.0f ? "B" : value == 1.0f ? "P" : "W";
    if ((int) (value * 100.0f) == 0)
        return "0";
    char text[32];
    std::snprintf (text, sizeof (text), "%.2f", (double) value);
    return text;
}
} // namespace

TEST (Vst3Presets, TheFolderHoldsOneFilePerTablePreset)
{
    std::set<std::string> files, expected;
    for (const auto& entry : fs::directory_iterator (KESTRUNE_VST3_PRESETS))
        files.insert (entry.path().filename().string());
    for (const auto& preset : Presets::factory)
        expected.insert (std::string (preset.name) + ".vstpreset");
    EXPECT_EQ (files, expected);
}

TEST (Vst3Presets, EachFileLoadsExactlyTheTableValues)
{
    for (const auto& preset : Presets::factory)
    {
        SCOPED_TRACE (preset.name);
        const auto file =
            readPresetFile (readFile (fs::path (KESTRUNE_VST3_PRESETS) / (std::string (preset.name) + ".vstpreset")));
        ASSERT_TRUE (file.has_value());
        EXPECT_EQ (file->version, 1);
        EXPECT_EQ (file->classId, "ABCDEF019182FAEB5461726E4B737472");
        ASSERT_EQ (file->chunks.count ("Comp"), 1u);
        ASSERT_EQ (file->chunks.count ("Cont"), 1u);
        const auto& component = file->chunks.at ("Comp");

        // The processor's blob in the component chunk holds the table's values exactly.
        const std::string text (component.begin(), component.end());
        const std::regex param (R"re(<PARAM id="([a-z]+)" value="([-0-9.e]+)")re");
        std::map<std::string, float> stored;
        for (std::sregex_iterator it (text.begin(), text.end(), param), end; it != end; ++it)
            stored[(*it)[1]] = std::stof ((*it)[2]);
        ASSERT_EQ (stored.size(), Presets::numSlots);
        for (size_t slot = 0; slot < Presets::numSlots; ++slot)
            EXPECT_EQ (stored.at (Presets::ids[slot]), preset.values[slot]) << Presets::ids[slot];

        Instance instance;
        ASSERT_EQ (instance.component->setState (streamOf (component)), kResultOk);
        ASSERT_EQ (instance.controller->setComponentState (streamOf (component)), kResultOk);
        const auto controllerResult = instance.controller->setState (streamOf (file->chunks.at ("Cont")));
        EXPECT_TRUE (controllerResult == kResultOk || controllerResult == kNotImplemented);

        for (size_t slot = 0; slot < Presets::numSlots; ++slot)
        {
            const auto id = vst3Id (Presets::ids[slot]);
            Vst::String128 shown{};
            ASSERT_EQ (
                instance.controller->getParamStringByValue (id, instance.controller->getParamNormalized (id), shown),
                kResultOk);
            EXPECT_EQ (testhost::toString (shown), shownText (slot, preset.values[slot])) << Presets::ids[slot];
        }

        // The chunk is byte for byte what the audio module writes for these values.
        EXPECT_EQ (instance.getState(), component);
    }
}
