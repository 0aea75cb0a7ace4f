// kestrune-render end to end: the bundle in an installed layout, loaded by JUCE's VST3
// host, renders that do what a user asks, and clear errors for what it cannot do.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include "AudioFiles.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace
{
// The tool's path goes in front of the arguments as its own element. A value with a space, such as
// `freq=2 kHz`, therefore stays one element of the list.
ProgramRun render (const juce::StringArray& args)
{
    juce::StringArray command{ KESTRUNE_RENDER };
    command.addArray (args);
    return runProgram (command);
}

// Averages the power of the bins from `lo` to `hi`, both ends included, and gives the mean in
// decibels: a mean of 100 reads as 20 dB. Needs lo <= hi, which guarantees at least one bin and so
// no division by zero, and a `hi` whose bin lies inside `power`.
double bandDb (const std::vector<double>& power, double rate, double lo, double hi)
{
    double sum = 0.0;
    int count = 0;
    for (int k = (int) (lo * fftSize / rate); k <= (int) (hi * fftSize / rate); ++k, ++count)
        sum += power[(size_t) k];
    return 10.0 * std::log10 (sum / count);
}

// GoogleTest builds a new fixture for each test, so each one works in a folder of its own with a
// fresh copy of the bundle and of the noise file. Tests can add, overwrite or compare files there
// without affecting one another.
struct RenderFixture : ::testing::Test
{
    // A failed ASSERT in here is fatal: GoogleTest then skips the test body but still runs
    // TearDown, so the folder is removed either way.
    void SetUp() override
    {
        // createTempFile only picks an unused name in the system's temporary folder and creates
        // nothing, hence the createDirectory that follows.
        folder = juce::File::createTempFile ("kestrune-render-test");
        folder.createDirectory();
        // The bundle copied as an install puts it: <vst3 folder>/Kestrune.vst3.
        installed = folder.getChildFile ("vst3/Kestrune.vst3");
        installed.getParentDirectory().createDirectory();
        const juce::File built (std::filesystem::weakly_canonical (KESTRUNE_BUNDLE).string());
        ASSERT_TRUE (built.copyDirectoryTo (installed));

        // Four seconds at 48 kHz, 192000 frames in each of two channels.
        juce::AudioBuffer<float> white (2, 4 * 48000);
        // The fixed seed gives the same noise in every test and every run. nextFloat lies in [0,
        // 1), so samples lie in [-0.5, 0.5): a draw of 0.75 becomes 0.25. That leaves about 6 dB
        // below full scale.
        juce::Random random (7);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < white.getNumSamples(); ++i)
                white.setSample (ch, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));
        whiteFile = folder.getChildFile ("white.wav");
        writeWav (whiteFile, white, 48000.0);
    }

    void TearDown() override { folder.deleteRecursively(); }

    // The order matters: AiffInputRendersLikeTheSameWav replaces element 3, the value of `--in`,
    // by its index. Other tests append a second `--in` or further options instead, and count on
    // the later value winning.
    juce::StringArray base (const juce::String& out) const
    {
        return { "--plugin", installed.getFullPathName(),
                 "--in",     whiteFile.getFullPathName(),
                 "--out",    folder.getChildFile (out).getFullPathName(),
                 "--quiet" };
    }

    // `installed` and `whiteFile` lie inside `folder`, so deleting that one folder in TearDown
    // removes them too.
    juce::File folder, installed, whiteFile;
};
} // namespace

// Compares the spectral centroid of the first and the last second. An exponential ramp from 300 to
// 6000 Hz spread over four seconds multiplies the frequency by 20^(1/4), about 2.11, each second:
// 300 to 634 Hz in the first, 2837 to 6000 Hz in the last.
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

    const double first = centroidHz (spectrum (audio, 0, 48000), 48000.0);
    // Starts at frame 144000, so this window covers the fourth second and ends with the file.
    const double last = centroidHz (spectrum (audio, 3 * 48000, 48000), 48000.0);
    // The ramp itself moves by a factor of about 9.5 between the two windows. Asking for just 3
    // leaves room for noise whose centroid does not follow the set frequency exactly.
    EXPECT_GT (last, 3.0 * first) << "first second " << first << " Hz, last second " << last << " Hz";
}

