/*
 * Turns three random streams into coloured noise and blends it with the incoming audio, one block
 * at a time. Each block first draws white, pink and brown noise for all its samples, smooths each
 * colour and removes its offset, then redesigns the filters. A second pass picks one colour,
 * applies gain and band-pass, mixes it with the input and runs the result through the peak filter.
 * Noise and filter state carry on from channel to channel and block to block, so the order of the
 * loops is part of the result.
 */
#pragma once

// A straight, unoptimised reading of the riser engine's documented behaviour, used only to
// check the real engine sample for sample: a double-ended queue for each moving average,
// whole brown fills done at the moment they run out, fresh temporary buffers and
// coefficient objects on every block, and a dB conversion for every sample.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <deque>
#include <vector>

namespace reference
{
struct DCBlocker
{
    float pole = 0.99f, previousInput = 0.0f, previousOutput = 0.0f;

    float process (float x)
    {
        // Only changes of the input get through, and the old output fades by the pole. A constant
        // 1 gives 1, 0.99, 0.9801 and so on towards 0.
        float y = (pole * previousOutput) + (x - previousInput);
        previousInput = x;
        previousOutput = y;
        return y;
    }
};

struct MovingAverage
{
    int windowSize = 4, count = 0;
    float runningSum = 0.0f;
    std::deque<float> window;

    float process (float x)
    {
        // While the window fills, the input is returned as it is: a fourth input of 4 after 1, 2,
        // 3 gives 4, not the mean 2.5.
        if (count < windowSize)
        {
            window.push_back (x);
            runningSum += x;
            ++count;
            return x;
        }
        window.push_back (x);
        // The window briefly holds five values, so its front is the one about to leave. Adding the
        // difference in one step fixes the rounding; subtracting and adding separately could
        // change the last bit.
        float d = x - window.front();
        runningSum = runningSum + d;
        window.pop_front();
        return runningSum / (float) windowSize;
    }
};

struct PinkNoise
{
    explicit PinkNoise (juce::int64 seed)
        : random (seed)
    {
        for (int i = 0; i < 12; ++i)
            rows.push_back (random.nextFloat());
        runningSum = 0.0f;
        for (auto r : rows)
            runningSum += r;
    }

    float nextSample()
    {
        index = (index + 1) & indexMask;
        // The lowest set bit picks the row: index 1 renews row 0, index 2 row 1, index 2048 row
        // 11. Index 0 has no set bit and would keep the search below running for ever.
        if (index != 0)
        {
            int n = 0;
            while (((index >> n) & 1) == 0)
                ++n;
            float r1 = random.nextFloat();
            // The sum is corrected, not added up afresh, so its rounding errors build up over time
            // and belong to the expected output.
            runningSum = (runningSum - rows[(size_t) n]) + r1;
            rows[(size_t) n] = r1;
        }
        float r2 = random.nextFloat();
        // Twelve rows and one fresh draw make thirteen values below 1; the scale is about 1/13,
        // which brings the result back to roughly 0 to 1.
        return (r2 + runningSum) * scale;
    }

    juce::Random random;
    std::vector<float> rows;
    float runningSum = 0.0f;
    int index = 0, indexMask = 4095;
    float scale = 0.07692308f;
};

struct BrownNoise
{
    explicit BrownNoise (juce::int64 seed)
        : random (seed)
    {
        fillBuffer (random.nextFloat());
        readPosition = 0;
    }

    void fillBuffer (float startValue)
    {
        walk.clear();
        buffer.clear();
        walk.push_back (startValue);
        for (int i = 0; i < bufferSize; ++i)
        {
            float r = random.nextFloat();
            // A draw of 0.5 adds nothing and the walk shrinks to 0.95 of its last value; other
            // draws move it by up to 1 either way.
            walk.push_back (((r * 2) + leak * walk.back()) - 1);
        }
        maxValue = *std::max_element (walk.begin(), walk.end());
        minValue = *std::min_element (walk.begin(), walk.end());
        // Scaling needs the extremes of the finished walk, so no value can be handed out before
        // the whole fill is done.
        for (auto v : walk)
        {
            float unit = ((v - minValue) * 2) / (maxValue - minValue) - 1;
            buffer.push_back ((float) (unit * 0.8));
        }
    }

