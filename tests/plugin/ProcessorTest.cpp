/*
 * Exercises the plugin processor from the outside as a host would: parameter ranges and texts,
 * audio blocks, saved state and bus layouts. Small helpers write a parameter in plain units, read
 * it back, and read the copies that the audio engine keeps, so many tests reduce to comparing two
 * lists of eight floats. Changes go in through the host-notifying setter or a state blob, reach
 * the engine by way of the processor's change handling, and are then checked on the parameter
 * side, the engine side or both. State tests either save a blob from a live processor or build one
 * by hand with a chosen header and text. Every test makes its own processor, so no parameter
 * values leak from one test to the next.
 */
#include "AllocationCounter.h"

#include <plugin/PluginProcessor.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>

namespace
{
// An unknown ID throws instead of returning null, so a renamed parameter shows up as a failing
// test with the ID in its message and not as a crash. The reference belongs to the processor and
// must not outlive it.
juce::RangedAudioParameter& parameter (TWKestruneAudioProcessor& processor, const juce::String& id)
{
    auto* p = processor.parameters.getParameter (id);
    if (p == nullptr)
        throw std::runtime_error ("no parameter " + id.toStdString());
    return *p;
}

// Takes the value in the parameter's own units and normalises it first, because
// setValueNotifyingHost expects 0 to 1: mix 75 goes in as 0.75. The parameter's range may snap
// what is stored, so read the value back with plain() when exactness matters.
void setPlain (TWKestruneAudioProcessor& processor, const juce::String& id, float value)
{
    auto& p = parameter (processor, id);
    p.setValueNotifyingHost (p.convertTo0to1 (value));
}

// Reads the value tree's atomic, which holds the plain value and not the normalised one. An
// unknown ID would give a null pointer here, so use only IDs that exist.
float plain (TWKestruneAudioProcessor& processor, const juce::String& id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}

// The order here is a contract: allValues() follows it, engineFields() lists its members in the
// same order, and the round-trip test indexes its saved values by it. Reorder one and the
// comparisons pair up different parameters. Storing addresses means that building the array never
// reads the strings, so it does not depend on which static object is initialised first.
const juce::String* const allIDs[] = { &Parameters::noiseID, &Parameters::toneID,  &Parameters::mixID,
                                       &Parameters::freqID,  &Parameters::widthID, &Parameters::peakID,
                                       &Parameters::inputID, &Parameters::outputID };

juce::MemoryBlock saveState (TWKestruneAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

std::vector<float> allValues (TWKestruneAudioProcessor& processor)
{
    std::vector<float> values;
    for (auto* id : allIDs)
        values.push_back (plain (processor, *id));
    return values;
}

// Returns the engine's copies in allIDs order, ready to compare with allValues() by exact
// equality. The fields are atomics read one after another, so the result is a consistent snapshot
// only while no other thread is changing parameters.
std::vector<float> engineFields (TWKestruneAudioProcessor& processor)
{
    auto& e = processor.engine;
    return { e.noiseDb, e.tone, e.mix, e.freq, e.width, e.peakDb, e.inputDb, e.outputDb };
}

// Counts the change notifications that reach the processor.
class CountingProcessor : public TWKestruneAudioProcessor
{
public:
    void parameterChanged (const juce::String& id, float value) override
    {
        ++changes;
        TWKestruneAudioProcessor::parameterChanged (id, value);
    }

    int changes = 0;
};
} // namespace

//==============================================================================
TEST (Parameters, IdentityRangesAndDefaults)
{
    struct Row
    {
        const char* id;
        const char* name;
        float start, end, interval, skew, defaultValue;
    };
    // Rows stand in the order in which the processor registers its parameters, as the loop below
    // matches them by index. Adding or moving a parameter means changing this table as well.
    const Row rows[] = {
        { "noise", "Noise", -36.0f, 0.0f, 0.01f, 1.0f, -6.0f },
        { "tone", "Tone", 0.0f, 2.0f, 1.0f, 1.0f, 0.0f },
        { "mix", "Mix", 0.0f, 100.0f, 0.01f, 1.0f, 50.0f },
        { "freq", "Freq", 20.0f, 20000.0f, 1.0f, 0.5f, 800.0f },
        { "width", "Width", 0.1f, 4.0f, 0.01f, 1.0f, 1.0f },
        { "peak", "Peak", 0.0f, 24.0f, 0.01f, 1.0f, 0.0f },
        { "input", "Input", -24.0f, 24.0f, 0.01f, 1.0f, 0.0f },
        { "output", "Output", -24.0f, 24.0f, 0.01f, 1.0f, 0.0f },
    };

    TWKestruneAudioProcessor processor;
    const auto& list = processor.getParameters();
    // Must be an ASSERT: the loop indexes the list up to 7, so going on with a shorter list would
    // read past its end.
    ASSERT_EQ (list.size(), 8);

    for (int i = 0; i < 8; ++i)
    {
        const auto& row = rows[i];
        auto* p = dynamic_cast<juce::AudioParameterFloat*> (list[i]);
        ASSERT_NE (p, nullptr) << row.id;
        EXPECT_EQ (p->getParameterID(), row.id);
        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_EQ (p->getLabel(), "");
        EXPECT_EQ (p->range.start, row.start) << row.id;
        EXPECT_EQ (p->range.end, row.end) << row.id;
        EXPECT_EQ (p->range.interval, row.interval) << row.id;
        EXPECT_EQ (p->range.skew, row.skew) << row.id;
        EXPECT_FALSE (p->range.symmetricSkew) << row.id;
        // On a fresh processor the current value must already equal the default. The next check
        // asks for the declared default separately, which a host uses when it resets a control.
        EXPECT_EQ (p->get(), row.defaultValue) << row.id;
        // The default is fetched through the base class, where getDefaultValue is public, and
        // comes back normalised, hence the conversion to plain units before comparing.
        EXPECT_EQ (p->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (p)->getDefaultValue()),
                   row.defaultValue)
            << row.id;
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_EQ (p->getVersionHint(), 1);
    }
    EXPECT_EQ (processor.parameters.state.getType().toString(), "PARAMETERS");
}

