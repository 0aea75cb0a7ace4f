#pragma once

// Parameter values as kestrune-render reads them from --set and --ramp: a number with an
// optional unit, or a colour letter for tone, checked against the parameter's own range
// (taken from the plug-in's parameter layout, so the bounds in messages are the real ones).

#include "Errors.h"

#include <plugin/PluginProcessor.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace render
{
enum class Unit
{
    decibels, // dB
    percent,  // %
    hertz,    // Hz, or kHz / k
    factor,   // a bare number (width's Q)
    colour    // W, P or B
};

struct ParameterInfo
{
    juce::String id;
    Unit unit;
    juce::NormalisableRange<float> range;

    /** The host's normalised value for a plain value within the range. */
    float normalised (double plain) const { return range.convertTo0to1 (range.snapToLegalValue ((float) plain)); }
};

/** A number as text: the shortest of up to six decimals. */
inline juce::String plainNumber (double value)
{
    auto text = juce::String (value, 6);
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    return text;
}

/** What a parameter takes, for messages: its range and the units it reads. */
inline juce::String describe (const ParameterInfo& p)
{
    const auto from = plainNumber (p.range.start), to = plainNumber (p.range.end);
    switch (p.unit)
    {
    case Unit::decibels:
        return from + " to " + to + " dB (e.g. -6 or -6dB)";
    case Unit::percent:
        return from + " to " + to + " % (e.g. 60 or 60%)";
    case Unit::hertz:
        return from + " to " + to + " Hz (e.g. 2000, 2000Hz, 2k or 2 kHz)";
    case Unit::factor:
        return from + " to " + to + " (a plain number, the filter's Q)";
    case Unit::colour:
        return "W, P or B (white, pink or brown), in any case";
    }
    return {};
}

/** A plain value as the summary shows it: "2000 Hz", "-6 dB", "60 %", "P". */
inline juce::String showValue (const ParameterInfo& p, double value)
{
    switch (p.unit)
    {
    case Unit::decibels:
        return plainNumber (value) + " dB";
    case Unit::percent:
        return plainNumber (value) + " %";
    case Unit::hertz:
        return plainNumber (value) + " Hz";
    case Unit::factor:
        return plainNumber (value);
    case Unit::colour:
        return juce::String::charToString ("WPB"[juce::jlimit (0, 2, (int) value)]);
    }
    return {};
}

/** The eight parameters with their units, ranges from the plug-in's parameter layout. */
inline const std::vector<ParameterInfo>& parameterInfos()
{
    static const std::vector<ParameterInfo> infos = []
    {
        const std::pair<const juce::String*, Unit> units[] = {
            { &Parameters::noiseID, Unit::decibels }, { &Parameters::toneID, Unit::colour },
            { &Parameters::mixID, Unit::percent },    { &Parameters::freqID, Unit::hertz },
            { &Parameters::widthID, Unit::factor },   { &Parameters::peakID, Unit::decibels },
            { &Parameters::inputID, Unit::decibels }, { &Parameters::outputID, Unit::decibels },
        };
        TWKestruneAudioProcessor processor;
        std::vector<ParameterInfo> list;
        for (const auto& [id, unit] : units)
            list.push_back ({ *id, unit, processor.parameters.getParameterRange (*id) });
        return list;
    }();
    return infos;
}

inline const ParameterInfo& findParameterInfo (const juce::String& id, const juce::String& option)
{
    for (const auto& p : parameterInfos())
        if (p.id == id)
            return p;
    throw UsageError ("unknown parameter '" + id.toStdString() + "' in " + option.toStdString() +
                      " (known: noise tone mix freq width peak input output)");
}

/** A decimal number to its last character: digits with an optional sign, point and exponent. */
inline bool readNumber (const std::string& text, double& value)
{
    static const std::regex decimal (R"([+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)");
    if (! std::regex_match (text, decimal))
        return false;
    value = std::strtod (text.c_str(), nullptr);
    return std::isfinite (value);
}

/** The plain value of `text` for parameter `p`, or a UsageError naming `what` (the option
    and its argument as the user typed them) and the parameter's range. */
inline double parseValue (const ParameterInfo& p, const juce::String& text, const juce::String& what)
{
    auto refuse = [&] (const juce::String& why) -> UsageError
    { return UsageError ((what + ": " + why + "; " + p.id + " takes " + describe (p)).toStdString()); };

    const auto trimmed = text.trim();
    if (p.unit == Unit::colour)
    {
        const auto word = trimmed.toLowerCase();
        const char* const names[][2] = { { "w", "white" }, { "p", "pink" }, { "b", "brown" } };
        for (int i = 0; i < 3; ++i)
            if (word == names[i][0] || word == names[i][1])
                return i;
        throw refuse ("'" + text + "' is not a noise colour");
    }

    // Split the number from its unit: "2k", "2 kHz", "-6dB", "60 %".
    const int unitStart = trimmed.lastIndexOfAnyOf ("0123456789.") + 1;
    const auto number = trimmed.substring (0, unitStart).trim();
    const auto unit = trimmed.substring (unitStart).trim().toLowerCase();
    double value = 0.0;
    if (number.isEmpty() || ! readNumber (number.toStdString(), value))
        throw refuse ("'" + text + "' is not a number");

    double scale = 0.0;
    if (unit.isEmpty())
        scale = 1.0;
    else if (p.unit == Unit::decibels && unit == "db")
        scale = 1.0;
    else if (p.unit == Unit::percent && unit == "%")
        scale = 1.0;
    else if (p.unit == Unit::hertz && unit == "hz")
        scale = 1.0;
    else if (p.unit == Unit::hertz && (unit == "k" || unit == "khz"))
        scale = 1000.0;
    if (scale == 0.0)
        throw refuse ("unknown unit '" + trimmed.substring (unitStart).trim() + "'");

    value *= scale;
    // Compared in the parameter's own precision, so that 0.1 is within 0.1f.
    if ((float) value < p.range.start || (float) value > p.range.end)
        throw refuse (plainNumber (value) + " is outside the range");
    return value;
}
} // namespace render
