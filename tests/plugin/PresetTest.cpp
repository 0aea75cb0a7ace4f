// The factory presets: the table itself, each preset's sound through the render tool (which
// loads it into the built bundle as a host loads a .vstpreset), the tool's preset options,
// and the demo riser that ./kestrune demo renders with one of them.

#include "AudioFiles.h"

#include <plugin/PluginProcessor.h>
#include <plugin/PresetFiles.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <tuple>
#include <unistd.h>

namespace
{
ProgramRun render (const juce::StringArray& args)
{
    // A home of its own, with no presets in it: a user's own presets in ~/.vst3 (one called
    // like a name these tests expect to be unknown, say) must not change what the tool finds.
    static const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getChildFile ("kestrune-preset-tests-home-" + juce::String (getpid()));
    juce::StringArray command{ "env", "HOME=" + home.getFullPathName(), KESTRUNE_RENDER, "--plugin",
                               std::filesystem::weakly_canonical (KESTRUNE_BUNDLE).string() };
    command.addArray (args);
    return runProgram (command);
}

double binHz (double rate)
{
    return rate / fftSize;
}

/** The power in [lo, hi] Hz, in dB. */
double bandPowerDb (const std::vector<double>& power, double rate, double lo, double hi)
{
    double sum = 0.0;
    for (auto k = (size_t) std::ceil (lo / binHz (rate)); k <= (size_t) (hi / binHz (rate)) && k < power.size(); ++k)
        sum += power[k];
    return 10.0 * std::log10 (sum + 1e-30);
}

struct Levels
{
    float peak = 0.0f;
    bool finite = true;
};

Levels levelsOf (const Audio& audio)
{
    Levels levels;
    for (int ch = 0; ch < audio.channels; ++ch)
        for (int i = 0; i < audio.samples.getNumSamples(); ++i)
        {
            const float v = audio.samples.getSample (ch, i);
            levels.finite = levels.finite && std::isfinite (v);
            levels.peak = std::max (levels.peak, std::abs (v));
        }
    return levels;
}

double toDb (double gain)
{
    return 20.0 * std::log10 (gain);
}

struct PresetFixture : ::testing::Test
{
    void SetUp() override
    {
        folder = juce::File::createTempFile ("kestrune-preset-test");
        folder.createDirectory();
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::String out (const juce::String& name) const { return folder.getChildFile (name).getFullPathName(); }

    juce::File folder;
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
};
} // namespace

//==============================================================================
TEST (PresetTable, ValuesAreInRangeOnTheGridAndEveryPresetIsDistinct)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    TWKestruneAudioProcessor processor;
    const auto& parameters = processor.getParameters();

    EXPECT_GE (Presets::count, 8u);
    EXPECT_LE (Presets::count, 12u);
    EXPECT_STREQ (Presets::factory[0].name, "Init");

    std::set<juce::String> names;
    for (const auto& preset : Presets::factory)
    {
        SCOPED_TRACE (preset.name);
        EXPECT_TRUE (names.insert (juce::String (preset.name).toLowerCase()).second) << "name used twice";
        EXPECT_EQ (Presets::find (juce::String (preset.name).toUpperCase().toStdString()), &preset);
        EXPECT_GT (std::strlen (preset.description), 10u);

        for (size_t slot = 0; slot < Presets::numSlots; ++slot)
        {
            auto& parameter = *dynamic_cast<juce::RangedAudioParameter*> (parameters[(int) slot]);
            ASSERT_EQ (parameter.getParameterID(), Presets::ids[slot]);
            const auto& range = parameter.getNormalisableRange();
            const float value = preset.values[slot];
            EXPECT_TRUE (value >= range.start && value <= range.end) << Presets::ids[slot] << " " << value;
            EXPECT_EQ (parameter.convertFrom0to1 (parameter.convertTo0to1 (value)), value)
                << Presets::ids[slot] << " " << value << " is not a value the parameter holds";

            // Init is the plug-in as it starts.
            if (&preset == &Presets::factory[0])
            {
                EXPECT_EQ (value, parameter.convertFrom0to1 (parameter.getDefaultValue())) << Presets::ids[slot];
            }
        }
    }
    EXPECT_EQ (Presets::find ("no such preset"), nullptr);