    float nextSample()
    {
        if (readPosition >= buffer.size())
        {
            float r = random.nextFloat();
            // The new walk continues from the last unscaled value plus one extra draw. The
            // argument is worked out before fillBuffer clears the walk.
            fillBuffer (r + walk.back());
            readPosition = 0;
        }
        return buffer[readPosition++];
    }

    juce::Random random;
    std::vector<float> walk, buffer;
    size_t readPosition = 0;
    float maxValue = 0.0f, minValue = 0.0f;
    int bufferSize = 20000;
    float leak = 0.95f;
};

struct Engine
{
    Engine (juce::int64 whiteSeed, juce::int64 pinkSeed, juce::int64 brownSeed)
        : whiteRandom (whiteSeed)
        , pink (pinkSeed)
        , brown (brownSeed)
    {
    }

    void prepare (double rate)
    {
        // Only the filters are reset; the generators, averagers and DC blockers go on from where
        // they were.
        sampleRate = (float) rate;
        bandPassFilter[0].reset();
        bandPassFilter[1].reset();
        peakFilter[0].reset();
        peakFilter[1].reset();
        updateEQCurves();
    }

    void updateEQCurves()
    {
        using Coefficients = juce::dsp::IIR::Coefficients<float>;
        auto bp1 = Coefficients::makeBandPass (sampleRate, freq, width);
        auto bp2 = Coefficients::makeBandPass (sampleRate, freq, width);
        *bandPassFilter[0].coefficients = *bp1;
        *bandPassFilter[1].coefficients = *bp2;
        // The designs are copied into the coefficient objects the filters already hold, so the
        // filters' delay state survives a change of settings.
        float g = juce::Decibels::decibelsToGain (peakDb);
        auto pk1 = Coefficients::makePeakFilter (sampleRate, freq, width, g);
        auto pk2 = Coefficients::makePeakFilter (sampleRate, freq, width, g);
        *peakFilter[0].coefficients = *pk1;
        *peakFilter[1].coefficients = *pk2;
    }

    void process (juce::AudioBuffer<float>& buffer)
    {
        const int numChannels = buffer.getNumChannels();
        const int numSamples = buffer.getNumSamples();

        juce::AudioBuffer<float> whiteBuffer, pinkBuffer, brownBuffer;
        whiteBuffer.setSize (numChannels, numSamples);
        pinkBuffer.setSize (numChannels, numSamples);
        brownBuffer.setSize (numChannels, numSamples);
        whiteBuffer.clear();
        pinkBuffer.clear();
        brownBuffer.clear();

        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < numSamples; ++i)
            {
                whiteBuffer.setSample (ch, i, whiteDC.process (whiteAverage.process (whiteRandom.nextFloat())));
                pinkBuffer.setSample (ch, i, pinkDC.process (pinkAverage.process (pink.nextSample())));
                brownBuffer.setSample (ch, i, brownDC.process (brownAverage.process (brown.nextSample())));
            }

        updateEQCurves();

        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < numSamples; ++i)
            {
                // The cast cuts off the fraction, so 1.9 still selects pink. A value outside the
                // three colours gives silence in place of noise.
                int t = (int) tone;
                float s = t == 0   ? whiteBuffer.getSample (ch, i)
                          : t == 1 ? pinkBuffer.getSample (ch, i)
                          : t == 2 ? brownBuffer.getSample (ch, i)
                                   : 0.0f;
                float g = juce::Decibels::decibelsToGain (noiseDb);
                float x = s * g;
                // Channel 2 shares filter 0 with channel 0 and starts from the state that channel
                // left behind, as does channel 0 in the next block.
                float p = bandPassFilter[ch % 2].processSample (x);
                float m = mix / 100;
                float d = buffer.getSample (ch, i);
                float y = ((1 - m) * d) + (m * p);
                buffer.setSample (ch, i, y);
                float z = peakFilter[ch % 2].processSample (y);
                buffer.setSample (ch, i, z);
            }
    }

    float sampleRate = 44100.0f, noiseDb = -6.0f, tone = 0.0f, mix = 50.0f, freq = 20.0f, width = 1.0f, peakDb = 0.0f;

    juce::Random whiteRandom;
    PinkNoise pink;
    BrownNoise brown;
    DCBlocker whiteDC;
    MovingAverage whiteAverage;
    DCBlocker pinkDC;
    MovingAverage pinkAverage;
    DCBlocker brownDC;
    MovingAverage brownAverage;
    juce::dsp::IIR::Filter<float> bandPassFilter[2], peakFilter[2];
};
} // namespace reference
