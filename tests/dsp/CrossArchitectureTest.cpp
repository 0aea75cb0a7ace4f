// The engine's output on one architecture against another build's.
//
// Every case of the table below is rendered from fixed seeds, a fixed input and a fixed
// parameter schedule. One build writes its output and the filter coefficients of every
// block (KESTRUNE_CROSS_ARCH_WRITE=DIR, raw 32-bit floats); another build, for another
// architecture, renders the same cases and compares (KESTRUNE_CROSS_ARCH_COMPARE=DIR).
// ./kestrune test --arch arm64 runs the x86-64 build as the writer and the aarch64 build,
// under emulation, as the reader, so both sides are always the current code. With neither
// variable set the test is skipped.
//
// The inputs and schedules use only integer arithmetic and single IEEE operations (no
// library maths), so both sides feed the engine the same values by construction.
#include <dsp/Kestrune.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
/** A 64-bit linear congruential generator (Knuth's MMIX constants) whose top bits make the
    test's inputs and schedules: the same integers, and so the same floats, everywhere. */
struct TestRandom
{
    uint64_t state;

    uint32_t next() noexcept
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (uint32_t) (state >> 32);
    }

    /** Exactly representable: a 24-bit integer times 2^-24, in [0, 1). */
    float unit() noexcept { return (float) (next() >> 8) * (1.0f / 16777216.0f); }
};

enum class Schedule
{
    fixed,    // one parameter set for the whole render
    sweep,    // the demo's riser: freq 200 -> 12000 Hz (exponential), noise -30 -> -6 dB, mix 0 -> 80 %
    stepped,  // a new random parameter set every fourth block
    toneCycle // the colour changes every ten blocks, the centre high in its range, the Q narrow
};

struct Case
{
    const char* name;
    NoiseSeeds seeds;
    double sampleRate;
    int channels;
    std::vector<int> blockSizes; // cycled through
    int frames;
    Schedule schedule;
    float inputScale; // a power of two, so scaling is exact
};

// Brown noise refills every 20,001 values drawn, one per sample and channel: every case
// draws at least 60,000, so each crosses two refills or more.
const Case cases[] = {
    { "fixed-mono-44k", { 11, 22, 33 }, 44100.0, 1, { 256 }, 66000, Schedule::fixed, 1.0f },
    { "fixed-stereo-48k", { 7, 8, 9 }, 48000.0, 2, { 512 }, 66000, Schedule::fixed, 0.25f },
    { "sweep-stereo-48k", { 101, 202, 303 }, 48000.0, 2, { 256 }, 96000, Schedule::sweep, 1.0f },
    { "sweep-mono-uneven", { 5, 6, 7 }, 44100.0, 1, { 1, 7, 33, 127, 1000 }, 70000, Schedule::sweep, 1.0f },
    { "stepped-3ch-88k", { 1001, 1002, 1003 }, 88200.0, 3, { 0, 64, 511, 4096, 13 }, 70000, Schedule::stepped, 1.0f },
    { "stepped-stereo-96k", { 77, 88, 99 }, 96000.0, 2, { 33, 256, 1000 }, 70000, Schedule::stepped, 8.0f },
    { "tone-cycle-3ch", { -5, 1099511627776, 123456789 }, 44100.0, 3, { 128 }, 66000, Schedule::toneCycle, 1.0f },
    { "one-sample-blocks", { 3, 1, 4 }, 44100.0, 2, { 1 }, 40000, Schedule::stepped, 1.0f },
};

void setParameters (Kestrune<float>& engine, float noiseDb, float tone, float mix, float freq, float width,
                    float peakDb)
{
    engine.noiseDb = noiseDb;
    engine.tone = tone;
    engine.mix = mix;
    engine.freq = freq;
    engine.width = width;
    engine.peakDb = peakDb;
}

/** The parameters of block `block`, of `total` blocks. `sweepFreq` carries the exponential
    sweep from block to block by one multiplication each. */
void applySchedule (Kestrune<float>& engine, Schedule schedule, int block, int total, TestRandom& random,
                    float& sweepFreq)
{
    switch (schedule)
    {
    case Schedule::fixed:
        if (block == 0)
            setParameters (engine, -6.0f, (float) (random.next() % 3), 50.0f, 1000.0f, 1.0f, 6.0f);
        break;

    case Schedule::sweep:
    {
        // (1 + 4.1 / total)^total is close to e^4.1, about 60: 200 Hz rises to about
        // 12 kHz over the render, one rounded multiplication per block.
        const float t = (float) block / (float) total;
        const float ratio = 1.0f + 4.1f / (float) total;
        sweepFreq = block == 0 ? 200.0f : std::min (sweepFreq * ratio, 12000.0f);
        setParameters (engine, -30.0f + 24.0f * t, 1.0f, 80.0f * t, sweepFreq, 1.0f, 3.0f);
        break;
    }

    case Schedule::stepped:
        if (block % 4 == 0)
        {
            const float noise = -36.0f + 36.0f * random.unit();
            const float tone = (float) (random.next() % 3);
            const float mix = 100.0f * random.unit();
            const float freq = 20.0f + 19980.0f * random.unit() * random.unit();
            const float width = 0.1f + 3.9f * random.unit();
            const float peak = 24.0f * random.unit();
            setParameters (engine, noise, tone, mix, freq, width, peak);
        }
        break;

    case Schedule::toneCycle:
        if (block % 10 == 0)
        {
            const int step = block / 10;
            setParameters (engine, -12.0f, (float) (step % 3), 65.0f, 18000.0f + 250.0f * (float) (step % 12),
                           0.1f + 0.3f * (float) (step % 7), 24.0f);
        }
        break;
    }
}

