/*
 * Checks a noise-mixing audio engine from its small parts up to whole blocks. The first tests
 * drive the averager, the DC blocker and the noise generators one value at a time; the later ones
 * push buffers through Kestrune, which rewrites them in place. Exactness is judged by giving a
 * second implementation, the reference engine or the benchmark's flat loop, the same seeds,
 * settings and input and comparing the bytes. Such twins stay comparable only while both get the
 * same calls in the same order, because the noise state runs on from block to block.
 */
#include "AllocationCounter.h"
#include "ReferenceEngine.h"

#include <bench/FloorKernel.h>
#include <dsp/Kestrune.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

namespace
{
// Engines built from the same seeds draw the same noise, which is what lets two instances in one
// test be compared sample by sample.
constexpr NoiseSeeds testSeeds{ 11, 22, 33 };

// Values come from the caller's generator, channel after channel, so successive blocks differ
// while a whole run can be repeated from one seed.
void fillRandom (juce::AudioBuffer<float>& buffer, std::mt19937& rng, float amplitude = 1.0f)
{
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, dist (rng));
}

// Stricter than comparing floats with ==: 0.0f and -0.0f count as different, and two NaNs match
// when their bits do. The shapes are compared first, so memcmp stays inside both buffers.
bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) !=
            0)
            return false;
    return true;
}

// Each argument is evaluated once and stored in both engines, so random draws made in the call
// reach both sides as the same number.
void setParameters (Kestrune<float>& engine, reference::Engine& ref, float noiseDb, float tone, float mix, float freq,
                    float width, float peakDb)
{
    engine.noiseDb = ref.noiseDb = noiseDb;
    engine.tone = ref.tone = tone;
    engine.mix = ref.mix = mix;
    engine.freq = ref.freq = freq;
    engine.width = ref.width = width;
    engine.peakDb = ref.peakDb = peakDb;
}
} // namespace

//==============================================================================
TEST (Conditioning, MovingAveragePassesFourThenAveragesTheLastFour)
{
    MovingAverage average;
    // The first four inputs come back unchanged while the window fills to a sum of 10. Input 5
    // replaces 1, giving 14 / 4 = 3.5, and input 6 replaces 2, giving 18 / 4 = 4.5.
    const float expected[] = { 1.0f, 2.0f, 3.0f, 4.0f, 3.5f, 4.5f };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (average.process ((float) (i + 1)), expected[i]) << "input " << i + 1;
    EXPECT_EQ (average.runningSum, 18.0f);
}

TEST (Conditioning, DCBlockerDecaysByItsPoleOnAConstantInput)
{
    DCBlocker blocker;
    // The first step is a jump from 0 to 1 and passes whole. After that the input difference is 0,
    // so only the fed-back output remains: 1, 0.99, 0.9801 and so on.
    float expected = 1.0f;
    for (int i = 0; i < 50; ++i)
    {
        EXPECT_FLOAT_EQ (blocker.process (1.0f), expected) << "step " << i;
        expected *= 0.99f;
    }
}

TEST (NoiseSources, BrownFillSpansPlusMinusPointEightWithTheStartValueFirst)
{
    BrownNoise brown (1234);
    const float start = 0.3f;
    brown.fillBuffer (start);

    // The start value is stored before the 20000 random steps, hence one entry more than the
    // number of steps.
    ASSERT_EQ (brown.walk.size(), 20001u);
    ASSERT_EQ (brown.buffer.size(), 20001u);
    EXPECT_EQ (brown.walk.front(), start);
    const auto [lo, hi] = std::minmax_element (brown.buffer.begin(), brown.buffer.end());
    EXPECT_NEAR (*lo, -0.8f, 1e-6f);
    EXPECT_NEAR (*hi, 0.8f, 1e-6f);
    // Rescaling maps the fill's own minimum to -0.8 and its maximum to 0.8. With a walk between -2
    // and 3, a start of 0.3 would give 2.3 * 2 / 5 - 1 = -0.08, then -0.064. The product is taken
    // in double and rounded to float once, which this exact comparison depends on.
    const float unit = ((start - brown.minValue) * 2) / (brown.maxValue - brown.minValue) - 1;
    EXPECT_EQ (brown.buffer.front(), (float) (unit * 0.8));
}