TEST_F (RenderFixture, MixZeroAndPeakZeroGiveTheInputBack)
{
    // `--block 100` cuts the 192000 frames into 1920 small blocks, so a fault at block edges would
    // show up as a difference from the input.
    auto args = base ("dry.wav");
    args.addArray ({ "--set", "mix=0", "--set", "peak=0", "--block", "100" });
    const auto run = render (args);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto input = readWav (whiteFile);
    const auto output = readWav (folder.getChildFile ("dry.wav"));
    // An ASSERT, because comparing sample by sample makes sense only when both files have the same
    // length.
    ASSERT_EQ (output.samples.getNumSamples(), input.samples.getNumSamples());
    // 1e-4 is 80 dB below full scale, while the input's own peaks reach about 0.5.
    EXPECT_LT (largestDifference (output.samples, input.samples, 4800), 1e-4f);
}

// An AIFF input renders exactly as the same samples in a WAV file (both 24-bit here), with
// the effect set to pass its input through.
TEST_F (RenderFixture, AiffInputRendersLikeTheSameWav)
{
    const auto input = readWav (whiteFile);
    const auto aiffFile = folder.getChildFile ("white.aiff"), wavFile = folder.getChildFile ("white24.wav");
    // The pairs spell out the base-class pointer type because a braced list needs one element
    // type, and the two make_shared calls return different ones.
    for (const auto& [file, format] : { std::pair<juce::File, std::shared_ptr<juce::AudioFormat>> (
                                            aiffFile, std::make_shared<juce::AiffAudioFormat>()),
                                        std::pair<juce::File, std::shared_ptr<juce::AudioFormat>> (
                                            wavFile, std::make_shared<juce::WavAudioFormat>()) })
    {
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        // createWriterFor takes over the stream only when it succeeds. The unique_ptr therefore
        // keeps ownership until the ASSERT has passed, and release() then stops the stream from
        // being deleted twice.
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), 48000.0, 2, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        // Just the first 48000 of the 192000 frames are written. The writer is destroyed at the
        // end of each pass, which completes the file's header before the renders below read it.
        writer->writeFromAudioSampleBuffer (input.samples, 0, 48000);
    }

    for (const auto& file : { aiffFile, wavFile })
    {
        // The suffix keeps the two outputs apart: `white.aiff` gives `white-a.wav` and
        // `white24.wav` gives `white24-w.wav`, the names read back below.
        auto args = base (file.getFileNameWithoutExtension() + (file == aiffFile ? "-a.wav" : "-w.wav"));
        // Element 3 of base() is the path after `--in`.
        args.set (3, file.getFullPathName());
        args.addArray ({ "--set", "mix=0", "--set", "peak=0" }); // the input through unchanged
        const auto run = render (args);
        ASSERT_EQ (run.exitCode, 0) << run.output;
    }
    const auto fromAiff = readWav (folder.getChildFile ("white-a.wav"));
    const auto fromWav = readWav (folder.getChildFile ("white24-w.wav"));
    ASSERT_EQ (fromAiff.samples.getNumSamples(), 48000);
    ASSERT_EQ (fromWav.samples.getNumSamples(), 48000);
    // The two renders are compared with each other, not with the floating-point noise they came
    // from. Both inputs hold the same 24-bit values, so no tolerance is needed.
    EXPECT_EQ (largestDifference (fromAiff.samples, fromWav.samples), 0.0f);
}

