// The factory presets' .vstpreset files as a VST3 host loads them: each file read back in
// Steinberg's preset file format, its class ID checked, its component chunk handed to the
// audio module (IComponent::setState) and to the edit controller (setComponentState), and
// its controller chunk to the controller (setState).

#include "HostMessageLoop.h"
#include "XvfbEnvironment.h"
#include "host/PresetFileReader.h"
#include "host/Vst3TestHost.h"

#include <plugin/Presets.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <numeric>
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
class LockingHost final : public testhost::HostObject<Vst::IComponentHandler>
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
        runHostMessageLoop (std::chrono::milliseconds (5));
    EXPECT_NE (host.restartFlags.load() & Vst::kParamValuesChanged, 0);

    const auto freq = vst3Id ("freq");
    Vst::String128 shown{};
    ASSERT_EQ (instance.controller->getParamStringByValue (freq, instance.controller->getParamNormalized (freq), shown),
               kResultOk);
    EXPECT_EQ (testhost::toString (shown), shownText (Presets::freq, preset.values[Presets::freq]));

    instance.controller->setComponentHandler (nullptr);
}

namespace
{
constexpr int loudnessBlock = 512;
constexpr int windowBlocks = 32; // 16384 frames: 0.34 s at 48 kHz

// The track's audio: seeded noise at about -25 dBFS RMS, the same for every run.
struct TrackAudio
{
    uint32_t seed = 12345;

    void fill (std::vector<std::vector<float>>& audio)
    {
        for (auto& channel : audio)
            for (auto& sample : channel)
            {
                seed = seed * 1664525u + 1013904223u;
                sample = 0.1f * ((float) (seed >> 8) / 8388608.0f - 1.0f);
            }
    }
};

// Runs `blocks` blocks through a started instance; `before (block, changes)` may queue
// parameter changes for each block first. Returns every block's mean square.
template <typename Before>
std::vector<double> runBlocks (Instance& instance, TrackAudio& track, int blocks, Before&& before)
{
    std::vector<std::vector<float>> audio (2, std::vector<float> (loudnessBlock));
    testhost::ParameterChanges changes;
    std::vector<double> energies;
    for (int block = 0; block < blocks; ++block)
    {
        changes.clear();
        before (block, changes);
        track.fill (audio);
        instance.process (audio, loudnessBlock, &changes);
        double sum = 0.0;
        for (const auto& channel : audio)
            for (float sample : channel)
                sum += (double) sample * sample;
        energies.push_back (sum / (2.0 * loudnessBlock));
    }
    return energies;
}

double toDb (double meanSquare)
{
    return 10.0 * std::log10 (std::max (meanSquare, 1e-30));
}

// The level of the last `count` blocks, and of the loudest window of windowBlocks blocks
// from block `from` on.
struct Loudness
{
    double settledDb, loudestWindowDb;
};

Loudness loudness (const std::vector<double>& energies, size_t from, size_t count)
{
    const auto mean = [&] (size_t begin, size_t n) {
        return std::accumulate (energies.begin() + (long) begin, energies.begin() + (long) (begin + n), 0.0) /
               (double) n;
    };
    double loudest = 0.0;
    for (size_t begin = from; begin + windowBlocks <= energies.size(); ++begin)
        loudest = std::max (loudest, mean (begin, windowBlocks));
    return { toDb (mean (energies.size() - count, count)), toDb (loudest) };
}

std::vector<uint8_t> componentChunk (const char* presetName)
{
    const auto file =
        readPresetFile (readFile (fs::path (KESTRUNE_VST3_PRESETS) / (std::string (presetName) + ".vstpreset")));
    return file.has_value() ? file->chunks.at ("Comp") : std::vector<uint8_t>{};
}

// Hands a preset's component chunk to the audio module and the edit controller, as a host
// loads a .vstpreset.
void loadChunk (Instance& instance, const std::vector<uint8_t>& chunk)
{
    instance.component->setState (streamOf (chunk));
    instance.controller->setComponentState (streamOf (chunk));
}

// What the edit controller shows for the eight parameters, as parameter changes for a block
// (hosts such as Ardour re-read these after a load and send them on with the next block).
void queueControllerValues (Instance& instance, testhost::ParameterChanges& changes)
{
    for (size_t i = 0; i < 8; ++i)
        changes.add (testhost::parameterIds[i], instance.controller->getParamNormalized (testhost::parameterIds[i]));
}

enum class LoadOrder
{
    betweenBlocks,           // the host's message thread loads between two blocks, then sends the values on
    duringBlocks,            // another thread loads while blocks keep coming with freq automation
    previousValuesArriveLate // the block after the load still carries the previous preset's values
};
} // namespace