TEST (NoiseSources, BrownRefillsEvery20001ValuesExactlyAsAWholeFillWould)
{
    BrownNoise drawnAhead (77);
    reference::BrownNoise whole (77);

    // Three whole fills are used up and ten values of a fourth are read, so the state compared
    // below comes from a refill and not from the constructor.
    for (int i = 0; i < 3 * 20001 + 10; ++i)
        ASSERT_EQ (drawnAhead.nextSample(), whole.nextSample()) << "value " << i;

    EXPECT_EQ (drawnAhead.walk, whole.walk);
    EXPECT_EQ (drawnAhead.buffer, whole.buffer);
    EXPECT_EQ (drawnAhead.maxValue, whole.maxValue);
    EXPECT_EQ (drawnAhead.minValue, whole.minValue);
}

TEST (NoiseSources, PinkRefreshesNoRowWhereItsIndexWraps)
{
    PinkNoise pink (5);
    // A second generator with the same seed follows the draws made inside pink. The twelve skipped
    // here are the ones that fill the rows on construction; from then on the mirror has to take as
    // many draws as pink does, or the value expected at the wrap would be wrong.
    juce::Random mirror (5);
    for (int i = 0; i < 12; ++i)
        mirror.nextFloat();

    for (int sample = 1; sample <= 2 * 4096; ++sample)
    {
        const auto rowsBefore = pink.rows;
        const float sumBefore = pink.runningSum;
        const float value = pink.nextSample();

        // At sample 4096 the index returns to 0, which has no set bit to choose a row by. The rows
        // and their sum stay as they were and only one number is drawn instead of two. Running to
        // 8192 checks a second wrap as well.
        if (sample % 4096 == 0)
        {
            ASSERT_EQ (pink.index, 0);
            EXPECT_EQ (pink.rows, rowsBefore);
            EXPECT_EQ (pink.runningSum, sumBefore);
            EXPECT_EQ (value, (mirror.nextFloat() + sumBefore) * pink.scale);
        }
        else
        {
            mirror.nextFloat(); // the row's refresh
            mirror.nextFloat(); // the per-sample draw
        }
    }
}

TEST (NoiseSources, RawWhiteStaysInTheUnitIntervalAndConditionedWhiteIsCentred)
{
    juce::Random white (99);
    MovingAverage average;
    DCBlocker blocker;
    double sum = 0.0;
    const int n = 200000;
    for (int i = 0; i < n; ++i)
    {
        const float raw = white.nextFloat();
        ASSERT_GE (raw, 0.0f);
        ASSERT_LT (raw, 1.0f);
        const float conditioned = blocker.process (average.process (raw));
        // The raw values average about 0.5, and the blocker needs time to forget that offset.
        // After 1000 steps 0.99^1000 is about 0.00004, so the start no longer weighs on the mean.
        if (i >= 1000)
            sum += conditioned;
    }
    EXPECT_NEAR (sum / (n - 1000), 0.0, 0.01);
}