TEST (Parameters, FreqSkewGivesTheLowEndMoreTravel)
{
    TWKestruneAudioProcessor processor;
    auto& freq = parameter (processor, Parameters::freqID);
    // With skew 0.5 the proportion is squared on the way to Hz: 0.5 becomes 0.25, and 20 + 0.25 *
    // 19980 = 5015. In the other direction 800 Hz is 780 / 19980 = 0.039 of the span, whose square
    // root is 0.1976.
    EXPECT_EQ (freq.convertFrom0to1 (0.5f), 5015.0f);
    EXPECT_NEAR (freq.convertTo0to1 (800.0f), 0.1976f, 0.0001f);
}

TEST (Parameters, ValueToTextAndBack)
{
    TWKestruneAudioProcessor processor;

    struct ToText
    {
        const juce::String* id;
        float value;
        const char* text;
    };
    // Numbers are shown with two decimals except zero, which is a bare "0". Tone shows a letter
    // for each of its three steps: 0 is W, 1 is P and 2 is B.
    const ToText toText[] = {
        { &Parameters::noiseID, -6.0f, "-6.00" },
        { &Parameters::toneID, 0.0f, "W" },
        { &Parameters::mixID, 50.0f, "50.00" },
        { &Parameters::freqID, 800.0f, "800.00" },
        { &Parameters::widthID, 1.0f, "1.00" },
        { &Parameters::peakID, 0.0f, "0" },
        { &Parameters::inputID, 0.0f, "0" },
        { &Parameters::outputID, 0.0f, "0" },
        { &Parameters::noiseID, -36.0f, "-36.00" },
        { &Parameters::noiseID, 0.0f, "0" },
        { &Parameters::freqID, 20000.0f, "20000.00" },
        { &Parameters::widthID, 0.1f, "0.10" },
        { &Parameters::inputID, -24.0f, "-24.00" },
        { &Parameters::peakID, 24.0f, "24.00" },
        { &Parameters::mixID, 0.01f, "0.01" },
        { &Parameters::toneID, 1.0f, "P" },
        { &Parameters::toneID, 2.0f, "B" },
    };
    for (const auto& row : toText)
    {
        auto& p = parameter (processor, *row.id);
        // The second argument is the maximum length a host asks for. It is 1 here, yet texts such
        // as "-36.00" are expected whole, which pins down that the text functions do not shorten
        // their result.
        EXPECT_EQ (p.getText (p.convertTo0to1 (row.value), 1), row.text) << *row.id << " " << row.value;
    }

    // The numeric text function itself, on values the ranges would snap away.
    for (float tiny : { 0.004f, -0.004f })
        EXPECT_EQ (Parameters::numberToText (tiny, 10), "0") << tiny;

    struct FromText
    {
        const juce::String* id;
        const char* text;
        float value;
    };
    // Covers what a user may type. Text without a number reads as 0 and is then held to the range,
    // so "abc" gives 20 for freq. A comma works as a decimal point, trailing units are ignored,
    // and freq snaps to whole Hz, so "1234.4 Hz" gives 1234. Tone letters are case-sensitive, and
    // anything unrecognised, including "p", falls back to 0.
    const FromText fromText[] = {
        { &Parameters::mixID, "0", 0.0f },     { &Parameters::mixID, "12.5", 12.5f },
        { &Parameters::freqID, "abc", 20.0f }, { &Parameters::noiseID, "-3", -3.0f },
        { &Parameters::toneID, "P", 1.0f },    { &Parameters::toneID, "B", 2.0f },
        { &Parameters::toneID, "p", 0.0f },    { &Parameters::toneID, "White", 0.0f },
        { &Parameters::toneID, "", 0.0f },     { &Parameters::freqID, "1234.4 Hz", 1234.0f },
        { &Parameters::mixID, "12,5", 12.5f }, { &Parameters::noiseID, "-1,5 dB", -1.5f },
    };
    for (const auto& row : fromText)
    {
        auto& p = parameter (processor, *row.id);
        EXPECT_EQ (p.convertFrom0to1 (p.getValueForText (row.text)), row.value) << *row.id << " '" << row.text << "'";
    }
}