TEST_F (RenderFixture, BrownToneSlopesLikeBrownNoise)
{
    // Rendered white and brown through the same filter; their ratio is the colour alone.
    std::vector<double> power[2];
    // `W` fills power[0] and `B` fills power[1]. ratioDb relies on that order for brown over
    // white; swapping the tones would turn the slope's sign around.
    int index = 0;
    for (const char* tone : { "W", "B" })
    {
        auto args = base (juce::String ("steady-") + tone + ".wav");
        // The second `--in` replaces base()'s noise file with silence, so what is measured is the
        // sound the plug-in makes itself. The 2000 Hz setting lies one octave from each of the two
        // measured points, 1000 and 4000 Hz.
        args.addArray ({ "--in", "silence", "--set", juce::String ("tone=") + tone, "--set", "mix=100", "--set",
                         "width=0.1", "--set", "freq=2000", "--mono", "--seconds", "3" });
        const auto run = render (args);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto audio = readWav (folder.getChildFile (juce::String ("steady-") + tone + ".wav"));
        ASSERT_EQ (audio.channels, 1);
        // Leaves out the first 4800 frames, 0.1 s at 48 kHz, so that the start of the sound does
        // not colour the measurement.
        power[index++] = spectrum (audio, 4800, audio.samples.getNumSamples() - 4800);
    }

    // Each reading covers 10 % either side of `hz`, such as 3600 to 4400 Hz around 4000, because a
    // single bin of noise varies too much. Subtracting decibels divides the powers, which cancels
    // the filter common to both renders.
    auto ratioDb = [&] (double hz)
    { return bandDb (power[1], 48000.0, hz * 0.9, hz * 1.1) - bandDb (power[0], 48000.0, hz * 0.9, hz * 1.1); };
    // If brown lies 12 dB lower against white at 4000 Hz than at 1000 Hz, the slope is -12 / 2 =
    // -6 dB an octave.
    const double slope = (ratioDb (4000.0) - ratioDb (1000.0)) / 2.0; // two octaves
    // Brown noise loses about 6 dB an octave. The accepted range, -8 to -4, shuts out pink noise
    // at about -3 and white at 0.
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
    // loadFrom returns an invalid image when the file is absent or cannot be decoded, so this has
    // to hold before the size and pixels are read.
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 900);
    EXPECT_EQ (image.getHeight(), 500);

    // Inside the plot, the picture is not one flat colour.
    std::set<juce::uint32> colours;
    // The steps of 7 and 11 visit 52 rows of 60 points, 3120 pixels in all, kept inside the 900 x
    // 500 picture and away from its edges.
    for (int y = 60; y < 420; y += 7)
        for (int x = 100; x < 760; x += 11)
            colours.insert (image.getPixelAt (x, y).getARGB());
    // More than 50 distinct colours cannot come from a plain background with a few line or label
    // colours.
    EXPECT_GT (colours.size(), 50u);
}

namespace
{
/** Every file and folder under `folder` but the plug-in bundle, with the files' bytes (as
    strings: they compare and copy safely when empty, where a MemoryBlock hands memcmp and
    memcpy a null pointer). */
std::map<juce::String, std::string> snapshot (const juce::File& folder)
{
    // The map sorts by path, so two snapshots compare equal whatever order the directory was
    // listed in. Equality covers names and contents, not times or permissions.
    std::map<juce::String, std::string> files;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories,
                                                            juce::File::FollowSymlinks::no))
    {
        // The path is relative to `folder`, so a bundle check on the first characters is enough.
        // It passes over any top-level name beginning with `vst3`, so a test file with such a name
        // would not be watched.
        const auto path = entry.getFile().getRelativePathFrom (folder);
        if (path.startsWith ("vst3"))
            continue;
        juce::MemoryBlock bytes;
        // A folder is recorded with empty contents. A folder that appears or vanishes is still
        // noticed through its key.
        if (! entry.isDirectory())
            entry.getFile().loadFileAsData (bytes);
        // The size is passed along with the pointer, so zero bytes inside a file do not end the
        // string early.
        files[path] = std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
    }
    return files;
}

// Lists names and sizes for failure messages. A file changed without changing its size therefore
// looks the same in both lists even though the snapshots differ.
juce::StringArray names (const std::map<juce::String, std::string>& files)
{
    juce::StringArray list;
    for (const auto& [name, bytes] : files)
        list.add (name + " (" + juce::String ((int) bytes.size()) + " bytes)");
    return list;
}
} // namespace