constexpr size_t designSize = 10; // band-pass b0 b1 b2 a1 a2, then the peaking filter's

/** A case's render: every block's output, channel after channel, in processing order, and
    the ten filter coefficients every block ran with. */
struct Render
{
    std::vector<float> samples;
    std::vector<float> designs;
};

/** Renders a case. With `otherDesigns`, every block runs with the other build's filter
    coefficients for that block in place of its own (the engine redesigns only when freq,
    width, peak or the rate change, so coefficients set after updateEQCurves() stay); the
    designs returned are still this build's own. */
Render render (const Case& c, const std::vector<float>* otherDesigns = nullptr)
{
    Kestrune<float> engine (c.seeds);
    engine.prepare (c.sampleRate, 4096);

    TestRandom random{ (uint64_t) c.seeds.white * 7919u + 17u };
    float sweepFreq = 0.0f;

    int totalBlocks = 0;
    for (int done = 0; done < c.frames; ++totalBlocks)
        done += c.blockSizes[(size_t) totalBlocks % c.blockSizes.size()];

    Render result;
    result.samples.reserve ((size_t) c.frames * (size_t) c.channels);
    juce::AudioBuffer<float> buffer (c.channels, 4096);

    for (int done = 0, block = 0; done < c.frames; ++block)
    {
        const int n = std::min (c.blockSizes[(size_t) block % c.blockSizes.size()], c.frames - done);
        buffer.setSize (c.channels, n, false, false, true);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < n; ++i)
                buffer.setSample (ch, i, (2.0f * random.unit() - 1.0f) * c.inputScale);

        applySchedule (engine, c.schedule, block, totalBlocks, random, sweepFreq);

        engine.updateEQCurves();
        const auto& bandPass = engine.bandPassFilter[0].coefficients;
        const auto& peak = engine.peakFilter[0].coefficients;
        result.designs.insert (result.designs.end(), bandPass.begin(), bandPass.end());
        result.designs.insert (result.designs.end(), peak.begin(), peak.end());

        if (otherDesigns != nullptr && otherDesigns->size() >= result.designs.size())
        {
            const float* other = otherDesigns->data() + result.designs.size() - designSize;
            for (auto& filter : engine.bandPassFilter)
                std::copy_n (other, 5, filter.coefficients.begin());
            for (auto& filter : engine.peakFilter)
                std::copy_n (other + 5, 5, filter.coefficients.begin());
        }

        engine.process (buffer);

        for (int ch = 0; ch < c.channels; ++ch)
            result.samples.insert (result.samples.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + n);
        done += n;
    }
    return result;
}

std::string bits (float v)
{
    uint32_t u;
    std::memcpy (&u, &v, sizeof u);
    std::ostringstream text;
    text << std::setprecision (9) << v << " (0x" << std::hex << std::setw (8) << std::setfill ('0') << u << ")";
    return text.str();
}

std::string fileFor (const char* dir, const Case& c, const char* what)
{
    return std::string (dir) + "/" + c.name + "." + what + ".f32";
}

void write (const std::string& path, const std::vector<float>& values)
{
    std::ofstream file (path, std::ios::binary | std::ios::trunc);
    file.write (reinterpret_cast<const char*> (values.data()), (std::streamsize) (values.size() * sizeof (float)));
    if (! file.good())
        throw std::runtime_error ("cannot write " + path);
}

std::vector<float> read (const std::string& path)
{
    std::ifstream file (path, std::ios::binary | std::ios::ate);
    if (! file.is_open())
        throw std::runtime_error ("no output of the other build: " + path);
    std::vector<float> values ((size_t) file.tellg() / sizeof (float));
    file.seekg (0);
    file.read (reinterpret_cast<char*> (values.data()), (std::streamsize) (values.size() * sizeof (float)));
    return values;
}

/** How many values differ in their bits; the first difference larger than `allowed` is
    reported as a failure when `fail` is set. The largest difference goes into `largest`. */
size_t countDifferences (const std::vector<float>& mine, const std::vector<float>& other, const std::string& what,
                         bool fail, float allowed = 0.0f, float* largest = nullptr)
{
    size_t differing = 0;
    bool reported = false;
    for (size_t i = 0; i < std::min (mine.size(), other.size()); ++i)
    {
        if (std::memcmp (&mine[i], &other[i], sizeof (float)) == 0)
            continue;
        ++differing;
        const auto difference = std::abs (mine[i] - other[i]);
        if (largest != nullptr)
            *largest = std::max (*largest, difference);
        if (fail && ! reported && ! (difference <= allowed))
        {
            reported = true;
            ADD_FAILURE() << what << ": first difference at value " << i << ": here " << bits (mine[i])
                          << ", the other build " << bits (other[i]);
        }
    }
    return differing;
}