TEST (Parameters, EachSingleChangeRefreshesAllEightEngineFieldsOnce)
{
    CountingProcessor processor;
    EXPECT_EQ (processor.changes, 0);

    // Every value differs from its parameter's default, so each entry is a real change that has to
    // be announced.
    const std::pair<const juce::String*, float> changes[] = {
        { &Parameters::noiseID, -12.0f }, { &Parameters::toneID, 2.0f },   { &Parameters::mixID, 75.0f },
        { &Parameters::freqID, 4321.0f }, { &Parameters::widthID, 2.5f },  { &Parameters::peakID, 9.0f },
        { &Parameters::inputID, -3.0f },  { &Parameters::outputID, 4.5f },
    };
    int expected = 0;
    for (const auto& [id, value] : changes)
    {
        // Scribble over the engine so the refresh is visible.
        for (auto* field : { &processor.engine.noiseDb, &processor.engine.tone, &processor.engine.mix,
                             &processor.engine.freq, &processor.engine.width, &processor.engine.peakDb,
                             &processor.engine.inputDb, &processor.engine.outputDb })
            *field = 999.0f;

        setPlain (processor, *id, value);
        // Exactly one callback per change: a handler that set other parameters in turn would push
        // the count further.
        EXPECT_EQ (processor.changes, ++expected) << *id;
        // All eight fields were overwritten above, so equality here proves that the handler copies
        // the complete set and not just the parameter that moved.
        EXPECT_EQ (engineFields (processor), allValues (processor)) << *id;
    }
}

// A state load on one thread and automation on another, at the same time (a host loading a
// preset while its automation plays). Whatever the interleaving, once both are done every
// engine field holds its parameter's value: a copy that read a value just before the other
// thread changed it must not leave the engine on the older value.
TEST (Parameters, ConcurrentChangesLeaveEveryEngineFieldOnItsParameter)
{
    TWKestruneAudioProcessor processor;
    juce::MemoryBlock states[2];
    for (size_t s = 0; s < 2; ++s)
    {
        // Gives two states that differ in every parameter. Even the three-step tone separates
        // them: 0.2 maps to 0.4 and snaps to 0, while 0.7 maps to 1.4 and snaps to 1.
        for (auto* id : allIDs)
            setPlain (processor, *id, parameter (processor, *id).convertFrom0to1 (s == 0 ? 0.2f : 0.7f));
        states[s] = saveState (processor);
    }

    constexpr int rounds = 300, changesPerRound = 200;
    int stale = 0;
    for (int round = 0; round < rounds; ++round)
    {
        std::atomic<int> ready{ 0 };
        // A small barrier: each thread announces itself and spins until both have arrived, so that
        // the loads and the automation really overlap instead of one thread finishing while the
        // other is still starting. The counter is created anew each round and is captured by
        // reference, which is fine because both threads are joined before it goes out of scope.
        const auto startTogether = [&ready]
        {
            ready.fetch_add (1);
            while (ready.load() < 2)
                std::this_thread::yield();
        };
        std::thread loader (
            [&]
            {
                startTogether();
                // 200 / 8 gives 25 loads per round. One load can move all eight parameters, so the
                // loader makes up to about 200 parameter changes.
                for (int i = 0; i < changesPerRound / 8; ++i)
                {
                    // Alternates between the two states so that consecutive loads have something
                    // to change; adding the round number also swaps which state comes last.
                    const auto& state = states[(size_t) (round + i) % 2];
                    processor.setStateInformation (state.getData(), (int) state.getSize());
                }
            });
        std::thread automation (
            [&]
            {
                startTogether();
                auto& mix = parameter (processor, Parameters::mixID);
                auto& peak = parameter (processor, Parameters::peakID);
                for (int i = 0; i < changesPerRound; ++i)
                {
                    // The modulus is one more than the divisor, so the values run from 0 to
                    // exactly 1: a remainder of 96 gives 96 / 96. The different periods of 97 and
                    // 89 keep mix and peak from moving in step, and adding the round number makes
                    // each round end on different values.
                    mix.setValueNotifyingHost ((float) ((round + i) % 97) / 96.0f);
                    peak.setValueNotifyingHost ((float) ((round + 3 * i) % 89) / 88.0f);
                }
            });
        loader.join();
        automation.join();

        // Compare only after both joins, when no change is in flight; a mismatch before that would
        // be normal. Rounds are counted instead of failing one by one, so the final message shows
        // how often the race was lost.
        if (engineFields (processor) != allValues (processor))
            ++stale;
    }
    EXPECT_EQ (stale, 0) << "rounds that ended with an engine field off its parameter, of " << rounds;
}