// Each row is refused with its exit code and a one-line error naming what is wrong, and
// leaves every file as it was: the input byte for byte, no output, no temporary file.
TEST_F (RenderFixture, BadInvocationsAreRefusedAndChangeNoFile)
{
    // Serves three kinds of row below: a plug-in that is none, an input that is no audio, and a
    // plain file standing where the output's folder should be.
    const auto text = folder.getChildFile ("notes.txt");
    text.replaceWithText ("these are not samples");
    const auto truncated = folder.getChildFile ("truncated.wav");
    {
        juce::MemoryBlock bytes;
        whiteFile.loadFileAsData (bytes);
        // Keeps the first 2000 bytes, so the header still declares four seconds of samples that
        // are no longer there.
        truncated.replaceWithData (bytes.getData(), 2000);
    }
    // An AIFF file cut short, one whose comment chunk declares 65535 notes in ten bytes, one
    // with 4097 markers, and a WAV file of 12-bit samples (its header says so).
    juce::MemoryBlock aiffBytes;
    {
        juce::AiffAudioFormat aiff;
        // The writer lives in this inner block because its destruction completes the AIFF header
        // and trims `aiffBytes` to its real size. Both must have happened before the bytes are cut
        // or copied below.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            aiff.createWriterFor (new juce::MemoryOutputStream (aiffBytes, false), 48000.0, 2, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (juce::AudioBuffer<float> (2, 4800), 0, 4800);
    }
    const auto truncatedAiff = folder.getChildFile ("truncated.aiff");
    truncatedAiff.replaceWithData (aiffBytes.getData(), aiffBytes.getSize() / 2);
    // The AIFF file with one more chunk (an id, then a count and entries of 8 zero bytes).
    const auto aiffWith = [&] (const char* name, const char* id, int count, int entries)
    {
        // Works on a copy, so each call starts from the same well-formed AIFF file. The stream's
        // `true` makes it append after those bytes instead of replacing them.
        juce::MemoryBlock bytes (aiffBytes);
        juce::MemoryOutputStream out (bytes, true);
        out.write (id, 4);
        // The chunk's length is the 2-byte count plus 8 bytes an entry: 10 for one entry, 32778
        // for 4097. It is even for any number of entries, so no padding byte is needed.
        out.writeIntBigEndian (2 + 8 * entries);
        // `count` is what the chunk claims and `entries` what it really holds; they are separate
        // so the two can disagree. The cast turns 0xffff into -1, which is written as the bytes ff
        // ff, 65535 when read unsigned.
        out.writeShortBigEndian ((short) count);
        for (int i = 0; i < 8 * entries; ++i)
            out.writeByte (0);
        // The stream may reserve more memory than it has written. flush() trims the block to the
        // written size, which the length calculation and the file both depend on.
        out.flush();
        // An AIFF file's outer length, in bytes 4 to 7, leaves out the 8 bytes of its own id and
        // length. It must be updated for the added chunk, or that chunk would lie beyond the
        // declared end.
        const auto formLength = (juce::uint32) bytes.getSize() - 8;
        // Stored high byte first: i = 0 shifts by 24 bits and i = 3 by 0.
        for (int i = 0; i < 4; ++i)
            bytes[4 + i] = (char) (formLength >> (24 - 8 * i));
        const auto file = folder.getChildFile (name);
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    };
    const auto manyNotes = aiffWith ("notes.aiff", "COMT", 0xffff, 1);
    // One more than the 4096 allowed, with 4097 entries really present, so the limit is what
    // refuses the file and not a false count.
    const auto manyMarkers = aiffWith ("markers.aiff", "MARK", 4097, 4097);
    const auto twelveBits = folder.getChildFile ("twelve.wav");
    {
        juce::MemoryBlock bytes;
        whiteFile.loadFileAsData (bytes);
        auto* data = static_cast<char*> (bytes.getData());
        const char fmtId[] = "fmt ";
        // The offset of the format chunk, looked for in the first 64 bytes. The search stops at
        // fmtId + 4 to leave out the literal's closing zero. The chunk's fields begin 8 bytes on,
        // after its id and length.
        const int fmt = (int) (std::search (data, data + 64, fmtId, fmtId + 4) - data);
        data[fmt + 8] = 1; // PCM (and no longer extensible)
        data[fmt + 9] = 0;
        // Two channels of 12 bits make 24 bits, or 3 bytes, so the header agrees with itself and
        // the sample size is what gets it refused. WAV fields store the low byte first, and this
        // sets just that byte.
        data[fmt + 8 + 12] = 3;  // 3 bytes a frame
        data[fmt + 8 + 14] = 12; // 12 bits a sample
        twelveBits.replaceWithData (bytes.getData(), bytes.getSize());
    }
    // A second name for the same file on disk. Comparing path strings would not reveal it, so the
    // row that writes here checks that the tool recognises the file itself.
    const auto hardLink = folder.getChildFile ("white-again.wav");
    ASSERT_EQ (::link (whiteFile.getFullPathName().toRawUTF8(), hardLink.getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (folder.getChildFile ("empty-folder").createDirectory());
    // A folder with the ending a picture should have, so that being a folder is all that is wrong
    // with it.
    ASSERT_TRUE (folder.getChildFile ("shelf.png").createDirectory());
    const auto sixChannels = folder.getChildFile ("six.wav");
    writeWav (sixChannels, juce::AudioBuffer<float> (6, 4800), 48000.0);
    const auto mono = folder.getChildFile ("mono.wav");
    writeWav (mono, juce::AudioBuffer<float> (1, 4800), 48000.0);
    const auto path = [&] (const char* name) { return folder.getChildFile (name).getFullPathName(); };

    struct Case
    {
        juce::StringArray args;
        // In the rows below, 1 means the output cannot be written, 2 an unusable option, value or
        // layout, 3 a plug-in that cannot be loaded and 4 an input that cannot be read.
        int exitCode;
        // A part of the expected error, not the whole text. Two rows use `notes.txt/x.wav` because
        // each can look for one part.
        const char* message;
    };
    // Each row is appended to a command that would otherwise render, so it should hold a single
    // mistake: with two, which one is reported depends on the order of the tool's checks.
    const Case cases[] = {
        // Plug-in and input.
        { { "--plugin", path ("nowhere/Kestrune.vst3") }, 3, "no plug-in at" },
        { { "--plugin", text.getFullPathName() }, 3, "not a loadable VST3 plug-in" },
        { { "--in", path ("missing.wav") }, 4, "cannot read input" },
        { { "--in", text.getFullPathName() }, 4, "(audio file): not a WAV or AIFF file" },
        { { "--in", truncated.getFullPathName() }, 4, "(WAV file): the file is truncated" },
        { { "--in", truncatedAiff.getFullPathName() }, 4, "(AIFF file): the file is truncated" },
        { { "--in", manyNotes.getFullPathName() },
          4,
          "(AIFF file): its 'COMT' chunk declares more entries than it holds" },
        { { "--in", manyMarkers.getFullPathName() }, 4, "(AIFF file): it holds more than 4096 markers and comments" },
        { { "--in", twelveBits.getFullPathName() }, 4, "(WAV file): its header describes no audio the tool can read" },
        { { "--in", sixChannels.getFullPathName() }, 2, "has 6 channels, but the plug-in's layout is mono or stereo" },
        { { "--in", whiteFile.getFullPathName(), "--mono" },
          2,
          "has 2 channels (stereo), but the layout asked for has 1" },
        { { "--in", mono.getFullPathName(), "--stereo" }, 2, "has 1 channel (mono), but the layout asked for has 2" },
        { { "--in", whiteFile.getFullPathName(), "--rate", "44100" }, 2, "leave out --rate" },
        // Outputs: never the input (however spelt), never a folder, named for what they hold.
        { { "--in", whiteFile.getFullPathName(), "--out", path ("./white.wav") }, 2, "is the input file" },
        { { "--in", whiteFile.getFullPathName(), "--out", hardLink.getFullPathName() }, 2, "is the input file" },
        { { "--out", path ("empty-folder") }, 2, "is an existing folder" },
        { { "--out", path ("x.mp3") }, 2, "the audio output is a .wav file" },
        { { "--spectrogram", path ("x.jpg") }, 2, "the picture is a .png file" },
        { { "--spectrogram", path ("shelf.png") }, 2, "is an existing folder" },
        { { "--out", path ("notes.txt/x.wav") }, 1, "cannot write '" },
        { { "--out", path ("notes.txt/x.wav") }, 1, "Not a directory" },
        // Parameter values: read whole, in the units the parameter takes, within its range.
        { { "--set", "bogus=3" }, 2, "unknown parameter 'bogus'" },
        { { "--ramp", "bogus=1:2" }, 2, "unknown parameter 'bogus'" },
        { { "--set", "mix=abc" }, 2, "--set mix=abc: 'abc' is not a number; mix takes 0 to 100 %" },
        { { "--set", "mix=" }, 2, "is not a number" },
        { { "--set", "mix=150" }, 2, "150 is outside the range; mix takes 0 to 100 %" },
        { { "--set", "freq=2 MHz" }, 2, "unknown unit 'MHz'; freq takes 20 to 20000 Hz" },
        { { "--set", "freq=19" }, 2, "outside the range" },
        { { "--set", "freq=2k5" }, 2, "not a number" },
        { { "--set", "width=0.05" }, 2, "width takes 0.1 to 4" },
        { { "--set", "noise=-6 dBFS" }, 2, "unknown unit" },
        { { "--set", "tone=Q" }, 2, "'Q' is not one of its choices; tone takes W, P or B" },
        { { "--set", "mix" }, 2, "expected ID=VALUE" },
        { { "--ramp", "tone=0:2" }, 2, "tone is a choice" },
        { { "--ramp", "freq=200" }, 2, "malformed ramp" },
        { { "--ramp", "freq=200:30k" }, 2, "(end): 30000 is outside the range" },
        { { "--ramp", "noise=-30:-6:exp" }, 2, "two positive ends" },
        { { "--ramp", "freq=200:2000:log" }, 2, "the shape is exp or lin" },
        // Numbers: to the last character, integers where an integer is meant.
        { { "--seconds", "1..5" }, 2, "--seconds: '1..5' is not a number" },
        { { "--seconds", "2-1" }, 2, "not a number" },
        { { "--seconds", "-1" }, 2, "outside 0 to 3600" },
        { { "--seconds", "0" }, 2, "above 0" },
        { { "--seconds", "0.00001" }, 2, "is no frames" },
        { { "--block", "2.5" }, 2, "'2.5' is not a whole number from 1 to 65536" },
        { { "--block", "0" }, 2, "outside 1 to 65536" },
        { { "--rate", "48k" }, 2, "not a number" },
        { { "--bits", "16" }, 2, "not 24 or 32" },
        { { "--size", "100x100" }, 2, "--size width: 100 is outside 320 to 8000" },
        { { "--size", "900x9000" }, 2, "--size height: 9000 is outside 200 to 8000" },
        { { "--size", "900" }, 2, "width 320 to 8000 and height 200 to 8000" },
        { { "--frobnicate" }, 2, "unknown option" },
        { { "--seconds" }, 2, "needs a value" },
    };

    // Taken once, after every input above exists. A file created later in the setup would have to
    // come before this line, and a row that leaves something behind makes the rows after it fail
    // too.
    const auto before = snapshot (folder);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        // A complete, short render with both outputs named, so a refusal that came too late would
        // leave `error.wav` or `error.png` for the snapshot to find.
        juce::StringArray args{
            "--plugin", installed.getFullPathName(), "--in",          "silence",         "--seconds", "0.1",
            "--out",    path ("error.wav"),          "--spectrogram", path ("error.png")
        };
        // Added at the end so that a row's `--in`, `--out` or `--seconds` takes the place of the
        // one above.
        args.addArray (c.args);
        const auto run = render (args);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE (run.output.startsWith ("kestrune-render: error: ")) << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
        // trim() removes the final line break, so any line break still found means a second line
        // of output.
        EXPECT_EQ (run.output.trim().indexOfChar ('\n'), -1) << run.output;
        const auto after = snapshot (folder);
        EXPECT_TRUE (after == before) << "before: " << names (before).joinIntoString (", ").toStdString()
                                      << "\nafter: " << names (after).joinIntoString (", ").toStdString();
    }
}

// The units a user types, and the colour letters and names in any case, mean the plain
// value; the summary says what was set.
TEST_F (RenderFixture, UnitsAndColourNamesMeanThePlainValue)
{
    // Each pair is the text typed and the setting the summary should show, such as `1.5e3` read as
    // 1500 Hz. Several spellings share one result, which is the point of the test.
    const std::pair<const char*, const char*> cases[] = {
        { "freq=2k", "freq 2000 Hz" },     { "freq=2 kHz", "freq 2000 Hz" },
        { "freq=2000Hz", "freq 2000 Hz" }, { "freq=1.5e3", "freq 1500 Hz" },
        { "noise=-12dB", "noise -12 dB" }, { "noise=-12", "noise -12 dB" },
        { "mix=60 %", "mix 60 %" },        { "tone=p", "tone P" },
        { "tone=Brown", "tone B" },        { "tone=w", "tone W" },
        { "width=.5", "width 0.5" },       { "width=0.1", "width 0.1" },
    };
    for (const auto& [typed, shown] : cases)
    {
        // `--quiet` is left out because the summary is what the test reads. Each case overwrites
        // the same small file.
        const auto run = render ({ "--plugin", installed.getFullPathName(), "--in", "silence", "--seconds", "0.01",
                                   "--set", typed, "--out", folder.getChildFile ("units.wav").getFullPathName() });
        EXPECT_EQ (run.exitCode, 0) << typed << "\n" << run.output;
        // The line break is part of the match: the value must end there, so `width 0.12` would not
        // pass for `width 0.1`, and no further setting may follow.
        EXPECT_TRUE (run.output.contains (juce::String ("settings: ") + shown + "\n")) << typed << "\n" << run.output;
    }
}

// Ctrl-C or SIGTERM in the middle of a render: no partial file, the old target as it was.
TEST_F (RenderFixture, AnInterruptedRenderLeavesNoPartialFile)
{
    const auto target = folder.getChildFile ("long.wav");
    for (const int signal : { SIGINT, SIGTERM })
    {
        SCOPED_TRACE (signal == SIGINT ? "SIGINT" : "SIGTERM");
        // Gives the target known contents before the snapshot, so the final comparison also proves
        // that the earlier file was not replaced or emptied.
        target.replaceWithText ("an earlier render");
        const auto before = snapshot (folder);

        // The strings are built before the fork so that the child does nothing but plain system
        // calls until execl. Allocating memory there could hang if another thread held the
        // allocator's lock at the fork.
        const std::string program = KESTRUNE_RENDER, plugin = installed.getFullPathName().toStdString(),
                          out = target.getFullPathName().toStdString();
        const pid_t child = fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            // Keeps the child's output out of the test's own log.
            const int devNull = open ("/dev/null", O_WRONLY);
            dup2 (devNull, 1);
            dup2 (devNull, 2);
            // At most 86 MB even if the signal never came: an hour, mono, 24 bits, 8 kHz.
            execl (program.c_str(), program.c_str(), "--plugin", plugin.c_str(), "--out", out.c_str(), "--seconds",
                   "3600", "--rate", "8000", "--mono", "--bits", "24", (char*) nullptr);
            // Reached only if execl fails. _exit skips the exit handlers and buffered output
            // copied from the parent, and the normal exit then fails the WIFSIGNALED check below.
            _exit (127);
        }

        // Wait for the render to be under way: its temporary file has audio in it.
        bool writing = false;
        // Looks every 50 ms, up to 600 times, so it gives up after about 30 seconds.
        for (int i = 0; i < 600 && ! writing; ++i)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            // Matches the temporary file beside the target, whose name starts with a dot. At 3
            // bytes a frame, 100000 bytes is about 4 seconds of 8 kHz audio, far more than a
            // header, so the signal arrives while samples are being written.
            for (const auto& entry : juce::RangedDirectoryIterator (folder, false, ".long.wav.*"))
                writing = writing || entry.getFileSize() > 100000;
        }
        // An EXPECT and not an ASSERT, so that even after a failure the child is still signalled
        // and waited for.
        EXPECT_TRUE (writing) << "no temporary file grew beside the target";
        kill (child, signal);
        int status = 0;
        ASSERT_EQ (waitpid (child, &status, 0), child);
        // The tool must end by the signal itself, as a shell or script expects. Cleaning up and
        // then returning an ordinary exit code such as 130 would fail here.
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == signal) << "status " << status;
        // Equality means that the temporary file is gone and the target still reads `an earlier
        // render`.
        EXPECT_TRUE (snapshot (folder) == before) << names (snapshot (folder)).joinIntoString (", ");
    }
}

