// kestrune-render end to end: the bundle in an installed layout, loaded by JUCE's VST3
// host, renders that do what a user asks, and clear errors for what it cannot do.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include "AudioFiles.h"

#include <cmath>
#include <filesystem>
#include <memory>
#include <set>

namespace
{
struct Run
{
    // The program's own exit code, or -1 when it could not be started; the output then names the
    // command.
    int exitCode;
    juce::String output;
};

Run render (const juce::StringArray& args)
{
    juce::StringArray command{ KESTRUNE_RENDER };
    command.addArray (args);
    juce::ChildProcess process;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { -1, "could not start " + command.joinIntoString (" ") };
    // Drains the output until the program closes it, so a long message cannot block the child; the
    // two-minute limit covers only the wait after that.
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (120000);
    return { (int) process.getExitCode(), output };
}

double centroidHz (const std::vector<double>& power, double rate)
{
    double weighted = 0.0, total = 0.0;
    for (size_t k = 1; k < power.size(); ++k)
    {
        weighted += power[k] * (double) k * rate / fftSize;
        total += power[k];
    }
    return weighted / total;
}

// Mean power, in dB, of the bins from lo to hi, both ends included. At 48000 Hz, 900 to 1100 Hz
// covers bins 76 to 93, 18 in all. Taking the mean rather than the sum lets bands of different
// widths be compared. The band must end below half the sample rate, where the spectrum stops.
double bandDb (const std::vector<double>& power, double rate, double lo, double hi)
{
    double sum = 0.0;
    int count = 0;
    for (int k = (int) (lo * fftSize / rate); k <= (int) (hi * fftSize / rate); ++k, ++count)
        sum += power[(size_t) k];
    return 10.0 * std::log10 (sum / count);
}

// Gives each test its own temporary folder with a copy of the bundle and four seconds of stereo
// white noise at 48 kHz. Everything a test renders goes into the same folder, so tests share no
// files and can run in any order.
struct RenderFixture : ::testing::Test
{
    void SetUp() override
    {
        // createTempFile only picks an unused name; the directory is made by the next call.
        folder = juce::File::createTempFile ("kestrune-render-test");
        folder.createDirectory();
        // The bundle copied as an install puts it: <vst3 folder>/Kestrune.vst3.
        installed = folder.getChildFile ("vst3/Kestrune.vst3");
        installed.getParentDirectory().createDirectory();
        // juce::File expects an absolute path, so the configured one is resolved first, links and
        // dot segments included.
        const juce::File built (std::filesystem::weakly_canonical (KESTRUNE_BUNDLE).string());
        ASSERT_TRUE (built.copyDirectoryTo (installed));

        juce::AudioBuffer<float> white (2, 4 * 48000);
        // The fixed seed makes the same noise in each run. Samples lie between -0.5 and 0.5, which
        // leaves headroom below full scale.
        juce::Random random (7);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < white.getNumSamples(); ++i)
                white.setSample (ch, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));
        whiteFile = folder.getChildFile ("white.wav");
        writeWav (whiteFile, white, 48000.0);
    }

    // GoogleTest calls this even after a fatal assertion, so the bundle copy and the renders go
    // away with the folder.
    void TearDown() override { folder.deleteRecursively(); }

    // The options every successful render here needs; a test appends its own and reads the result
    // from the same name in the folder.
    juce::StringArray base (const juce::String& out) const
    {
        return { "--plugin", installed.getFullPathName(),
                 "--in",     whiteFile.getFullPathName(),
                 "--out",    folder.getChildFile (out).getFullPathName(),
                 "--quiet" };
    }

    juce::File folder, installed, whiteFile;
};
} // namespace

TEST_F (RenderFixture, AFreqRampMakesTheNoiseRise)
{
    auto args = base ("riser.wav");
    args.addArray ({ "--ramp", "freq=300:6000:exp", "--set", "mix=100", "--seconds", "4", "--rate", "48000" });
    const auto run = render (args);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto audio = readWav (folder.getChildFile ("riser.wav"));
    EXPECT_EQ (audio.rate, 48000.0);
    EXPECT_EQ (audio.channels, 2);
    EXPECT_EQ (audio.samples.getNumSamples(), 4 * 48000);

    // A geometric rise from 300 to 6000 Hz over four seconds multiplies the frequency by 20, so by
    // about 9.5 over the three seconds between these two windows. Asking for a factor of 3 leaves
    // room for the spread of the noise around it.
    const double first = centroidHz (spectrum (audio, 0, 48000), 48000.0);
    const double last = centroidHz (spectrum (audio, 3 * 48000, 48000), 48000.0);
    EXPECT_GT (last, 3.0 * first) << "first second " << first << " Hz, last second " << last << " Hz";
}

TEST_F (RenderFixture, MixZeroAndPeakZeroGiveTheInputBack)
{
    auto args = base ("dry.wav");
    args.addArray ({ "--set", "mix=0", "--set", "peak=0", "--block", "100" });
    const auto run = render (args);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto input = readWav (whiteFile);
    const auto output = readWav (folder.getChildFile ("dry.wav"));
    // The loop below indexes the output by the input's length, so a mismatch has to stop the test
    // here.
    ASSERT_EQ (output.samples.getNumSamples(), input.samples.getNumSamples());
    // The comparison starts at sample 4800, leaving the first 0.1 seconds out of the verdict.
    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 4800; i < input.samples.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (output.samples.getSample (ch, i) - input.samples.getSample (ch, i)));
    EXPECT_LT (worst, 1e-4f);
}

