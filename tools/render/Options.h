/*
 * Turns the command line into one Options value, or throws a UsageError that carries the message
 * to show. The default plug-in path is filled in first, then the arguments are read from left to
 * right: a later option replaces an earlier one, while settings and ramps add up in lists. Numeric
 * texts, apart from the picture size, share one converter, and the range checks follow it. A
 * parsed Ramp then gives its value for any position in the render. Parameter IDs, presets and
 * input names are kept as text, with no check here that they exist.
 */
#pragma once

// Command-line options of kestrune-render.

#include <juce_core/juce_core.h>

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace render
{
// The message is complete as thrown, with the offending text quoted where that helps; nothing in
// this header catches it.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/** A parameter moving from one plain value to another over the whole render. */
struct Ramp
{
    juce::String id;
    double from = 0.0, to = 0.0;
    bool exponential = false;

    // Here t is the position in the render, 0 at its start and 1 at its end. From 200 to 12000 at
    // t = 0.5, the linear shape gives 200 + 11800 * 0.5 = 6100, the exponential one 200 * 60^0.5,
    // about 1549: equal steps of t multiply the value by equal factors.
    double valueAt (double t) const
    {
        // Positions outside the render hold the nearer end value instead of running past it.
        t = juce::jlimit (0.0, 1.0, t);
        return exponential ? from * std::pow (to / from, t) : from + (to - from) * t;
    }
};

struct Options
{
    // Empty in a default Options; parse fills it before it reads any argument, so --plugin merely
    // replaces it.
    juce::String plugin;
    juce::String input = "pink-loop";
    juce::String output = "out/kestrune-render.wav";
    juce::String spectrogramPath;
    juce::String preset; // a factory preset's name or a .vstpreset file, applied before sets
    // Pairs of ID and text in command-line order, repeated IDs included. The text stays
    // unconverted.
    std::vector<std::pair<juce::String, juce::String>> sets;
    std::vector<Ramp> ramps;
    double seconds = 0.0; // 0: the input file's length, or 8 s
    double rate = 0.0;    // 0: the input file's rate, or 48 kHz
    int block = 256;
    int channels = 2;
    int bits = 32;
    int pictureWidth = 1200, pictureHeight = 600;
    float pictureFloorDb = -110.0f, pictureTopDb = 0.0f;
    bool quiet = false;
    bool help = false;
    bool listPresets = false;
};

inline std::string usage()
{
    // The defaults named in this text are written out by hand and repeat the initialisers in
    // Options and the limits in parse, so a change to one needs the same change here.
    return R"(usage: kestrune-render [options]

Renders audio offline through Kestrune.vst3, loaded the way a DAW loads it.

  --plugin PATH          the Kestrune.vst3 bundle (default: this build's bundle, or
                         ~/.vst3/Kestrune.vst3 when there is no build)
  --in SOURCE            a WAV file, "silence" or "pink-loop" (default: pink-loop, a
                         120 BPM kick/snare/hat pattern)
  --out FILE.wav         where to write the result (default: out/kestrune-render.wav)
  --preset NAME|FILE     start from a factory preset (by name, any case) or a
                         .vstpreset file, before any --set or --ramp
  --list-presets         print the factory presets and exit
  --set ID=TEXT          set a parameter with the plug-in's own text conversion,
                         e.g. --set mix=60 --set tone=P (repeatable)
  --ramp ID=FROM:TO[:exp|:lin]
                         move a parameter from FROM to TO over the render, delivered
                         per block as host automation, e.g. --ramp freq=200:12000:exp
  --seconds S            length (default: the input file's length, or 8)
  --rate HZ              sample rate (default: the input file's rate, or 48000)
  --block N              block size in frames (default 256)
  --mono | --stereo      channel layout (default stereo)
  --bits 24|32           24-bit integer or 32-bit float WAV (default 32)
  --spectrogram FILE.png also draw a spectrogram (log frequency 20 Hz-20 kHz, dB colour)
  --size WxH             spectrogram size in pixels (default 1200x600)
  --db-range LOW:HIGH    the levels the spectrogram's colours span (default -110:0 dB)
  --quiet                print nothing but errors
  --help                 this text

Parameter IDs: noise tone mix freq width peak input output.
Exit codes: 0 done, 1 could not write or process, 2 bad arguments (unknown option,
parameter or preset, malformed ramp or value, a file that is not a Kestrune preset), 3 plug-in missing or not loadable, 4 unreadable input.
)";
}

/** This build's bundle when it exists, otherwise the one installed for this user. */
inline juce::String defaultPlugin()
{
    // The path is resolved even if nothing is there, so the existence test below makes the choice.
    const auto built = std::filesystem::weakly_canonical (KESTRUNE_DEFAULT_PLUGIN);
    if (std::filesystem::exists (built))
        return built.string();
    // Returned whether or not a bundle is there; a missing one shows only when it is loaded.
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
        .getChildFile (".vst3/Kestrune.vst3")
        .getFullPathName();
}

// Blank text is refused, and so is any character outside the set, which rules out "nan", "inf",
// units such as "48k" and a decimal comma. Exponents pass: "1e3" gives 1000. The range is left to
// the caller, and what names the value in the message.
inline double number (const juce::String& text, const juce::String& what)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789.-+eE"))
        throw UsageError ("malformed " + what.toStdString() + " '" + text.toStdString() + "'");
    return trimmed.getDoubleValue();
}

inline Ramp parseRamp (const juce::String& spec)
{
    // With "freq=200:12000:exp" the ID is "freq" and the rest splits into "200", "12000" and
    // "exp". Without a third part the ramp stays linear.
    const auto id = spec.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto rest = spec.fromFirstOccurrenceOf ("=", false, false);
    auto parts = juce::StringArray::fromTokens (rest, ":", "");
    if (! spec.contains ("=") || id.isEmpty() || parts.size() < 2 || parts.size() > 3)
        throw UsageError ("malformed ramp '" + spec.toStdString() + "' (expected ID=FROM:TO[:exp|:lin])");

    Ramp ramp;
    ramp.id = id;
    ramp.from = number (parts[0], "ramp start in '" + spec + "'");
    ramp.to = number (parts[1], "ramp end in '" + spec + "'");
    if (parts.size() == 3)
    {
        if (parts[2] == "exp")
            ramp.exponential = true;
        else if (parts[2] != "lin")
            throw UsageError ("malformed ramp '" + spec.toStdString() + "': the shape is exp or lin");
    }
    // The exponential shape divides by the start and raises the ratio to a power: a start of 0
    // would divide by zero, and ends of opposite sign have no real power in between.
    if (ramp.exponential && (ramp.from <= 0.0 || ramp.to <= 0.0))
        throw UsageError ("malformed ramp '" + spec.toStdString() + "': an exp ramp needs two positive ends");
    return ramp;
}

inline Options parse (int argc, char** argv)
{
    Options o;
    o.plugin = defaultPlugin();

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        // Moves i on to the value, so the loop does not read it again as an option. A leading dash
        // is accepted, which "--db-range -90:-10" needs.
        auto value = [&]() -> juce::String
        {
            if (i + 1 >= argc)
                throw UsageError ("option " + arg.toStdString() + " needs a value");
            return juce::String (argv[++i]);
        };

        // Only sets a flag: the arguments after it are still parsed, and a bad one still throws.
        if (arg == "--help" || arg == "-h")
            o.help = true;
        else if (arg == "--plugin")
            o.plugin = value();
        else if (arg == "--in")
            o.input = value();
        else if (arg == "--out")
            o.output = value();
        else if (arg == "--spectrogram")
            o.spectrogramPath = value();
        else if (arg == "--preset")
            o.preset = value();
        else if (arg == "--list-presets")
            o.listPresets = true;
        else if (arg == "--set")
        {
            const auto spec = value();
            // The test for "=" is needed because a text without one would come back whole as the
            // ID, with an empty value. Only the first "=" splits, so the value may contain more of
            // them, or be empty.
            if (! spec.contains ("=") || spec.upToFirstOccurrenceOf ("=", false, false).trim().isEmpty())
                throw UsageError ("malformed setting '" + spec.toStdString() + "' (expected ID=TEXT)");
            o.sets.emplace_back (spec.upToFirstOccurrenceOf ("=", false, false).trim(),
                                 spec.fromFirstOccurrenceOf ("=", false, false));
        }
        else if (arg == "--ramp")
            o.ramps.push_back (parseRamp (value()));
        else if (arg == "--seconds")
        {
            o.seconds = number (value(), "length");
            // An explicit 0 is refused, which keeps 0 in Options free to mean that no length was
            // given; the rate works the same way. Written as a negated range, the test would also
            // refuse a NaN.
            if (! (o.seconds > 0.0 && o.seconds <= 3600.0))
                throw UsageError ("the length must be above 0 and at most 3600 seconds");
        }
        else if (arg == "--rate")
        {
            o.rate = number (value(), "sample rate");
            if (! (o.rate >= 1000.0 && o.rate <= 1536000.0))
                throw UsageError ("the sample rate must be between 1000 and 1536000 Hz");
        }
        else if (arg == "--block")
        {
            // The fraction is cut off before the range check, so 0.5 becomes 0 and is refused.
            o.block = (int) number (value(), "block size");
            if (o.block < 1 || o.block > 65536)
                throw UsageError ("the block size must be between 1 and 65536 frames");
        }
        else if (arg == "--mono")
            o.channels = 1;
        else if (arg == "--stereo")
            o.channels = 2;
        else if (arg == "--bits")
        {
            o.bits = (int) number (value(), "bit depth");
            if (o.bits != 24 && o.bits != 32)
                throw UsageError ("the bit depth is 24 or 32");
        }
        else if (arg == "--size")
        {
            const auto spec = value();
            // Either case of the letter splits the size. With "1200" alone the height part is
            // empty and reads as 0, so the minimum below refuses it.
            o.pictureWidth = spec.upToFirstOccurrenceOf ("x", false, true).getIntValue();
            o.pictureHeight = spec.fromFirstOccurrenceOf ("x", false, true).getIntValue();
            if (o.pictureWidth < 320 || o.pictureHeight < 200 || o.pictureWidth > 8000 || o.pictureHeight > 8000)
                throw UsageError ("malformed size '" + spec.toStdString() + "' (expected WxH, at least 320x200)");
        }
        else if (arg == "--db-range")
        {
            const auto spec = value();
            const auto parts = juce::StringArray::fromTokens (spec, ":", "");
            if (parts.size() != 2)
                throw UsageError ("malformed dB range '" + spec.toStdString() + "' (expected LOW:HIGH, e.g. -90:-10)");
            o.pictureFloorDb = (float) number (parts[0], "dB range start");
            o.pictureTopDb = (float) number (parts[1], "dB range end");
            // Compared as the stored floats, so the two ends differ in the values that are kept
            // and the span is above zero.
            if (! (o.pictureFloorDb < o.pictureTopDb && o.pictureFloorDb >= -200.0f && o.pictureTopDb <= 20.0f))
                throw UsageError ("the dB range needs LOW below HIGH, within -200 to 20 dB");
        }
        else if (arg == "--quiet" || arg == "-q")
            o.quiet = true;
        else
            throw UsageError ("unknown option '" + arg.toStdString() + "' (try --help)");
    }
    return o;
}
} // namespace render