//==============================================================================
TEST (Processor, IdentityProgramsAndMidiAnswers)
{
    TWKestruneAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Kestrune");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getLatencySamples(), 0);
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());

    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    // Includes indices outside the single program, -1, 1 and 7: selecting or renaming them must
    // neither move the current program nor alter its name.
    for (int index : { -1, 0, 1, 7 })
    {
        processor.setCurrentProgram (index);
        processor.changeProgramName (index, "Renamed");
        EXPECT_EQ (processor.getCurrentProgram(), 0);
        EXPECT_EQ (processor.getProgramName (index), "Default");
    }
}

TEST (Processor, GainStagesScaleByTheirDecibels)
{
    for (float db : { 0.0f, -24.0f, 24.0f })
        for (bool isInput : { true, false })
        {
            TWKestruneAudioProcessor processor;
            processor.prepareToPlay (48000.0, 64);
            // Mix at 0 and a peak of 0 dB take the noise and the filter out of the result, which
            // leaves only the gain stage under test.
            setPlain (processor, Parameters::mixID, 0.0f);
            setPlain (processor, Parameters::peakID, 0.0f);
            setPlain (processor, isInput ? Parameters::inputID : Parameters::outputID, db);

            juce::AudioBuffer<float> buffer (2, 64);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 64; ++i)
                    buffer.setSample (ch, i, 0.01f * (float) ((i % 13) - 6));
            // A deep copy, needed because processBlock overwrites its buffer in place.
            const juce::AudioBuffer<float> input (buffer);
            juce::MidiBuffer midi;
            processor.processBlock (buffer, midi);

            // Decibels to amplitude: -24 dB gives 10^-1.2, about 0.063. The tolerance below is
            // scaled by the same factor, so the check is equally strict in relative terms for
            // quiet and loud results.
            const float factor = std::pow (10.0f, 0.05f * db);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 64; ++i)
                    ASSERT_NEAR (buffer.getSample (ch, i), input.getSample (ch, i) * factor, 1e-5f * factor)
                        << (isInput ? "input " : "output ") << db << " dB";
        }
}

TEST (Processor, EmptyBlocksStillReachTheEngineAndMidiIsLeftAlone)
{
    TWKestruneAudioProcessor processor;
    processor.prepareToPlay (44100.0, 128);
    // Set after prepareToPlay, so a filter worked out during preparation would still be at the
    // default of 800 Hz and could not match the 3000 Hz expected below.
    setPlain (processor, Parameters::freqID, 3000.0f);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 3);
    midi.addEvent (juce::MidiMessage::controllerEvent (2, 7, 64), 10);
    const juce::MidiBuffer midiBefore (midi);

    // No samples, no channels, then neither. An early return for empty buffers placed ahead of the
    // engine would leave the filter on old settings.
    for (const auto& [channels, samples] : { std::pair{ 2, 0 }, std::pair{ 0, 128 }, std::pair{ 0, 0 } })
    {
        juce::AudioBuffer<float> buffer (channels, samples);
        processor.processBlock (buffer, midi);
    }
    // The final 1.0 is the filter's Q and equals the default width, which this test leaves alone.
    // The comparison has to come before the full block below, because that block could update the
    // filter by itself and hide a skipped one.
    const auto expected = juce::dsp::IIR::Coefficients<float>::makeBandPass (44100.0, 3000.0f, 1.0f);
    EXPECT_EQ (std::vector<float> (processor.engine.bandPassFilter[0].coefficients.begin(),
                                   processor.engine.bandPassFilter[0].coefficients.end()),
               std::vector<float> (expected->coefficients.begin(), expected->coefficients.end()));

    juce::AudioBuffer<float> buffer (2, 128);
    buffer.clear();
    processor.processBlock (buffer, midi);

    // An ASSERT because the loop walks both buffers in step and would run past the end of the
    // processed one if events had been dropped.
    ASSERT_EQ (midi.getNumEvents(), midiBefore.getNumEvents());
    auto a = midi.begin();
    for (const auto meta : midiBefore)
    {
        const auto other = *a++;
        EXPECT_EQ (meta.samplePosition, other.samplePosition);
        EXPECT_EQ (meta.getMessage().getDescription(), other.getMessage().getDescription());
    }
}