/** The sample path's allowance, as the largest difference of a sample: 0 (bit for bit)
    unless KESTRUNE_CROSS_ARCH_SAMPLE_TOLERANCE says otherwise. The Windows build's comparison with
    Linux sets it (tests/windows/run.sh): there the C library's maths functions are
    MinGW-w64's and Microsoft's, not glibc's, and a few samples differ in their last bits. */
float sampleToleranceAllowed()
{
    const char* text = std::getenv ("KESTRUNE_CROSS_ARCH_SAMPLE_TOLERANCE");
    return text != nullptr ? std::strtof (text, nullptr) : 0.0f;
}
} // namespace

// The comparison has two layers, because the filter designs call the C library's tanf
// (through the framework's band-pass design), which glibc 2.36 computes differently on
// x86-64 and aarch64 for about one argument in a hundred, by one unit in the last place.
// The sample path (noise sources, conditioning, filters, crossfade, gains) must be bit for
// bit the same when it runs with the same coefficients: the aarch64 side runs every block
// with the x86-64 side's coefficients and compares every sample. The designs themselves
// must agree to within a few units in the last place. The engine's output with its own
// designs is compared too and its differences are counted and printed, not failed.
TEST (CrossArchitecture, EngineOutputMatchesTheOtherBuild)
{
    const char* writeDir = std::getenv ("KESTRUNE_CROSS_ARCH_WRITE");
    const char* compareDir = std::getenv ("KESTRUNE_CROSS_ARCH_COMPARE");
    if (writeDir == nullptr && compareDir == nullptr)
        GTEST_SKIP() << "set KESTRUNE_CROSS_ARCH_WRITE=DIR to write this build's output, "
                        "KESTRUNE_CROSS_ARCH_COMPARE=DIR to compare with another build's";

    size_t samples = 0, samplePathDiffering = 0, designs = 0, designsDiffering = 0, ownDesignsDiffering = 0;
    float largestSampleDifference = 0.0f;
    const auto allowedDifference = sampleToleranceAllowed();
    float largestDesignDifference = 0.0f;

    for (const auto& c : cases)
    {
        if (writeDir != nullptr)
        {
            const auto mine = render (c);
            ASSERT_EQ (mine.samples.size(), (size_t) c.frames * (size_t) c.channels) << c.name;
            write (fileFor (writeDir, c, "samples"), mine.samples);
            write (fileFor (writeDir, c, "designs"), mine.designs);
            continue;
        }

        const auto otherSamples = read (fileFor (compareDir, c, "samples"));
        const auto otherDesigns = read (fileFor (compareDir, c, "designs"));

        // The sample path, with the other build's coefficients.
        const auto mine = render (c, &otherDesigns);
        ASSERT_EQ (otherSamples.size(), mine.samples.size()) << c.name << ": the other build's length";
        ASSERT_EQ (otherDesigns.size(), mine.designs.size()) << c.name << ": the other build's block count";
        samples += mine.samples.size();
        samplePathDiffering +=
            countDifferences (mine.samples, otherSamples, c.name, true, allowedDifference, &largestSampleDifference);

        // The designs, block by block.
        for (size_t b = 0; b < mine.designs.size(); b += designSize)
        {
            bool same = true;
            for (size_t k = b; k < b + designSize; ++k)
            {
                const float a = mine.designs[k], o = otherDesigns[k];
                same = same && std::memcmp (&a, &o, sizeof a) == 0;
                const float relative = std::abs (a - o) / std::max (1.0f, std::abs (o));
                largestDesignDifference = std::max (largestDesignDifference, relative);
                EXPECT_LE (relative, 1.0e-5f)
                    << c.name << ": coefficient " << k % designSize << " of block " << b / designSize << ": here "
                    << bits (a) << ", the other build " << bits (o);
            }
            ++designs;
            designsDiffering += same ? 0 : 1;
        }

        // The engine on its own designs: counted, not failed.
        ownDesignsDiffering += countDifferences (render (c).samples, otherSamples, c.name, false);
    }

    if (compareDir != nullptr)
        std::cout << "cross-architecture: " << std::size (cases) << " cases, " << samples
                  << " samples compared with the other build's coefficients, " << samplePathDiffering
                  << " differ (by at most " << largestSampleDifference << ", " << allowedDifference << " allowed); "
                  << designs << " filter designs compared, " << designsDiffering
                  << " differ in their bits (largest relative difference " << largestDesignDifference
                  << "); with its own designs " << ownDesignsDiffering << " of " << samples << " samples differ\n";
    else
        std::cout << "cross-architecture: " << std::size (cases) << " cases written to " << writeDir << "\n";
}