//==============================================================================
TEST (Engine, EmptyBuffersStillRedesignTheFilters)
{
    for (const auto& [channels, samples] : { std::pair{ 0, 0 }, std::pair{ 2, 0 }, std::pair{ 0, 64 } })
    {
        Kestrune<float> engine (testSeeds);
        engine.prepare (48000.0, 512);
        // These are set after prepare, so the filters can match them below only if process designs
        // its coefficients even when there is no sample to work on.
        engine.freq = 2500.0f;
        engine.width = 2.0f;
        engine.peakDb = 12.0f;

        juce::AudioBuffer<float> buffer (channels, samples);
        engine.process (buffer);

        const auto bandPass = juce::dsp::IIR::Coefficients<float>::makeBandPass (48000.0, 2500.0f, 2.0f);
        const auto peak = juce::dsp::IIR::Coefficients<float>::makePeakFilter (48000.0, 2500.0f, 2.0f,
                                                                               juce::Decibels::decibelsToGain (12.0f));
        for (int k = 0; k < 2; ++k)
        {
            EXPECT_EQ (std::vector<float> (engine.bandPassFilter[k].coefficients.begin(),
                                           engine.bandPassFilter[k].coefficients.end()),
                       std::vector<float> (bandPass->coefficients.begin(), bandPass->coefficients.end()));
            EXPECT_EQ (
                std::vector<float> (engine.peakFilter[k].coefficients.begin(), engine.peakFilter[k].coefficients.end()),
                std::vector<float> (peak->coefficients.begin(), peak->coefficients.end()));
        }
    }
}

TEST (Engine, MixZeroAndPeakZeroPassTheInputOnceSettled)
{
    Kestrune<float> engine (testSeeds);
    engine.prepare (44100.0, 256);
    // A mix of 0 leaves only the input, and a peak of 0 dB is a gain of 1, for which the peak
    // filter's numerator equals its denominator. The filter still does its arithmetic, so the
    // comparison allows for rounding.
    engine.mix = 0.0f;
    engine.peakDb = 0.0f;
    engine.freq = 1000.0f;

    std::mt19937 rng (3);
    juce::AudioBuffer<float> buffer (2, 256);
    for (int block = 0; block < 20; ++block)
    {
        fillRandom (buffer, rng);
        juce::AudioBuffer<float> input (buffer);
        engine.process (buffer);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_NEAR (buffer.getSample (ch, i), input.getSample (ch, i), 1e-5f);
    }
}

TEST (Engine, MixHundredIgnoresTheInputAndStereoChannelsCarryDifferentNoise)
{
    // At a mix of 100 the input is weighted by 0. With equal seeds the two engines must then agree
    // to the bit, although one is fed silence and the other random samples.
    Kestrune<float> quiet (testSeeds), loud (testSeeds);
    for (auto* engine : { &quiet, &loud })
    {
        engine->prepare (48000.0, 128);
        engine->mix = 100.0f;
        engine->freq = 3000.0f;
    }

    juce::AudioBuffer<float> silent (2, 128), noisy (2, 128);
    std::mt19937 rng (8);
    for (int block = 0; block < 10; ++block)
    {
        silent.clear();
        fillRandom (noisy, rng);
        quiet.process (silent);
        loud.process (noisy);
        ASSERT_TRUE (sameBits (silent, noisy)) << "block " << block;
    }

    // Both channels draw from the same generators, one after the other, so the right channel has
    // to carry later noise and not a copy of the left.
    bool channelsDiffer = false;
    for (int i = 0; i < 128; ++i)
        channelsDiffer |= silent.getSample (0, i) != silent.getSample (1, i);
    EXPECT_TRUE (channelsDiffer);
    EXPECT_GT (silent.getMagnitude (0, 0, 128), 0.0f);
}

TEST (Engine, EveryColourChainRunsWhateverTheTone)
{
    Kestrune<float> white (testSeeds), brown (testSeeds);
    white.tone = 0.0f;
    brown.tone = 2.0f;

    juce::AudioBuffer<float> a (2, 300), b (2, 300);
    a.clear();
    b.clear();
    white.process (a);
    brown.process (b);

    // The colour not heard has advanced exactly as far as the one heard, so switching
    // colours picks up an already settled chain at the very next sample.
    for (const auto& pair : { std::pair{ &white.pinkDC, &brown.pinkDC }, std::pair{ &white.brownDC, &brown.brownDC } })
    {
        EXPECT_EQ (pair.first->previousInput, pair.second->previousInput);
        EXPECT_EQ (pair.first->previousOutput, pair.second->previousOutput);
    }
    // Two channels of 300 samples take 600 brown values, even in the engine that plays white. That
    // is below 20001, so no refill has set the position back.
    EXPECT_EQ (white.brown.readPosition, brown.brown.readPosition);
    EXPECT_EQ (white.brown.readPosition, 600u);
}