TEST (Processor, ProcessBlockAllocatesNothingAfterPrepare)
{
    // Skips when allocations cannot be counted in this build; a count of zero would then prove
    // nothing.
    if (! allocations::available)
        GTEST_SKIP() << allocations::unavailableReason;

    TWKestruneAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    std::mt19937 rng (2);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);

    std::size_t allocated = 0;
    for (int block = 0; block < 300; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, dist (rng));
        // The gains go straight into the engine and change from block to block, covering -3 to 3
        // dB and -2 to 2 dB, so the check includes blocks where the gain has just moved and not
        // only a steady state.
        processor.engine.inputDb = (float) (block % 7) - 3.0f;
        processor.engine.outputDb = (float) (block % 5) - 2.0f;

        // Created after the buffer is filled and read right after processBlock, so that the window
        // holds the processing call and not the test's own work.
        allocations::Counting counting;
        processor.processBlock (buffer, midi);
        allocated += counting.allocations();
    }
    EXPECT_EQ (allocated, 0u);
}

// After loud, resonant audio, ten seconds of silence with mix 0: the peaking filter's state
// dies away, but no output sample is ever subnormal (denormals are flushed per block).
TEST (Processor, SilenceAfterAudioGivesNoSubnormalOutput)
{
    TWKestruneAudioProcessor processor;
    processor.prepareToPlay (48000.0, 480);
    // Peak and width at the top of their ranges and a low frequency make the filter ring for a
    // long time, so its tail passes slowly through the very small values where subnormals occur.
    setPlain (processor, Parameters::peakID, 24.0f);
    setPlain (processor, Parameters::widthID, 4.0f);
    setPlain (processor, Parameters::freqID, 60.0f);

    juce::AudioBuffer<float> buffer (2, 480);
    juce::MidiBuffer midi;
    std::mt19937 rng (6);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    // 480 samples at 48 kHz are 10 ms, so this is one second of full-scale noise to charge the
    // filter.
    for (int block = 0; block < 100; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 480; ++i)
                buffer.setSample (ch, i, dist (rng));
        processor.processBlock (buffer, midi);
    }

    // Only now is the mix taken to 0, so that added noise cannot cover the decaying tail.
    setPlain (processor, Parameters::mixID, 0.0f);
    long subnormal = 0, nonZero = 0;
    for (int block = 0; block < 1000; ++block)
    {
        buffer.clear();
        processor.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 480; ++i)
            {
                const float v = buffer.getSample (ch, i);
                subnormal += std::fpclassify (v) == FP_SUBNORMAL;
                nonZero += v != 0.0f;
            }
    }
    EXPECT_EQ (subnormal, 0);
    EXPECT_GT (nonZero, 0); // the filter really was ringing out
}

//==============================================================================
TEST (State, BlobLayoutHoldsTheEightDefaultsOnOneLine)
{
    TWKestruneAudioProcessor processor;
    const auto blob = saveState (processor);
    const auto* bytes = static_cast<const juce::uint8*> (blob.getData());

    ASSERT_GT (blob.getSize(), 9u);
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    // The blob is a four-byte magic, a little-endian text length, the UTF-8 text and one zero
    // byte. The 9 taken off is 4 + 4 + 1, so the stored length counts neither the header nor the
    // terminator.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    const juce::String text (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (bytes + 8)));
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS>")) << text;
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumChildElements(), 8);
    const std::pair<const char*, double> defaults[] = { { "noise", -6.0 }, { "tone", 0.0 },  { "mix", 50.0 },
                                                        { "freq", 800.0 }, { "width", 1.0 }, { "peak", 0.0 },
                                                        { "input", 0.0 },  { "output", 0.0 } };
    for (const auto& [id, value] : defaults)
    {
        auto* child = xml->getChildByAttribute ("id", id);
        ASSERT_NE (child, nullptr) << id;
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_DOUBLE_EQ (child->getDoubleAttribute ("value"), value) << id;
    }
}

TEST (State, RoundTripRestoresParametersAndEngine)
{
    TWKestruneAudioProcessor processor;
    // In allIDs order. The expected list is read back from the processor and not taken from here,
    // because the ranges may snap what was asked for.
    const float saved[] = { -20.0f, 1.0f, 33.33f, 1500.0f, 3.3f, 12.5f, -7.25f, 6.0f };
    for (size_t i = 0; i < 8; ++i)
        setPlain (processor, *allIDs[i], saved[i]);
    const auto expected = allValues (processor); // as snapped by the ranges
    const auto blob = saveState (processor);

    // Moves all eight parameters off their saved values before loading; tone, for example, goes
    // from 1 to 2 and mix from 33.33 to 90. A load that skipped a parameter would therefore be
    // noticed.
    for (size_t i = 0; i < 8; ++i)
        setPlain (processor, *allIDs[i], parameter (processor, *allIDs[i]).convertFrom0to1 (0.9f));
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (allValues (processor), expected);
    EXPECT_EQ (engineFields (processor), allValues (processor));

    // A second processor that never held these values shows that the blob alone is enough to
    // restore them.
    TWKestruneAudioProcessor fresh;
    fresh.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (allValues (fresh), allValues (processor));
}

