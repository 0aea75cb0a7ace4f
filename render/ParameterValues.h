#pragma once

// Parameter values as kestrune-render reads them from --set and --ramp: a number with an
// optional unit, or one of a choice parameter's texts. Everything about a parameter (its
// name, its range, its texts and how a value becomes the host's normalised value) is asked
// of the loaded plug-in's own parameters, as any host asks; the tool adds only the units it
// reads for a few well-known parameter names.

#include "Errors.h"

#include <juce_audio_processors/juce_audio_processors.h>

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
    factor,   // a bare number
    choice    // one of the parameter's texts
};

/** A decimal number to its last character: digits with an optional sign, point and exponent. */
inline bool readNumber (const std::string& text, double& value)
{
    static const std::regex decimal (R"([+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)");
    if (! std::regex_match (text, decimal))
        return false;
    value = std::strtod (text.c_str(), nullptr);
    return std::isfinite (value);
}

/** A number as text: the shortest of up to six decimals. */
inline juce::String plainNumber (double value)
{
    auto text = juce::String (value, 6);
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    return text;
}

/** One of the loaded plug-in's parameters as the tool uses it. */
struct ParameterInfo
{
    juce::String id; // the parameter's name in lower case: "freq"
    Unit unit = Unit::factor;
    double start = 0.0, end = 0.0; // plain bounds, from the plug-in's texts at either end
    juce::StringArray choices;     // a choice parameter's texts, step by step
    juce::AudioProcessorParameter* hosted = nullptr;

    /** The host's normalised value for a plain value (a choice's index for a choice), as the
        plug-in itself converts the value's text. */
    float normalised (double plain) const
    {
        if (unit == Unit::choice)
            return hosted->getValueForText (choices[juce::jlimit (0, choices.size() - 1, (int) plain)]);
        return hosted->getValueForText (plainNumber (plain));
    }
};

/** The units the tool reads for parameters of these names; any other number is bare. */
inline Unit unitFor (const juce::String& id)
{
    if (id == "noise" || id == "peak" || id == "input" || id == "output")
        return Unit::decibels;
    if (id == "mix")
        return Unit::percent;
    if (id == "freq")
        return Unit::hertz;
    return Unit::factor;
}

/** Every parameter of the loaded plug-in but its bypass, with what the plug-in tells of it:
    the bounds are the numbers its texts show at either end of the normalised range; a
    parameter whose end texts are not numbers is a choice among the texts of its steps. */
inline std::vector<ParameterInfo> learnParameters (juce::AudioPluginInstance& plugin)
{
    std::vector<ParameterInfo> list;
    for (auto* p : plugin.getParameters())
    {
        if (p == plugin.getBypassParameter() || p->getName (64).isEmpty())
            continue;
        ParameterInfo info;
        info.id = p->getName (64).toLowerCase().removeCharacters (" ");
        info.hosted = p;
        const auto low = p->getText (0.0f, 64).trim(), high = p->getText (1.0f, 64).trim();
        if (readNumber (low.toStdString(), info.start) && readNumber (high.toStdString(), info.end))
            info.unit = unitFor (info.id);
        else
        {
            info.unit = Unit::choice;
            const int steps = juce::jlimit (2, 64, p->getNumSteps());
            for (int i = 0; i < steps; ++i)
                info.choices.addIfNotAlreadyThere (p->getText ((float) i / (float) (steps - 1), 64).trim());
            info.end = info.choices.size() - 1;
        }
        list.push_back (info);
    }
    return list;
}

/** What a parameter takes, for messages: its range and the units it reads. */
inline juce::String describe (const ParameterInfo& p)
{
    const auto from = plainNumber (p.start), to = plainNumber (p.end);
    switch (p.unit)
    {
    case Unit::decibels:
        return from + " to " + to + " dB (e.g. -6 or -6dB)";
    case Unit::percent:
        return from + " to " + to + " % (e.g. 60 or 60%)";
    case Unit::hertz:
        return from + " to " + to + " Hz (e.g. 2000, 2000Hz, 2k or 2 kHz)";
    case Unit::factor:
        return from + " to " + to + " (a plain number)";
    case Unit::choice:
    {
        auto list = p.choices;
        const auto last = list.size() > 1 ? " or " + list[list.size() - 1] : juce::String();
        if (list.size() > 1)
            list.remove (list.size() - 1);
        return list.joinIntoString (", ") + last + " (or a word that begins with one), in any case";
    }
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
    case Unit::choice:
        return p.choices[juce::jlimit (0, p.choices.size() - 1, (int) value)];
    }
    return {};
}

inline const ParameterInfo& findParameterInfo (const std::vector<ParameterInfo>& parameters, const juce::String& id,
                                               const juce::String& option)
{
    juce::StringArray known;
    for (const auto& p : parameters)
    {
        if (p.id == id)
            return p;
        known.add (p.id);
    }
    throw UsageError ("unknown parameter '" + id.toStdString() + "' in " + option.toStdString() +
                      " (known: " + known.joinIntoString (" ").toStdString() + ")");
}

/** The plain value of `text` for parameter `p`, or a UsageError naming `what` (the option
    and its argument as the user typed them) and the parameter's range. */
inline double parseValue (const ParameterInfo& p, const juce::String& text, const juce::String& what)
{
    auto refuse = [&] (const juce::String& why) -> UsageError
    { return UsageError ((what + ": " + why + "; " + p.id + " takes " + describe (p)).toStdString()); };

    const auto trimmed = text.trim();
    if (p.unit == Unit::choice)
    {
        // One of the texts, or a word that begins with exactly one of them ("pink" for P).
        int match = -1, matches = 0;
        for (int i = 0; i < p.choices.size(); ++i)
        {
            if (trimmed.equalsIgnoreCase (p.choices[i]))
                return i;
            if (p.choices[i].isNotEmpty() && trimmed.startsWithIgnoreCase (p.choices[i]))
                match = i, ++matches;
        }
        if (matches == 1)
            return match;
        throw refuse ("'" + text + "' is not one of its choices");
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
    if ((float) value < (float) p.start || (float) value > (float) p.end)
        throw refuse (plainNumber (value) + " is outside the range");
    return value;
}
} // namespace render
