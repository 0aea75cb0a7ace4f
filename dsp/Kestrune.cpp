#include "Kestrune.h"

#include <algorithm>
#include <cmath>

// The engine computes the same samples on every machine only while the compiler keeps to
// IEEE arithmetic as written: -ffast-math (or -Ofast) would let it reorder and approximate.
#if defined(__FAST_MATH__)
#error "the riser engine must not be compiled with -ffast-math"
#endif

// Vector lanes through the compiler's generic vector types: four floats, each lane computed
// with exactly the single IEEE operation written (contraction is off), so a lane gives the
// bits its scalar reading gives on every architecture. Compilers without them take the
// channel-by-channel path.
#if defined(__GNUC__) || defined(__clang__)
#define KESTRUNE_LANES 1
namespace
{
typedef float Lanes __attribute__ ((vector_size (16)));

inline Lanes splat (float v) noexcept
{
    return Lanes{ v, v, v, v };
}
} // namespace
#else
#define KESTRUNE_LANES 0
#endif

//==============================================================================
PinkNoise::PinkNoise()
{
    initialiseRows();
}

PinkNoise::PinkNoise (juce::int64 seed)
    : random (seed)
{
    initialiseRows();
}

void PinkNoise::initialiseRows()
{
    rows.resize ((size_t) numRows);

    for (auto& row : rows)
        row = random.nextFloat();

    runningSum = 0.0f;
    for (auto row : rows)
        runningSum += row;
}

//==============================================================================
BrownNoise::BrownNoise()
{
    initialise();
}

BrownNoise::BrownNoise (juce::int64 seed)
    : random (seed)
{
    initialise();
}

void BrownNoise::initialise()
{
    // Every fill holds bufferSize + 1 values. All storage is sized here; the fills only
    // ever trade places afterwards, so no fill allocates again.
    walk.resize (fillSize());
    buffer.resize (fillSize());
    nextWalk.resize (fillSize());
    nextBuffer.resize (fillSize());
    aheadWalk.resize (fillSize());

    fillBuffer (random.nextFloat());
    readPosition = 0;
}

void BrownNoise::fillBuffer (float startValue)
{
    auto seed = random.getSeed();

    walk[0] = startValue;
    for (size_t i = 1; i < fillSize(); ++i)
        walk[i] = walkStep (walk[i - 1], seed);

    maxValue = *std::max_element (walk.begin(), walk.end());
    minValue = *std::min_element (walk.begin(), walk.end());

    for (size_t i = 0; i < fillSize(); ++i)
        buffer[i] = normalise (walk[i], minValue, maxValue);

    random.setSeed (seed);
    drawNextWalk();
}

void BrownNoise::drawNextWalk()
{
    auto seed = random.getSeed();

    nextWalk[0] = InlineRandom::nextFloat (seed) + walk.back();
    for (size_t i = 1; i < fillSize(); ++i)
        nextWalk[i] = walkStep (nextWalk[i - 1], seed);

    nextMax = *std::max_element (nextWalk.begin(), nextWalk.end());
    nextMin = *std::min_element (nextWalk.begin(), nextWalk.end());
    nextNormalised = 0;
    aheadSteps = 0;

    random.setSeed (seed);
}

void BrownNoise::takeNextFill (juce::int64& seed) noexcept
{
    // Normally complete already: a fill hands out exactly as many values as the next one
    // has left to normalise and the one after it has walk steps to draw.
    while (nextNormalised < fillSize() || aheadSteps < fillSize())
        stepAhead (seed);

    walk.swap (nextWalk);
    buffer.swap (nextBuffer);
    maxValue = nextMax;
    minValue = nextMin;

    nextWalk.swap (aheadWalk);
    nextMax = aheadMax;
    nextMin = aheadMin;
    nextNormalised = 0;
    aheadSteps = 0;

    readPosition = 0;
}

//==============================================================================
template <typename SampleType>
Kestrune<SampleType>::Kestrune() = default;

template <typename SampleType>
Kestrune<SampleType>::Kestrune (NoiseSeeds seeds)
    : whiteRandom (seeds.white)
    , pink (seeds.pink)
    , brown (seeds.brown)
{
}

