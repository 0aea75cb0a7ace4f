#pragma once

// The floor the engine is measured against: exactly the engine's arithmetic, in the same
// order, written as one flat loop over each channel with every piece of state in a local
// variable and the parameters read once per block. It keeps nothing an engine in a host
// needs (atomic parameter fields, changes within a block, clearing a filter state that
// turned non-finite, spreading the brown fills over blocks), so it is what the arithmetic
// alone costs. Its output must equal the engine's bit for bit; the engine tests check it.

#include <dsp/Kestrune.h>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

namespace floor_kernel
{
class Floor
{
public:
    explicit Floor (NoiseSeeds seeds)
        : whiteSeed (seeds.white)
        , pinkSeed (seeds.pink)
        , brownSeed (seeds.brown)
    {
        for (auto& row : rows)
            row = InlineRandom::nextFloat (pinkSeed);
        for (auto row : rows)
            pinkSum += row;

        walk.resize (fillSize);
        buffer.resize (fillSize);
        fillBrown (InlineRandom::nextFloat (brownSeed));
    }

    float noiseDb = -6.0f, tone = 0.0f, mix = 50.0f, freq = 20.0f, width = 1.0f, peakDb = 0.0f;

    void prepare (double rate)
    {
        using Coefficients = juce::dsp::IIR::Coefficients<float>;
        const auto limit = (float) rate * Kestrune<float>::maxDesignFrequencyRatio;
        const auto designFreq = freq < limit ? freq : limit;
        const auto bandPassDesign = Coefficients::makeBandPass ((double) (float) rate, designFreq, width);
        const auto peakDesign = Coefficients::makePeakFilter ((double) (float) rate, designFreq, width,
                                                              juce::Decibels::decibelsToGain (peakDb));
        std::copy_n (bandPassDesign->coefficients.begin(), 5, bandPass.begin());
        std::copy_n (peakDesign->coefficients.begin(), 5, peak.begin());
        filters = {};
    }

    void process (juce::AudioBuffer<float>& audio) noexcept
    {
        const int t = (int) tone;
        const float gain = juce::Decibels::decibelsToGain (noiseDb);
        const float wet = mix / 100;
        const float dry = 1 - wet;
        const auto b = bandPass, k = peak;

        auto state = chains;
        auto ws = whiteSeed, ps = pinkSeed, bs = brownSeed;
        auto index = pinkIndex;
        auto sum = pinkSum;
        auto position = readPosition;

        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            auto f = filters[(size_t) (ch % 2)];
            auto* samples = audio.getWritePointer (ch);

            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                const float white = condition (state[0], InlineRandom::nextFloat (ws));

                index = (index + 1) & 4095;
                if (index != 0)
                {
                    const auto n = (size_t) __builtin_ctz ((unsigned int) index);
                    const float r1 = InlineRandom::nextFloat (ps);
                    sum = (sum - rows[n]) + r1;
                    rows[n] = r1;
                }
                const float pink = condition (state[1], (InlineRandom::nextFloat (ps) + sum) * pinkScale);

                if (position >= fillSize)
                {
                    brownSeed = bs;
                    fillBrown (InlineRandom::nextFloat (brownSeed) + walk.back());
                    bs = brownSeed;
                    position = 0;
                }
                const float brown = condition (state[2], buffer[position++]);

                const float s = t == 0 ? white : t == 1 ? pink : t == 2 ? brown : 0.0f;
                const float x = s * gain;

                const float p = (b[0] * x) + f.b1;
                f.b1 = (b[1] * x) - (b[3] * p) + f.b2;
                f.b2 = (b[2] * x) - (b[4] * p);

                const float y = (dry * samples[i]) + (wet * p);

                const float z = (k[0] * y) + f.k1;
                f.k1 = (k[1] * y) - (k[3] * z) + f.k2;
                f.k2 = (k[2] * y) - (k[4] * z);
                samples[i] = z;
            }

            filters[(size_t) (ch % 2)] = f;
        }

        chains = state;
        whiteSeed = ws;
        pinkSeed = ps;
        brownSeed = bs;
        pinkIndex = index;
        pinkSum = sum;
        readPosition = position;
    }

private:
    // One colour's four-sample running mean followed by its DC blocker, the window kept as
    // four values that shift along, oldest first.
    struct Chain
    {
        int count = 0;
        float sum = 0.0f;
        float w0 = 0.0f, w1 = 0.0f, w2 = 0.0f, w3 = 0.0f;
        float previousInput = 0.0f, previousOutput = 0.0f;
    };

    static float condition (Chain& c, float x) noexcept
    {
        // While the window fills, the inputs shift in as they do afterwards, so the first
        // four end up oldest first; only the sliding step uses the difference.
        const float d = x - c.w0;
        c.w0 = c.w1;
        c.w1 = c.w2;
        c.w2 = c.w3;
        c.w3 = x;

        float mean = x;
        if (c.count < 4)
        {
            c.sum += x;
            ++c.count;
        }
        else
        {
            c.sum = c.sum + d;
            mean = c.sum / 4.0f;
        }

        const float y = (0.99f * c.previousOutput) + (mean - c.previousInput);
        c.previousInput = mean;
        c.previousOutput = y;
        return y;
    }

    // A whole brown fill at the moment the buffer runs out.
    void fillBrown (float startValue) noexcept
    {
        walk[0] = startValue;
        float maximum = startValue, minimum = startValue;
        for (size_t i = 1; i < fillSize; ++i)
        {
            const float r = InlineRandom::nextFloat (brownSeed);
            walk[i] = ((r * 2) + 0.95f * walk[i - 1]) - 1;
            maximum = std::max (maximum, walk[i]);
            minimum = std::min (minimum, walk[i]);
        }
        for (size_t i = 0; i < fillSize; ++i)
        {
            const float unit = ((walk[i] - minimum) * 2) / (maximum - minimum) - 1;
            buffer[i] = (float) ((double) unit * 0.8);
        }
    }

    struct FilterState
    {
        float b1 = 0.0f, b2 = 0.0f, k1 = 0.0f, k2 = 0.0f;
    };

    static constexpr size_t fillSize = 20001;
    static constexpr float pinkScale = 1.0f / 13.0f;

    juce::int64 whiteSeed, pinkSeed, brownSeed;
    std::array<float, 12> rows{};
    float pinkSum = 0.0f;
    int pinkIndex = 0;
    std::vector<float> walk, buffer;
    size_t readPosition = 0;
    std::array<Chain, 3> chains{};
    std::array<float, 5> bandPass{}, peak{};
    std::array<FilterState, 2> filters{};
};
} // namespace floor_kernel