// Samples beyond full scale: clipped and reported on stderr in an integer file, said in the
// summary of a float file. The built-in loop alone leaves about 6 dB of headroom.
TEST_F (RenderFixture, ClippingIsReportedAndTheLoopHasHeadroom)
{
    // `--quiet` is absent because the second run looks for a remark in the summary. Silence as
    // input leaves the plug-in's own sound, turned up far enough to pass full scale.
    juce::StringArray loud{ "--plugin",  installed.getFullPathName(),
                            "--in",      "silence",
                            "--seconds", "0.5",
                            "--set",     "mix=100",
                            "--set",     "noise=0",
                            "--set",     "peak=24",
                            "--set",     "output=24",
                            "--out",     folder.getChildFile ("loud.wav").getFullPathName() };

    // A copy, so that `loud` itself stays without `--bits` for the second run.
    auto integer = loud;
    integer.addArray ({ "--bits", "24" });
    auto run = render (integer);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("kestrune-render: warning: ")) << run.output;
    EXPECT_TRUE (run.output.contains ("samples beyond full scale were clipped in the 24-bit output (peak +"))
        << run.output;
    // The warning must also name the option that avoids the clipping.
    EXPECT_TRUE (run.output.contains ("--bits 32")) << run.output;

    // The same settings in the default format, which the test expects to be float. It can hold
    // samples above 1.0, so nothing is clipped and a remark replaces the warning. This run
    // overwrites the first one's file.
    run = render (loud);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_FALSE (run.output.contains ("warning")) << run.output;
    EXPECT_TRUE (run.output.contains ("the peak is above full scale")) << run.output;

    // Written as 24-bit, so that a loop reaching beyond full scale would bring up the clipping
    // warning.
    juce::StringArray loop{ "--plugin",  installed.getFullPathName(),
                            "--in",      "pink-loop",
                            "--seconds", "4",
                            "--set",     "mix=0",
                            "--bits",    "24",
                            "--out",     folder.getChildFile ("loop.wav").getFullPathName() };
    run = render (loop);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_FALSE (run.output.contains ("warning")) << run.output;
    const auto audio = readWav (folder.getChildFile ("loop.wav"));
    // getMagnitude without a channel gives the largest absolute sample over all channels. A peak
    // of 0.5 is about -6.02 dB.
    const double peakDb =
        juce::Decibels::gainToDecibels ((double) audio.samples.getMagnitude (0, audio.samples.getNumSamples()));
    // Accepts -6.5 to -5.5 dB, which is a peak between about 0.473 and 0.531.
    EXPECT_NEAR (peakDb, -6.0, 0.5);
}