template <typename SampleType>
void Kestrune<SampleType>::prepare (double newSampleRate, int maximumBlockSize)
{
    sampleRate.store ((float) newSampleRate, std::memory_order_relaxed);

    for (auto* filter : { &bandPassFilter[0], &bandPassFilter[1], &peakFilter[0], &peakFilter[1] })
        filter->reset();

    updateEQCurves();

    // The noise of two channels of the largest block the host announced. A larger block,
    // should a host send one, takes the channel-by-channel path, which needs no storage.
    // The noise sources hold all their own storage from construction.
    noiseScratch.assign ((size_t) (2 * std::max (maximumBlockSize, 0)), 0.0f);
}

template <typename SampleType>
void Kestrune<SampleType>::updateEQCurves() noexcept
{
    const float rate = load (sampleRate);
    const float centre = load (freq);
    const float q = load (width);
    const float gainDb = load (peakDb);

    if (rate == designedSampleRate && centre == designedFreq && q == designedWidth && gainDb == designedPeakDb)
        return;

    designedSampleRate = rate;
    designedFreq = centre;
    designedWidth = q;
    designedPeakDb = gainDb;

    const float limit = rate * maxDesignFrequencyRatio;
    const float designFreq = centre < limit ? centre : limit;

    using Design = juce::dsp::IIR::ArrayCoefficients<float>;

    // The framework's coefficient class normalises the six raw values into storage it
    // already holds; the filters copy the result and run on from their state.
    bandPassDesign = Design::makeBandPass ((double) rate, designFreq, q);
    bandPassFilter[0].setCoefficients (bandPassDesign);
    bandPassFilter[1].setCoefficients (bandPassDesign);

    const float gain = juce::Decibels::decibelsToGain (gainDb);
    peakDesign = Design::makePeakFilter ((double) rate, designFreq, q, gain);
    peakFilter[0].setCoefficients (peakDesign);
    peakFilter[1].setCoefficients (peakDesign);
}

template <typename SampleType>
forcedinline float Kestrune<SampleType>::nextNoise (Seeds& seeds) noexcept
{
    // All three colours advance on every sample, whichever one is heard.
    const float white = whiteDC.process (whiteAverage.process (InlineRandom::nextFloat (seeds.white)));
    const float pinkSample = pinkDC.process (pinkAverage.process (pink.nextSample (seeds.pink)));
    const float brownSample = brownDC.process (brownAverage.process (brown.nextSample (seeds.brown)));
    return pick (white, pinkSample, brownSample);
}

template <typename SampleType>
forcedinline float Kestrune<SampleType>::pick (float white, float pinkSample, float brownSample) noexcept
{
    // The colour index truncates toward zero; anything outside 0..2 selects silence.
    const float colour = load (tone);
    const int t = (colour > -1.0f && colour < 3.0f) ? (int) colour : -1;
    const float s = t == 0 ? white : t == 1 ? pinkSample : t == 2 ? brownSample : 0.0f;

    const float levelDb = load (noiseDb);
    if (! (levelDb == gainNoiseDb))
    {
        gainNoiseDb = levelDb;
        noiseGain = juce::Decibels::decibelsToGain (levelDb);
    }

    return s * noiseGain;
}

template <typename SampleType>
forcedinline float Kestrune<SampleType>::crossfade (float drySample, float bandPassed) noexcept
{
    updateMix();
    return (dry * drySample) + (wet * bandPassed);
}

template <typename SampleType>
forcedinline void Kestrune<SampleType>::updateMix() noexcept
{
    const float mixPercent = load (mix);
    if (! (mixPercent == fractionMix))
    {
        fractionMix = mixPercent;
        wet = mixPercent / 100;
        dry = 1 - wet;
    }
}

template <typename SampleType>
void Kestrune<SampleType>::keepState (Biquad& filter, float state1, float state2) noexcept
{
    // A NaN or infinity that reaches a filter (from the input, or from an overflow) stays
    // in its state for ever, whatever follows. Clearing such a state lets finite input give
    // finite output again from the next sample that filter runs.
    if (! (std::isfinite (state1) && std::isfinite (state2)))
        state1 = state2 = 0.0f;

    filter.s1 = state1;
    filter.s2 = state2;
}