TEST_F (RenderFixture, BrownToneSlopesLikeBrownNoise)
{
    // Rendered white and brown through the same filter; their ratio is the colour alone.
    std::vector<double> power[2];
    // The order of the tones matters: power[0] becomes white and power[1] brown.
    int index = 0;
    for (const char* tone : { "W", "B" })
    {
        auto args = base (juce::String ("steady-") + tone + ".wav");
        args.addArray ({ "--set", juce::String ("tone=") + tone, "--set", "mix=100", "--set", "width=0.1", "--set",
                         "freq=2000", "--mono", "--seconds", "3" });
        const auto run = render (args);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto audio = readWav (folder.getChildFile (juce::String ("steady-") + tone + ".wav"));
        ASSERT_EQ (audio.channels, 1);
        // Both renders have the same length and skip the same first 0.1 seconds, so the number of
        // summed frames cancels in their ratio.
        power[index++] = spectrum (audio, 4800, audio.samples.getNumSamples() - 4800);
    }

    auto ratioDb = [&] (double hz)
    { return bandDb (power[1], 48000.0, hz * 0.9, hz * 1.1) - bandDb (power[0], 48000.0, hz * 0.9, hz * 1.1); };
    // Brown noise's power falls with the square of frequency, so each doubling costs 10 *
    // log10(4), about 6 dB. From 1000 to 4000 Hz that is about -12 dB, halved to -6 per octave.
    // The tolerance accepts -8 to -4, which shuts out pink noise at -3 and white at 0.
    const double slope = (ratioDb (4000.0) - ratioDb (1000.0)) / 2.0; // two octaves
    EXPECT_NEAR (slope, -6.0, 2.0);
}

TEST_F (RenderFixture, SpectrogramHasTheRequestedSizeAndShowsSomething)
{
    auto args = base ("picture.wav");
    const auto picture = folder.getChildFile ("picture.png");
    args.addArray ({ "--seconds", "2", "--spectrogram", picture.getFullPathName(), "--size", "900x500", "--ramp",
                     "freq=200:8000:exp" });
    const auto run = render (args);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto image = juce::ImageFileFormat::loadFrom (picture);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 900);
    EXPECT_EQ (image.getHeight(), 500);

    // Inside the plot, the picture is not one flat colour.
    std::set<juce::uint32> colours;
    // The steps of 7 and 11 pixels visit 52 rows of 60 points, 3120 in all, which must show more
    // than 50 different colours; a blank plot with a few grid lines would not.
    for (int y = 60; y < 420; y += 7)
        for (int x = 100; x < 760; x += 11)
            colours.insert (image.getPixelAt (x, y).getARGB());
    EXPECT_GT (colours.size(), 50u);
}

TEST_F (RenderFixture, BadArgumentsGiveOneLineErrorsAndExitCodes)
{
    // A file that exists but holds no audio, to tell an unreadable file from a missing one.
    const auto text = folder.getChildFile ("notes.txt");
    text.replaceWithText ("these are not samples");
    const auto truncated = folder.getChildFile ("truncated.wav");
    {
        juce::MemoryBlock bytes;
        whiteFile.loadFileAsData (bytes);
        // The header survives and still announces the full length, while nearly all of the samples
        // are gone.
        truncated.replaceWithData (bytes.getData(), 2000);
    }

    struct Case
    {
        juce::StringArray args;
        int exitCode;
        const char* message;
    };
    // Exit code 2 stands for bad arguments, 3 for a plug-in that cannot be loaded and 4 for input
    // that cannot be read.
    const Case cases[] = {
        { { "--plugin", folder.getChildFile ("nowhere/Kestrune.vst3").getFullPathName() }, 3, "no plug-in at" },
        { { "--plugin", text.getFullPathName() }, 3, "not a loadable VST3 plug-in" },
        { { "--in", folder.getChildFile ("missing.wav").getFullPathName() }, 4, "cannot read input" },
        { { "--in", text.getFullPathName() }, 4, "not a readable WAV file" },
        { { "--in", truncated.getFullPathName() }, 4, "truncated" },
        { { "--set", "bogus=3" }, 2, "unknown parameter 'bogus'" },
        { { "--ramp", "bogus=1:2" }, 2, "unknown parameter 'bogus'" },
        { { "--ramp", "freq=200" }, 2, "malformed ramp" },
        { { "--ramp", "freq=0:100:exp" }, 2, "two positive ends" },
        { { "--ramp", "freq=a:b" }, 2, "malformed ramp start" },
        { { "--seconds", "-1" }, 2, "length" },
        { { "--frobnicate" }, 2, "unknown option" },
    };

    for (const auto& c : cases)
    {
        juce::StringArray args{ "--plugin",  installed.getFullPathName(),
                                "--in",      "silence",
                                "--seconds", "0.1",
                                "--out",     folder.getChildFile ("error.wav").getFullPathName() };
        // The case's options follow a complete set of working ones, so only they can cause the
        // error. Cases that repeat --plugin, --in or --seconds rely on the later value counting.
        args.addArray (c.args);
        const auto run = render (args);
        EXPECT_EQ (run.exitCode, c.exitCode) << c.args.joinIntoString (" ") << "\n" << run.output;
        EXPECT_TRUE (run.output.contains ("kestrune-render: error: ")) << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
        // Trimming drops the final line break, so one that remains means the message ran over more
        // than one line.
        EXPECT_EQ (run.output.trim().indexOfChar ('\n'), -1) << run.output;
    }
}