// A state load hands the engine its values together, once the whole tree is in: an audio
// block processed during the load meets either the previous values or the loaded ones, never
// one preset's peak gain with another's output gain. A listener hears each parameter of the
// load change and looks at the engine then.
TEST (State, TheEngineTakesALoadedStateWholeAfterTheLoad)
{
    TWKestruneAudioProcessor processor;
    juce::MemoryBlock loaded;
    for (auto* id : allIDs)
        setPlain (processor, *id, parameter (processor, *id).convertFrom0to1 (0.7f));
    const auto loadedValues = allValues (processor);
    loaded = saveState (processor);
    for (auto* id : allIDs)
        setPlain (processor, *id, parameter (processor, *id).convertFrom0to1 (0.2f));
    const auto previous = engineFields (processor);
    // Guards the test itself: if both settings were equal, an early engine update could not be
    // told from none at all.
    ASSERT_NE (previous, loadedValues);

    struct Watcher final : public juce::AudioProcessorValueTreeState::Listener
    {
        explicit Watcher (TWKestruneAudioProcessor& p)
            : processor (p)
        {
        }
        void parameterChanged (const juce::String& id, float) override
        {
            // Takes its copy of the engine inside the callback, in the middle of the load, which
            // is the only moment when a partly applied preset could be seen.
            heard.push_back ({ id, engineFields (processor) });
        }
        TWKestruneAudioProcessor& processor;
        std::vector<std::pair<juce::String, std::vector<float>>> heard;
    } watcher (processor);
    for (auto* id : allIDs)
        processor.parameters.addParameterListener (*id, &watcher);
    processor.setStateInformation (loaded.getData(), (int) loaded.getSize());
    // The listeners must come off while the watcher still exists, as the processor holds only
    // pointers to it.
    for (auto* id : allIDs)
        processor.parameters.removeParameterListener (*id, &watcher);

    // One callback per parameter: 0.2 and 0.7 give different values for all eight, tone included.
    // The count also keeps the loop below from passing on an empty list.
    EXPECT_EQ (watcher.heard.size(), 8u);
    for (const auto& [id, engine] : watcher.heard)
        EXPECT_EQ (engine, previous) << "the engine had changed when " << id << " did";
    EXPECT_EQ (allValues (processor), loadedValues);
    EXPECT_EQ (engineFields (processor), loadedValues);
}

namespace
{
// Builds a blob in the saved layout, with header fields that can be made wrong on purpose. The
// default magic written in little-endian order is the bytes "VC2!". lengthDelta alters only the
// stored length, never the text itself, so a delta of 5000 claims 5000 more bytes than follow.
juce::MemoryBlock blobWithText (const juce::String& text, juce::uint32 magic = 0x21324356, int lengthDelta = 0)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) magic);
    out.writeInt ((int) text.getNumBytesAsUTF8() + lengthDelta);
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

// Names only mix and freq, with values away from their defaults, so a blob taken in by mistake
// shows up in the parameters.
const juce::String changedTree = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS>"
                                 "<PARAM id=\"mix\" value=\"12.0\"/><PARAM id=\"freq\" value=\"4000.0\"/>"
                                 "</PARAMETERS>";
} // namespace

TEST (State, RejectedBlobsChangeNothing)
{
    TWKestruneAudioProcessor reference;
    const auto good = saveState (reference);

    std::vector<std::pair<std::string, juce::MemoryBlock>> cases;
    // Sizes 0 to 8 stop within or right at the end of the eight-byte header, so none of them
    // carries any text.
    for (size_t size = 0; size <= 8; ++size)
        cases.emplace_back ("first " + std::to_string (size) + " bytes", juce::MemoryBlock (good.getData(), size));
    cases.emplace_back ("wrong magic", blobWithText (changedTree.replace ("PARAMETERS", "PARAMETERS"), 0x21324357));
    // The text is 127 bytes, so this delta brings the stored length to exactly 0, and the next
    // case stores 127 - 100000 = -99873.
    cases.emplace_back ("length 0", blobWithText (changedTree, 0x21324356, -(int) changedTree.getNumBytesAsUTF8()));
    cases.emplace_back ("negative length", blobWithText (changedTree, 0x21324356, -100000));
    cases.emplace_back ("not XML", blobWithText ("this is not a saved state"));
    cases.emplace_back ("other root", blobWithText (changedTree.replace ("PARAMETERS", "SETTINGS")));
    // Text cut inside a multi-byte character is not valid UTF-8, so it is not a saved state.
    const auto rawBlob = [] (const std::string& text)
    {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt ((int) text.size());
        out.write (text.data(), text.size());
        out.writeByte (0);
        return out.getMemoryBlock();
    };
    const std::string tree = changedTree.toStdString();
    // Dropping 13 characters removes the closing root tag; the text then ends on a byte that
    // announces a two-byte character whose second byte never comes.
    cases.emplace_back ("cut UTF-8", rawBlob (tree.substr (0, tree.size() - 13) + "<a>\xc3"));
    // The inserted lead byte announces four bytes, but just one continuation byte follows before
    // plain text resumes.
    cases.emplace_back ("bad UTF-8 lead", rawBlob (tree.substr (0, 60) + "\xf4\x80" + tree.substr (60)));
    cases.emplace_back ("lead byte where a continuation belongs",
                        rawBlob (tree.substr (0, 30) + "\xdd\xdd" + tree.substr (30)));
    // These two bytes would spell "/" in a longer form than needed, which UTF-8 forbids even
    // though the bit pattern can be decoded.
    cases.emplace_back ("overlong form", rawBlob (tree.substr (0, 30) + "\xc0\xaf" + tree.substr (30)));

    for (const auto& [name, blob] : cases)
    {
        TWKestruneAudioProcessor processor;
        // Width is moved off its default of 1.0 so that a rejected load which reset the parameters
        // would be caught as well.
        setPlain (processor, Parameters::widthID, 2.0f);
        const auto before = allValues (processor);
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (allValues (processor), before) << name;
    }
}