template <typename SampleType>
void Kestrune<SampleType>::process (juce::AudioBuffer<SampleType>& buffer) noexcept
{
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    updateEQCurves();

    if (numChannels <= 0 || numSamples <= 0)
        return;

    // The three generators run on local copies of their seeds.
    Seeds seeds{ whiteRandom.getSeed(), pink.random.getSeed(), brown.random.getSeed() };

    if (fitsLanes (numChannels, numSamples))
        processInLanes (buffer, seeds);
    else
        processChannelByChannel (buffer, seeds);

    whiteRandom.setSeed (seeds.white);
    pink.random.setSeed (seeds.pink);
    brown.random.setSeed (seeds.brown);
}

// Each channel from end to end, noise and filters together: the same draws in the same
// order as generating every channel's noise first, without scratch buffers. Channels of
// equal parity share a filter, so channel 2 continues where channel 0 left it.
template <typename SampleType>
void Kestrune<SampleType>::processChannelByChannel (juce::AudioBuffer<SampleType>& buffer, Seeds& seeds) noexcept
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        filterChannel (buffer.getWritePointer (ch), buffer.getNumSamples(), ch % 2, [&] { return nextNoise (seeds); });
}

// One channel's band-pass, crossfade and peaking filter with the filters of the given
// index, the band-pass input of each sample taken from nextInput. The filter state stays in
// registers for the whole channel.
template <typename SampleType>
template <typename Input>
forcedinline void Kestrune<SampleType>::filterChannel (float* samples, int numSamples, int index,
                                                       Input&& nextInput) noexcept
{
    auto& bandPassFilterOfChannel = bandPassFilter[index];
    auto& peakFilterOfChannel = peakFilter[index];
    const auto bandPassCoefficients = bandPassFilterOfChannel.coefficients;
    const auto peakCoefficients = peakFilterOfChannel.coefficients;
    float bandPass1 = bandPassFilterOfChannel.s1, bandPass2 = bandPassFilterOfChannel.s2;
    float peak1 = peakFilterOfChannel.s1, peak2 = peakFilterOfChannel.s2;

    for (int i = 0; i < numSamples; ++i)
    {
        const float p = Biquad::run (nextInput(), bandPassCoefficients, bandPass1, bandPass2);
        samples[i] = Biquad::run (crossfade (samples[i], p), peakCoefficients, peak1, peak2);
    }

    keepState (bandPassFilterOfChannel, bandPass1, bandPass2);
    keepState (peakFilterOfChannel, peak1, peak2);
}

template <typename SampleType>
bool Kestrune<SampleType>::fitsLanes (int numChannels, int numSamples) const noexcept
{
    if (! KESTRUNE_LANES || numChannels > 2 || (size_t) (numChannels * numSamples) > noiseScratch.size())
        return false;

    for (const auto* average : { &whiteAverage, &pinkAverage, &brownAverage })
        if (average->windowSize != MovingAverage::capacity || average->count < average->windowSize)
            return false;

    return true;
}

template <typename SampleType>
void Kestrune<SampleType>::processInLanes (juce::AudioBuffer<SampleType>& buffer, Seeds& seeds) noexcept
{
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    float* noise = noiseScratch.data();

    generateNoiseInLanes (noise, numChannels * numSamples, seeds);

    if (numChannels == 2)
        filterInLanes (buffer.getWritePointer (0), buffer.getWritePointer (1), noise, noise + numSamples, numSamples);
    else
        filterChannel (buffer.getWritePointer (0), numSamples, 0, [noise]() mutable { return *noise++; });
}