// Whatever order a host gives its calls around a preset load, the output ends up as loud as
// the values the plug-in then reports (its saved state) make it, and never gets louder than
// those values' own level, beyond what the filters' switch from one preset to the next gives.
TEST (Vst3Presets, NoLoadOrderMakesTheOutputLouderThanTheLoadedValues)
{
    constexpr int before = 50, after = 400, settled = 300;
    const auto quiet = componentChunk ("Init");
    ASSERT_FALSE (quiet.empty());

    const struct
    {
        const char* preset;
        LoadOrder order;
    } cases[] = {
        { "Whistling Sweep", LoadOrder::betweenBlocks },
        { "Whistling Sweep", LoadOrder::duringBlocks },
        { "Whistling Sweep", LoadOrder::previousValuesArriveLate },
        { "Resonant Sweep", LoadOrder::betweenBlocks },
        { "Resonant Sweep", LoadOrder::duringBlocks },
        { "Resonant Sweep", LoadOrder::previousValuesArriveLate },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.preset) + ", order " + std::to_string ((int) c.order));
        const auto loud = componentChunk (c.preset);
        ASSERT_FALSE (loud.empty());

        Instance instance;
        loadChunk (instance, quiet);
        instance.start (48000.0, loudnessBlock);
        TrackAudio track;
        auto energies = runBlocks (instance, track, before, [] (int, auto&) {});

        // The values the plug-in shows once the preset is loaded, as a host reads them.
        Instance scratch;
        loadChunk (scratch, loud);
        testhost::ParameterChanges presetValues;
        queueControllerValues (scratch, presetValues);

        std::vector<double> loaded;
        if (c.order == LoadOrder::duringBlocks)
        {
            std::atomic<bool> playing{ false }, done{ false };
            std::thread loader (
                [&]
                {
                    while (! playing)
                        std::this_thread::yield();
                    loadChunk (instance, loud);
                    done = true;
                });
            // The host's audio thread keeps playing its freq automation meanwhile: a lane that
            // holds the preset's own freq, so that every order ends on the preset's values.
            const auto presetFreq = scratch.controller->getParamNormalized (testhost::parameterIds[3]);
            while (! done)
            {
                const auto more =
                    runBlocks (instance, track, 1,
                               [&] (int, auto& changes) { changes.add (testhost::parameterIds[3], presetFreq); });
                loaded.insert (loaded.end(), more.begin(), more.end());
                playing = true;
            }
            loader.join();
        }
        else
        {
            testhost::ParameterChanges previousValues;
            queueControllerValues (instance, previousValues);
            loadChunk (instance, loud);
            // The host then sends what it read: the new values with the next block, or first
            // the previous preset's, still queued from before the load, and the new ones after.
            const auto copyInto = [] (testhost::ParameterChanges& from, testhost::ParameterChanges& to)
            {
                for (int32 i = 0; i < from.getParameterCount(); ++i)
                {
                    auto* queue = from.getParameterData (i);
                    int32 offset = 0;
                    Vst::ParamValue value = 0.0;
                    queue->getPoint (0, offset, value);
                    to.add (queue->getParameterId(), value);
                }
            };
            const bool late = c.order == LoadOrder::previousValuesArriveLate;
            const auto more = runBlocks (instance, track, late ? 2 : 1,
                                         [&] (int block, auto& changes)
                                         { copyInto (late && block == 0 ? previousValues : presetValues, changes); });
            loaded.insert (loaded.end(), more.begin(), more.end());
        }
        const auto rest = runBlocks (instance, track, after, [] (int, auto&) {});
        loaded.insert (loaded.end(), rest.begin(), rest.end());
        energies.insert (energies.end(), loaded.begin(), loaded.end());
        const auto got = loudness (energies, before, settled);

        // The same values from the start, in a fresh instance: the plug-in's own saved state.
        Instance reference;
        ASSERT_EQ (reference.setState (instance.getState()), kResultOk);
        reference.start (48000.0, loudnessBlock);
        TrackAudio referenceTrack;
        const auto want =
            loudness (runBlocks (reference, referenceTrack, before + after, [] (int, auto&) {}), before, settled);

        // Every order ends on the preset's values...
        for (size_t i = 0; i < 8; ++i)
            EXPECT_NEAR (instance.controller->getParamNormalized (testhost::parameterIds[i]),
                         scratch.controller->getParamNormalized (testhost::parameterIds[i]), 1e-6)
                << "parameter " << testhost::parameterIds[i];
        // ...and sounds as loud as those values do, never louder on the way, beyond the
        // noise's own spread and the filters' switch (36 runs of each case: at most 0.4 dB
        // apart in both measures).
        EXPECT_NEAR (got.settledDb, want.settledDb, 1.0);
        EXPECT_LE (got.loudestWindowDb, want.loudestWindowDb + 1.5)
            << "settled " << got.settledDb << " dB, reference " << want.settledDb << " dB";
        instance.stop();
        reference.stop();
    }
}