    for (size_t a = 0; a < Presets::count; ++a)
        for (size_t b = a + 1; b < Presets::count; ++b)
            EXPECT_NE (Presets::factory[a].values, Presets::factory[b].values)
                << Presets::factory[a].name << " and " << Presets::factory[b].name << " are the same preset";
}

// Each preset under a freq sweep over the built-in loop (peaking at about -6 dBFS): clean,
// below full scale, and rising.
TEST_F (PresetFixture, EveryPresetRisesWithFreqBelowFullScale)
{
    for (const auto& preset : Presets::factory)
    {
        SCOPED_TRACE (preset.name);
        const auto file = out ("sweep.wav");
        const auto run = render ({ "--preset", preset.name, "--in", "pink-loop", "--seconds", "4", "--ramp",
                                   "freq=150:8000:exp", "--out", file, "--quiet" });
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto audio = readWav (file);
        const auto levels = levelsOf (audio);
        EXPECT_TRUE (levels.finite);
        EXPECT_LT (toDb (levels.peak), -0.5);

        const double first = centroidHz (spectrum (audio, 0, 48000), 48000.0);
        const double last = centroidHz (spectrum (audio, 3 * 48000, 48000), 48000.0);
        EXPECT_GT (last, 1.5 * first) << "first second " << first << " Hz, last second " << last << " Hz";
    }
}

// --preset takes a factory preset's name in any case, or a .vstpreset file, and applies it
// before --set: Noise Only with mix and output set back to 0 gives the loop through a flat
// peaking filter, exactly as the defaults with mix 0 do.
TEST_F (PresetFixture, PresetsLoadByNameOrFileBeforeSettings)
{
    const auto listed = render ({ "--list-presets" });
    ASSERT_EQ (listed.exitCode, 0) << listed.output;
    for (const auto& preset : Presets::factory)
        EXPECT_TRUE (listed.output.contains (preset.name)) << listed.output;

    const auto byName =
        render ({ "--preset", "wHISTLING sweep", "--in", "silence", "--seconds", "0.1", "--out", out ("name.wav") });
    ASSERT_EQ (byName.exitCode, 0) << byName.output;
    EXPECT_TRUE (byName.output.contains ("preset Whistling Sweep: noise 0 tone W mix 70.00 freq 600.00 width "
                                         "3.60 peak 12.00 input 0 output 1.00"))
        << byName.output;

    const auto file = folder.getChildFile ("Mine.vstpreset");
    const auto data = PresetFiles::vstPreset (*Presets::find ("brown rumble"));
    ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
    const auto byFile = render (
        { "--preset", file.getFullPathName(), "--in", "silence", "--seconds", "0.1", "--out", out ("file.wav") });
    ASSERT_EQ (byFile.exitCode, 0) << byFile.output;
    EXPECT_TRUE (byFile.output.contains ("preset Mine: noise 0 tone B")) << byFile.output;

    ASSERT_EQ (render ({ "--preset", "noise only", "--set", "mix=0", "--set", "output=0", "--out", out ("after.wav"),
                         "--seconds", "2", "--quiet" })
                   .exitCode,
               0);
    ASSERT_EQ (render ({ "--set", "mix=0", "--out", out ("plain.wav"), "--seconds", "2", "--quiet" }).exitCode, 0);
    const auto after = readWav (folder.getChildFile ("after.wav"));
    const auto plain = readWav (folder.getChildFile ("plain.wav"));
    ASSERT_EQ (after.samples.getNumSamples(), plain.samples.getNumSamples());
    EXPECT_LT (largestDifference (after.samples, plain.samples), 1e-6f);
}