//==============================================================================
// The engine against the straight reading, bit for bit: random parameters between
// blocks, block sizes from 0 to 4096, one to three channels, several brown refills.
TEST (Engine, MatchesTheReferenceBitForBit)
{
    for (int seed = 1; seed <= 12; ++seed)
    {
        std::mt19937 rng ((unsigned) seed);
        const NoiseSeeds seeds{ seed * 1000 + 1, seed * 1000 + 2, seed * 1000 + 3 };
        Kestrune<float> engine (seeds);
        reference::Engine ref (seeds.white, seeds.pink, seeds.brown);

        const double rates[] = { 44100.0, 48000.0, 88200.0, 96000.0 };
        const double rate = rates[rng() % 4];
        engine.prepare (rate, 4096);
        ref.prepare (rate);

        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        long totalSamples = 0;
        int block = 0;
        while (totalSamples < 3 * 20001 + 5000)
        {
            // On average one block in three gets new settings; the others run on with the old
            // ones. Multiplying two random numbers for the frequency keeps it within 20 to 20000
            // Hz but favours the low end.
            if (rng() % 3 == 0)
                setParameters (engine, ref, -36.0f + 36.0f * unit (rng), (float) (rng() % 3), 100.0f * unit (rng),
                               20.0f + 19980.0f * unit (rng) * unit (rng), 0.1f + 3.9f * unit (rng),
                               24.0f * unit (rng));

            // Blocks of 0 and 1 samples are mixed with long ones because filter and noise state
            // must carry over however the stream is cut.
            const int sizes[] = { 0, 1, 7, 33, 64, 127, 256, 511, 1000, 4096 };
            const int numSamples = sizes[rng() % 10];
            const int numChannels = 1 + (int) (rng() % 3);

            juce::AudioBuffer<float> a (numChannels, numSamples);
            fillRandom (a, rng);
            juce::AudioBuffer<float> b (a);

            engine.process (a);
            ref.process (b);
            ASSERT_TRUE (sameBits (a, b))
                << "seed " << seed << ", block " << block << " (" << numChannels << " x " << numSamples << ")";

            // Noise is drawn for every sample of every channel, so progress towards the brown
            // refills is counted in frames times channels. The limit of 65003 lies beyond the
            // third refill, which comes after 60003 values.
            totalSamples += (long) numSamples * numChannels;
            ++block;
        }

        // Re-preparing mid-stream clears the filters on both sides and keeps the noise going;
        // a host that then sends a longer block than it announced still gets the same samples.
        engine.prepare (48000.0, 512);
        ref.prepare (48000.0);
        for (int frames : { 512, 1000 })
        {
            juce::AudioBuffer<float> a (2, frames);
            fillRandom (a, rng);
            juce::AudioBuffer<float> b (a);
            engine.process (a);
            ref.process (b);
            ASSERT_TRUE (sameBits (a, b)) << "seed " << seed << ", " << frames << " frames after re-preparing for 512";
        }
    }
}

