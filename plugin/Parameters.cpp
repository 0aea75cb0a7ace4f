/*
 * Holds the parameters' ID and name strings and the two converter pairs that makeParameter()
 * attaches, one for plain numbers and one mapping 0, 1 and 2 to letters.
 */
#include "Parameters.h"

namespace Parameters
{
const juce::String noiseID{ "noise" };
const juce::String toneID{ "tone" };
const juce::String mixID{ "mix" };
const juce::String freqID{ "freq" };
const juce::String widthID{ "width" };
const juce::String peakID{ "peak" };
const juce::String inputID{ "input" };
const juce::String outputID{ "output" };

const juce::String noiseName{ "Noise" };
const juce::String toneName{ "Tone" };
const juce::String mixName{ "Mix" };
const juce::String freqName{ "Freq" };
const juce::String widthName{ "Width" };
const juce::String peakName{ "Peak" };
const juce::String inputName{ "Input" };
const juce::String outputName{ "Output" };

juce::String numberToText (float value, int /*maximumLength*/)
{
    // The cast truncates toward zero, so -0.009 becomes -0.9, then 0, and shows as "0" rather than
    // "-0.01".
    if ((int) (value * 100.0f) == 0)
        return "0";

    return juce::String ((double) value, 2);
}

// Parsing stops after the leading number: "3.5 dB" gives 3.5, and text without one gives 0.
float textToNumber (const juce::String& text)
{
    if (text == "0")
        return 0.0f;

    // A decimal comma, as hosts in German, French or Spanish hand the user's typing over,
    // counts as the decimal point: "1,5" is 1.5, not 1.
    return text.replaceCharacter (',', '.').getFloatValue();
}

juce::String colourToText (float value, int /*maximumLength*/)
{
    // Truncates, so 1.9 still counts as 1.
    const int index = (int) value;

    if (index == 2)
        return "B";
    if (index == 1)
        return "P";
    return "W";
}

float textToColour (const juce::String& text)
{
    if (text == "W")
        return 0.0f;
    if (text == "P")
        return 1.0f;
    if (text == "B")
        return 2.0f;
    // Matching is exact and case-sensitive; other text, even "p", selects white.
    return 0.0f;
}
} // namespace Parameters