TEST_F (PresetFixture, UnknownNamesAndForeignFilesAreRefused)
{
    const auto text = folder.getChildFile ("notes.vstpreset");
    text.replaceWithText ("these are not presets");
    auto foreignData = PresetFiles::vstPreset (Presets::factory[0]);
    static_cast<char*> (foreignData.getData())[8 + 8] = 'F'; // another plug-in's class ID
    const auto foreign = folder.getChildFile ("foreign.vstpreset");
    foreign.replaceWithData (foreignData.getData(), foreignData.getSize());

    struct Case
    {
        juce::String preset;
        const char* message;
    };
    const Case cases[] = {
        { "Bright Thing", "unknown preset 'Bright Thing'" },
        { folder.getChildFile ("missing.vstpreset").getFullPathName(), "cannot read preset" },
        { text.getFullPathName(), "not a VST3 preset" },
        { foreign.getFullPathName(), "not a Kestrune preset" },
    };
    for (const auto& c : cases)
    {
        const auto run =
            render ({ "--preset", c.preset, "--in", "silence", "--seconds", "0.1", "--out", out ("x.wav") });
        EXPECT_EQ (run.exitCode, 2) << c.preset << "\n" << run.output;
        EXPECT_TRUE (run.output.contains ("kestrune-render: error: ")) << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
        EXPECT_EQ (run.output.trim().indexOfChar ('\n'), -1) << run.output;
    }
}