// The benchmarks measure the engine against this flat loop; the comparison means something
// only while the two compute the same samples, across brown refills and for every colour.
TEST (Engine, TheBenchmarksFloorKernelMatchesItBitForBit)
{
    struct Case
    {
        float tone;
        int channels, block;
        double rate;
    };
    // The cases cover the three colours, one to three channels, and blocks from a single frame up
    // to 4096.
    const Case cases[] = { { 0.0f, 2, 64, 48000.0 },
                           { 1.0f, 1, 512, 44100.0 },
                           { 2.0f, 2, 4096, 96000.0 },
                           { 2.0f, 3, 1, 48000.0 },
                           { 1.0f, 2, 33, 22050.0 } };

    for (const auto& c : cases)
    {
        Kestrune<float> engine (testSeeds);
        floor_kernel::Floor floor (testSeeds);
        // The settings are in place before prepare here, so both sides also start from the same
        // filter design.
        engine.noiseDb = floor.noiseDb = -3.0f;
        engine.tone = floor.tone = c.tone;
        engine.mix = floor.mix = 70.0f;
        engine.freq = floor.freq = 20000.0f;
        engine.width = floor.width = 2.5f;
        engine.peakDb = floor.peakDb = 12.0f;
        engine.prepare (c.rate, c.block);
        floor.prepare (c.rate);

        std::mt19937 rng (7);
        // Stops after at least 40102 values, just past the second brown refill at 40002. For three
        // channels of one frame that takes 13368 blocks.
        for (long done = 0; done < 2 * 20001 + 100; done += (long) c.channels * c.block)
        {
            juce::AudioBuffer<float> a (c.channels, c.block);
            fillRandom (a, rng);
            juce::AudioBuffer<float> b (a);
            engine.process (a);
            floor.process (b);
            ASSERT_TRUE (sameBits (a, b)) << "tone " << c.tone << ", " << c.channels << " x " << c.block << " at "
                                          << c.rate << " Hz, after " << done << " samples";
        }
    }
}

TEST (Engine, ProcessAllocatesNothingAfterPrepare)
{
    // With no working counter the total would stay 0 whatever process does, so the test is skipped
    // instead of passing.
    if (! allocations::available)
        GTEST_SKIP() << allocations::unavailableReason;

    Kestrune<float> engine (testSeeds);
    engine.prepare (48000.0, 1024);

    std::mt19937 rng (4);
    // The twelve buffers are created and filled up front and then reused in turn, which keeps the
    // test's own allocations out of the measured stretch.
    std::vector<std::unique_ptr<juce::AudioBuffer<float>>> buffers;
    for (int channels = 1; channels <= 3; ++channels)
        for (int size : { 1, 64, 1024, 4096 }) // 4096: more than the host announced
            buffers.push_back (std::make_unique<juce::AudioBuffer<float>> (channels, size));
    for (auto& b : buffers)
        fillRandom (*b, rng);

    long samples = 0;
    std::size_t allocated = 0;
    for (int block = 0; samples < 4 * 20001; ++block)
    {
        auto& buffer = *buffers[(size_t) block % buffers.size()];
        engine.freq = 100.0f + (float) (block % 50) * 300.0f;
        engine.tone = (float) (block % 3);
        engine.noiseDb = -(float) (block % 30);
        engine.mix = (float) (block % 100);
        engine.peakDb = (float) (block % 24);

        // The counter is created after the settings are changed and read straight after process,
        // so only that call lies between. The sum covers at least three brown refills and a filter
        // redesign for changing settings in each block.
        allocations::Counting counting;
        engine.process (buffer);
        allocated += counting.allocations();
        samples += (long) buffer.getNumChannels() * buffer.getNumSamples();
    }
    EXPECT_EQ (allocated, 0u);
}

//==============================================================================
// Non-finite input must not poison the filters for ever.
TEST (Engine, RecoversFromNonFiniteInputByTheNextBlock)
{
    for (float poison : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        Kestrune<float> engine (testSeeds);
        engine.prepare (48000.0, 256);
        // A mix below 100 is needed here: at 30 the input keeps a weight of 0.7 and so reaches the
        // peak filter, whose feedback could hold on to a NaN.
        engine.mix = 30.0f;
        engine.peakDb = 6.0f;

        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        // Each channel is hit, at a different position, because the two channels run through
        // separate filters.
        buffer.setSample (0, 100, poison);
        buffer.setSample (1, 3, poison);
        engine.process (buffer);

        std::mt19937 rng (1);
        fillRandom (buffer, rng);
        // The output of the poisoned block is not checked. Only this second block, with finite
        // input, has to come out finite from its first sample on.
        engine.process (buffer);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << "channel " << ch << ", sample " << i;
    }
}
