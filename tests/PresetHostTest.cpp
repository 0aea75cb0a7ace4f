// The factory presets' .vstpreset files as a VST3 host loads them: each file read back in
// Steinberg's preset file format, its class ID checked, its component chunk handed to the
// audio module (IComponent::setState) and to the edit controller (setComponentState), and
// its controller chunk to the controller (setState).

#include "XvfbEnvironment.h"
#include "host/PresetFileReader.h"
#include "host/Vst3TestHost.h"

#include <plugin/Presets.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <thread>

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

/** A host that, like Ardour 7.3, holds one non-recursive lock while it loads a preset into
    the audio module and the edit controller, and takes the same lock in restartComponent.
    A call back into the host while it holds the lock on that thread would wait for ever: it
    is counted instead. */
class LockingHost final : public Vst::IComponentHandler
{
public:
    template <typename Fn>
    void whileHoldingTheLock (Fn&& fn)
    {
        const std::lock_guard<std::mutex> guard (lock);
        holder = std::this_thread::get_id();
        fn();
        holder = std::thread::id();
    }

    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        if (holder.load() == std::this_thread::get_id())
        {
            ++callsThatWouldHang;
            return kResultFalse;
        }
        const std::lock_guard<std::mutex> guard (lock);
        restartFlags |= flags;
        return kResultOk;
    }

    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, Vst::IComponentHandler::iid) ||
            FUnknownPrivate::iidEqual (iid, FUnknown::iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    std::atomic<int> callsThatWouldHang{ 0 };
    std::atomic<int32> restartFlags{ 0 };

private:
    std::mutex lock;
    std::atomic<std::thread::id> holder{};
};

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

TEST (Vst3Presets, LoadingUnderTheHostsLockNeverCallsBackIntoTheHostAndStillReportsTheNewValues)
{
    const auto& preset = Presets::factory[4];
    SCOPED_TRACE (preset.name);
    const auto file =
        readPresetFile (readFile (fs::path (KESTRUNE_VST3_PRESETS) / (std::string (preset.name) + ".vstpreset")));
    ASSERT_TRUE (file.has_value());
    const auto& component = file->chunks.at ("Comp");

    LockingHost host;
    Instance instance;
    ASSERT_EQ (instance.controller->setComponentHandler (&host), kResultOk);

    host.whileHoldingTheLock (
        [&]
        {
            ASSERT_EQ (instance.component->setState (streamOf (component)), kResultOk);
            ASSERT_EQ (instance.controller->setComponentState (streamOf (component)), kResultOk);
        });
    EXPECT_EQ (host.callsThatWouldHang.load(), 0);

    // Once the host's call has returned, the plug-in asks it to re-read the parameter values.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while ((host.restartFlags.load() & Vst::kParamValuesChanged) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    EXPECT_NE (host.restartFlags.load() & Vst::kParamValuesChanged, 0);

    const auto freq = vst3Id ("freq");
    Vst::String128 shown{};
    ASSERT_EQ (instance.controller->getParamStringByValue (freq, instance.controller->getParamNormalized (freq), shown),
               kResultOk);
    EXPECT_EQ (testhost::toString (shown), shownText (Presets::freq, preset.values[Presets::freq]));

    instance.controller->setComponentHandler (nullptr);
}