// Malformed XML that kept the framework's XML reader busy for minutes (found by fuzzing)
// is not plain XML, so it is refused without being parsed.
TEST (State, MalformedXmlIsRefusedWithoutParsing)
{
    // The length is passed explicitly, so the string is taken by byte count and not up to a
    // terminator.
    const std::string text (
        "\x3c\x3f\x78\x6d\x6c\x20\x76\x65\x72\x3c\x50\x41\x52\x41\x4d\x20\x69\x64\x3f\x20\x3c\x41\x4d\x2e"
        "\x30\x22\x2f\x3e\x3c\x50\x41\x3e\x3c\x73\x69\x6f\x6e\x3d\x22\x31\x2e\x30\x22\x6f\x63\x6e\x20\x65"
        "\x64\x69\x6e\x67\x3d\x22\x55\x54\x46\x2d\x38\x22\x67\x3d\x22\x55\x54\x46\x2d\x38\x22\x3f\x3e\x20"
        "\x3c\x50\x41\x52\x41\x4d\x45\x54\x45\x52\x53\x3e\x3c\x50\x41\x52\x41\x4d\x20\x69\x64\x3d\x22\x66"
        "\x72\x65\x71\x22\x20\x76\x61\x6c\x75\x65\x3d\x22\x38\x30\x30\x2e\x30\x22\x2f\x3e\x3c\x50\x41\x52"
        "\x41\x4d\x20\x69\x64\x3d\x22\x69\x6e\x70\x75\x74\x22\x20\x76\x61\x6c\x75\x65\x3d\x22\x30\x2e\x30"
        "\x22\x2f\x3e\x3c\x50\x41\x52\x41\x4d\x20\x3e\x3f\x3c\x50\x41\x2f\x3e\x20\x3c\x50\x41\x52\x41\x4d"
        "\x45\x55\x45\x52\x53\x3e\x3c\x50\x41\x52\x41\x4d\x20\x69\x64\x3d\x22\x66\x72\x65\x71\x22\x20\x76"
        "\x61\x6c\x75\x65\x3d\x22\x38\x30\x30\x2e\x30\x22\x2f\x3e\x3c\x50\x41\x52\x41\x4d\x20\x69\x64\x3d"
        "\x22\x69\x6e\x70\x75\x74\x22\x20\x76\x61\x6c\x75\x65\x3d\x22\x30\x2e\x30\x22\x2f\x3e\x3c\x50\x41"
        "\x52\x41\x4d\x20\x3e\x3c\x2f\x50\x41\x52\x41\x4d\x45\x38\x30\x30\x2e\x4e\x31\x30\x5f\x5f\x63\x78"
        "\x78\x61\x62\x69\x76\x31\x32\x31\x5f\x5f\x76\x6d\x69\x5f\x63\x6c\x61\x73\x73\x5f\x74\x79\x70\x65"
        "\x5f\x69\x6e\x66\x6f\x41\x4d\x45\x05\x45\x50\x2d\x41\x52\x41\x4d\x20\x69\x64\x3d\x22\x69\x6e\x70"
        "\x75\x74\x22\x20\x76\x61\x6c\x75\x65\x3d\x22\x30\x2e\x30\x22\x2f\x3e\x3c\x50\x41\x52\x41\x4d\x20"
        "\x3e\x3f\x3c\x50\x41\x2f\x3e\x20\x3c\x50\x41\x52\x72\x73\x69\x6f\x6e\x3d\x22\x31\x2e\x30\x22\x20"
        "\x65\x6e\x63\x6f\x64\x69\x6e\x67\x3d\x22\x55\x4d\x3c\x3f\x78\x6d\x6c\x20\x76\x65\x72\x73\x69\x6f"
        "\x6e\x3d\x22\x32\x2e\x30\x22\x20\x65\x6e\x63\x6f\x64\x69\x6e\x67\x3d\x22\x55\x54\x46\x2d\x38\x22"
        "\x3f\x3e\x20\x30\x2e\x30\x22\x2f\x3e\x3c\x50\x41\x52\x41\x4d\x20\x3e\x3c\x2f\x50\x22",
        429);
    juce::MemoryOutputStream out;
    // Unlike blobWithText, this writes no closing zero byte, so the data ends with the last byte
    // of the text.
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    const auto blob = out.getMemoryBlock();

    // Calls the reader directly to show that the refusal happens there; the lines after it check
    // that the full load path then leaves the parameters untouched.
    EXPECT_EQ (TWKestruneAudioProcessor::readStateXml (blob.getData(), (int) blob.getSize()), nullptr);
    TWKestruneAudioProcessor processor;
    const auto before = allValues (processor);
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (allValues (processor), before);
}