// Broken preset files, as downloaded from anywhere: each is refused with exit code 2 and one
// line naming the file and what is wrong, every time (the tool shuts the plug-in it loaded
// down before it exits, so no run may end in a crash), and no output is written. Two have an
// intact chunk list around a state the plug-in cannot read: only the plug-in can tell, and
// the tool learns it from the plug-in.
TEST_F (PresetFixture, BrokenPresetFilesAreRefusedEveryTime)
{
    const auto good = PresetFiles::vstPreset (*Presets::find ("brown rumble"));
    const auto broken = [&] (const char* name, std::function<void (juce::MemoryBlock&)> damage)
    {
        auto bytes = good;
        damage (bytes);
        const auto file = folder.getChildFile (juce::String (name) + ".vstpreset");
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    };
    const auto bytes = [] (juce::MemoryBlock& b) { return static_cast<char*> (b.getData()); };
    constexpr size_t stateStart = 48; // the component state chunk follows the header

    struct Case
    {
        juce::File file;
        const char* reason;
    };
    const Case cases[] = {
        { broken ("header-only", [] (auto& b) { b.setSize (48); }), "chunk list lies outside the file" },
        { broken ("half", [] (auto& b) { b.setSize (b.getSize() / 2); }), "chunk list lies outside the file" },
        { broken ("far-list",
                  [&] (auto& b)
                  {
                      const juce::int64 far = 0x7fffffff00000000;
                      std::memcpy (bytes (b) + 40, &far, 8);
                  }),
          "chunk list lies outside the file" },
        { broken ("not-a-number",
                  [&] (auto& b)
                  {
                      const float nan = std::numeric_limits<float>::quiet_NaN();
                      std::memcpy (bytes (b) + stateStart, &nan, 4); // over the state's magic number
                  }),
          "the plug-in could not read the state" },
        { broken ("garbled-state",
                  [&] (auto& b)
                  {
                      for (size_t i = stateStart + 8; i < stateStart + 200; ++i)
                          bytes (b)[i] = (char) (i * 37);
                  }),
          "the plug-in could not read the state" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        for (int run = 0; run < 50; ++run)
        {
            const auto result = render ({ "--preset", c.file.getFullPathName(), "--in", "silence", "--seconds", "0.01",
                                          "--out", out ("never.wav") });
            ASSERT_EQ (result.exitCode, 2) << "run " << run << "\n" << result.output;
            if (run == 0)
            {
                EXPECT_TRUE (
                    result.output.startsWith ("kestrune-render: error: preset '" + c.file.getFullPathName() + "': "))
                    << result.output;
                EXPECT_TRUE (result.output.contains (c.reason)) << result.output;
                EXPECT_EQ (result.output.trim().indexOfChar ('\n'), -1) << result.output;
                EXPECT_FALSE (folder.getChildFile ("never.wav").exists());
            }
        }
    }
}

// The demo riser, rendered as ./kestrune demo renders it: over the built-in loop, the
// centroid at least doubles and the band around the moving centre rises by 12 dB or more
// from the first second to the last, the loop's kick still comes through at the end, and
// no sample reaches -1 dBFS.
TEST_F (PresetFixture, TheDemoSoundsLikeARiserOverTheLoop)
{
    const juce::String riser =
        "--preset \"Whistling Sweep\" --ramp freq=150:9000:exp --ramp noise=-24:0 --ramp mix=20:70";
    const juce::String source = "--in pink-loop --seconds 8";
    const auto script = juce::File (KESTRUNE_SCRIPT).loadFileAsString();
    ASSERT_TRUE (script.contains (riser)) << "./kestrune demo no longer renders " << riser;
    ASSERT_TRUE (script.contains (source)) << "./kestrune demo no longer renders " << source;

    auto args = juce::StringArray::fromTokens (source + " " + riser, " ", "\"");
    for (auto& arg : args)
        arg = arg.unquoted();
    args.addArray ({ "--out", out ("demo.wav"), "--quiet" });
    const auto run = render (args);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto audio = readWav (folder.getChildFile ("demo.wav"));
    ASSERT_EQ (audio.samples.getNumSamples(), 8 * 48000);
    const auto levels = levelsOf (audio);
    EXPECT_TRUE (levels.finite);
    EXPECT_LT (toDb (levels.peak), -1.0);

    // The centre frequency the freq ramp gives at a time, and a band a third of an octave
    // either side of where it travels within one second.
    const auto centre = [] (double seconds) { return 150.0 * std::pow (9000.0 / 150.0, seconds / 8.0); };
    const auto second = [&] (int s)
    {
        const auto power = spectrum (audio, s * 48000, 48000);
        return std::tuple{ centroidHz (power, 48000.0),
                           bandPowerDb (power, 48000.0, centre (s) / std::cbrt (2.0), centre (s + 1) * std::cbrt (2.0)),
                           bandPowerDb (power, 48000.0, 20.0, 150.0) };
    };
    const auto [firstCentroid, firstBand, firstLow] = second (0);
    const auto [lastCentroid, lastBand, lastLow] = second (7);

    EXPECT_GE (lastCentroid, 2.0 * firstCentroid) << firstCentroid << " Hz, then " << lastCentroid << " Hz";
    EXPECT_GE (lastBand - firstBand, 12.0) << firstBand << " dB, then " << lastBand << " dB";
    // The loop underneath: its kick, below the band, loses less than 10 dB.
    EXPECT_GT (lastLow, firstLow - 10.0) << firstLow << " dB, then " << lastLow << " dB";
}

// The tool finds presets by name where VST3 hosts find the loaded plug-in's presets: a
// user's own preset in ~/.vst3/presets/<maker>/<plug-in> is listed with the values the
// plug-in shows after loading it, and loads by name like a factory preset.
TEST_F (PresetFixture, PresetsAreFoundWhereHostsLookForThem)
{
    const auto home = folder.getChildFile ("home");
    const auto userPresets = home.getChildFile (".vst3/presets/Tarnwell/Kestrune");
    ASSERT_TRUE (userPresets.createDirectory());
    const auto data = PresetFiles::vstPreset (*Presets::find ("deep growl"));
    ASSERT_TRUE (userPresets.getChildFile ("My Riser.vstpreset").replaceWithData (data.getData(), data.getSize()));

    const auto withHome = [&] (const juce::StringArray& args)
    {
        juce::StringArray command{ "env", "HOME=" + home.getFullPathName(), KESTRUNE_RENDER, "--plugin",
                                   std::filesystem::weakly_canonical (KESTRUNE_BUNDLE).string() };
        command.addArray (args);
        return runProgram (command);
    };

    const auto listed = withHome ({ "--list-presets" });
    ASSERT_EQ (listed.exitCode, 0) << listed.output;
    juce::StringArray values;
    for (const auto& line : juce::StringArray::fromLines (listed.output))
        if (line.startsWith ("My Riser"))
            values.addTokens (line.fromFirstOccurrenceOf ("My Riser", false, false), " ", "");
    values.removeEmptyStrings();
    EXPECT_EQ (values.joinIntoString (" "), "0 B 55.00 200.00 1.50 9.00 0 -3.00") << listed.output;
    for (const auto& preset : Presets::factory)
        EXPECT_TRUE (listed.output.contains (preset.name)) << listed.output;

    const auto byName =
        withHome ({ "--preset", "my RISER", "--in", "silence", "--seconds", "0.1", "--out", out ("mine.wav") });
    ASSERT_EQ (byName.exitCode, 0) << byName.output;
    EXPECT_TRUE (byName.output.contains ("preset My Riser: noise 0 tone B mix 55.00")) << byName.output;
}