// The three colours' running means and DC blockers in lanes 0 (white), 1 (pink) and
// 2 (brown); lane 3 carries zeros. Every running mean is past its filling stage here, so
// each step is the sliding one: the window shifts by one and the sum takes the difference.
template <typename SampleType>
void Kestrune<SampleType>::generateNoiseInLanes (float* destination, int count, Seeds& seeds) noexcept
{
#if KESTRUNE_LANES
    MovingAverage* averages[] = { &whiteAverage, &pinkAverage, &brownAverage };
    DCBlocker* blockers[] = { &whiteDC, &pinkDC, &brownDC };

    // The window, oldest input first.
    Lanes window[MovingAverage::capacity]{};
    Lanes sum{}, pole{}, previousInput{}, previousOutput{};
    for (int c = 0; c < 3; ++c)
    {
        for (int k = 0; k < MovingAverage::capacity; ++k)
            window[k][c] = averages[c]->window[(size_t) ((averages[c]->front + k) % MovingAverage::capacity)];
        sum[c] = averages[c]->runningSum;
        pole[c] = blockers[c]->pole;
        previousInput[c] = blockers[c]->previousInput;
        previousOutput[c] = blockers[c]->previousOutput;
    }
    const Lanes windowSize = splat ((float) MovingAverage::capacity);

    for (int n = 0; n < count; ++n)
    {
        const float white = InlineRandom::nextFloat (seeds.white);
        const float pinkSample = pink.nextSample (seeds.pink);
        const float brownSample = brown.nextSample (seeds.brown);
        const Lanes raw{ white, pinkSample, brownSample, 0.0f };

        const Lanes mean = MovingAverage::slide (raw, window[0], sum, windowSize);
        window[0] = window[1];
        window[1] = window[2];
        window[2] = window[3];
        window[3] = raw;

        const Lanes y = DCBlocker::step (mean, pole, previousInput, previousOutput);

        destination[n] = pick (y[0], y[1], y[2]);
    }

    for (int c = 0; c < 3; ++c)
    {
        for (int k = 0; k < MovingAverage::capacity; ++k)
            averages[c]->window[(size_t) k] = window[k][c];
        averages[c]->front = 0;
        averages[c]->runningSum = sum[c];
        blockers[c]->previousInput = previousInput[c];
        blockers[c]->previousOutput = previousOutput[c];
    }
#else
    juce::ignoreUnused (destination, count, seeds);
#endif
}

// Both channels' band-pass, crossfade and peaking filter: the left channel in lane 0 with
// the index-0 filters, the right in lane 1 with the index-1 filters.
template <typename SampleType>
void Kestrune<SampleType>::filterInLanes (float* left, float* right, const float* leftNoise, const float* rightNoise,
                                          int numSamples) noexcept
{
#if KESTRUNE_LANES
    Lanes bandPass[5]{}, peak[5]{};
    for (int k = 0; k < 5; ++k)
        for (int c = 0; c < 2; ++c)
        {
            bandPass[k][c] = bandPassFilter[c].coefficients[(size_t) k];
            peak[k][c] = peakFilter[c].coefficients[(size_t) k];
        }

    Lanes bandPass1{ bandPassFilter[0].s1, bandPassFilter[1].s1, 0.0f, 0.0f };
    Lanes bandPass2{ bandPassFilter[0].s2, bandPassFilter[1].s2, 0.0f, 0.0f };
    Lanes peak1{ peakFilter[0].s1, peakFilter[1].s1, 0.0f, 0.0f };
    Lanes peak2{ peakFilter[0].s2, peakFilter[1].s2, 0.0f, 0.0f };

    for (int i = 0; i < numSamples; ++i)
    {
        const Lanes x{ leftNoise[i], rightNoise[i], 0.0f, 0.0f };
        const Lanes p = Biquad::run (x, bandPass, bandPass1, bandPass2);

        updateMix();
        const Lanes drySample{ left[i], right[i], 0.0f, 0.0f };
        const Lanes y = (splat (dry) * drySample) + (splat (wet) * p);

        const Lanes z = Biquad::run (y, peak, peak1, peak2);

        left[i] = z[0];
        right[i] = z[1];
    }

    for (int c = 0; c < 2; ++c)
    {
        keepState (bandPassFilter[c], bandPass1[c], bandPass2[c]);
        keepState (peakFilter[c], peak1[c], peak2[c]);
    }
#else
    juce::ignoreUnused (left, right, leftNoise, rightNoise, numSamples);
#endif
}

template class Kestrune<float>;