TEST (State, AcceptedVariantsRestore)
{
    // Leniency that has to stay: the root tag matches in any case, and a stored length larger than
    // the data is cut down to what is there.
    const std::pair<std::string, juce::MemoryBlock> cases[] = {
        { "lower-case root", blobWithText (changedTree.replace ("PARAMETERS", "parameters")) },
        { "stored length beyond the data", blobWithText (changedTree, 0x21324356, 5000) },
    };
    for (const auto& [name, blob] : cases)
    {
        TWKestruneAudioProcessor processor;
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (plain (processor, Parameters::mixID), 12.0f) << name;
        EXPECT_EQ (plain (processor, Parameters::freqID), 4000.0f) << name;
        EXPECT_EQ (processor.engine.mix.load(), 12.0f) << name;
    }
}

TEST (State, ValuesThatReadAsNotANumberFallBackToTheDefault)
{
    for (const char* text : { "nan", "NaN", "-nan" })
    {
        const juce::String tree = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS>") +
                                  "<PARAM id=\"mix\" value=\"" + text + "\"/><PARAM id=\"freq\" value=\"inf\"/>" +
                                  "<PARAM id=\"peak\" value=\"7\"/></PARAMETERS>";
        const auto blob = blobWithText (tree);
        TWKestruneAudioProcessor processor;
        // 30 is neither the default nor in the blob, so ending on 50 shows that the default was
        // applied and not that the old value was kept.
        setPlain (processor, Parameters::mixID, 30.0f);
        processor.setStateInformation (blob.getData(), (int) blob.getSize());

        EXPECT_EQ (plain (processor, Parameters::mixID), 50.0f) << text;
        // Infinity, unlike a NaN, can be ordered, so it is held to the top of the range. The peak
        // entry next to it must still load normally.
        EXPECT_EQ (plain (processor, Parameters::freqID), 20000.0f) << text;
        EXPECT_EQ (plain (processor, Parameters::peakID), 7.0f) << text;
        // A NaN that reached the engine could get into the filter state and persist there, so
        // every field is checked for being finite.
        for (float v : engineFields (processor))
            EXPECT_TRUE (std::isfinite (v)) << text;
    }
}

//==============================================================================
TEST (Layouts, AcceptsExactlyMonoToMonoAndStereoToStereo)
{
    using Set = juce::AudioChannelSet;
    // discrete2 and leftOnly have the same channel counts as stereo and mono but are different
    // sets, so a check that only counted channels would wrongly accept them.
    const Set none, mono = Set::mono(), stereo = Set::stereo(), discrete2 = Set::discreteChannels (2),
                    surround = Set::create5point1(), leftOnly = Set::channelSetWithChannels ({ Set::left });

    struct Row
    {
        const char* name;
        std::vector<Set> ins, outs;
        bool accepted;
    };
    // A disabled bus is present but carries an empty channel set, whereas a missing bus leaves the
    // layout's array empty. Both forms must be refused, the second without reading a first bus
    // that is not there.
    const Row rows[] = {
        { "stereo -> stereo", { stereo }, { stereo }, true },
        { "mono -> mono", { mono }, { mono }, true },
        { "mono -> stereo", { mono }, { stereo }, false },
        { "stereo -> mono", { stereo }, { mono }, false },
        { "discrete pair both ways", { discrete2 }, { discrete2 }, false },
        { "5.1 both ways", { surround }, { surround }, false },
        { "left-only one channel", { leftOnly }, { leftOnly }, false },
        { "output disabled", { stereo }, { none }, false },
        { "input disabled", { none }, { stereo }, false },
        { "no output bus", { stereo }, {}, false },
        { "no input bus", {}, { stereo }, false },
    };

    TWKestruneAudioProcessor processor;
    for (const auto& row : rows)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.addArray (row.ins.data(), (int) row.ins.size());
        layout.outputBuses.addArray (row.outs.data(), (int) row.outs.size());
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), row.accepted) << row.name;
    }

    EXPECT_EQ (processor.getBusCount (true), 1);
    EXPECT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 0)->getDefaultLayout(), stereo);
    EXPECT_FALSE (processor.canAddBus (true));
    EXPECT_FALSE (processor.canRemoveBus (false));
}
