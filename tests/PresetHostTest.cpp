// The factory presets' .vstpreset files as a VST3 host loads them: Steinberg's own preset
// file code reads each file, checks its class ID, and hands its component chunk to the
// audio module (IComponent::setState) and to the edit controller (setComponentState), then
// the controller's own chunk to the controller.

#include "XvfbEnvironment.h"
#include "host/Vst3TestHost.h"
#include "public.sdk/source/vst/vstpresetfile.h"

#include <plugin/Presets.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>

using namespace Steinberg;
using testhost::Instance;

namespace
{
namespace fs = std::filesystem;

const auto* const xvfb = ::testing::AddGlobalTestEnvironment (new XvfbEnvironment);

std::vector<uint8_t> readFile (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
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
        auto bytes = readFile (fs::path (KESTRUNE_VST3_PRESETS) / (std::string (preset.name) + ".vstpreset"));
        ASSERT_GT (bytes.size(), 48u);
        auto stream = owned (new MemoryStream (bytes.data(), (TSize) bytes.size()));

        Vst::PresetFile file (stream);
        ASSERT_TRUE (file.readChunkList());
        char classId[33]{};
        file.getClassID().toString (classId);
        EXPECT_STREQ (classId, "ABCDEF019182FAEB5461726E4B737472");

        const auto* component = file.getEntry (Vst::kComponentState);
        const auto* controllerChunk = file.getEntry (Vst::kControllerState);
        ASSERT_NE (component, nullptr);
        ASSERT_NE (controllerChunk, nullptr);
        EXPECT_EQ (controllerChunk->size, 0);
        const std::vector<uint8_t> chunk (bytes.begin() + component->offset,
                                          bytes.begin() + component->offset + component->size);

        // The processor's blob in the chunk holds the table's values exactly.
        const std::string text (chunk.begin(), chunk.end());
        const std::regex param (R"re(<PARAM id="([a-z]+)" value="([-0-9.e]+)")re");
        std::map<std::string, float> stored;
        for (std::sregex_iterator it (text.begin(), text.end(), param), end; it != end; ++it)
            stored[(*it)[1]] = std::stof ((*it)[2]);
        ASSERT_EQ (stored.size(), Presets::numSlots);
        for (size_t slot = 0; slot < Presets::numSlots; ++slot)
            EXPECT_EQ (stored.at (Presets::ids[slot]), preset.values[slot]) << Presets::ids[slot];

        Instance instance;
        ASSERT_TRUE (Vst::PresetFile::loadPreset (stream, file.getClassID(), instance.component, instance.controller));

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
        EXPECT_EQ (instance.getState(), chunk);
    }
}
