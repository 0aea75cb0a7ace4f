/*
 * Turns the command line into one Options record, in two stages. parse looks each argument up in
 * optionTable and runs that entry's apply, which checks and stores paths, numbers and flags at
 * once but keeps --set and --ramp as text, because the names, units and ranges of parameters come
 * from the loaded plug-in. Once those are known, readParameterOptions has to run before any
 * Setting or Ramp is used; until then their values are zero. Whatever cannot be read leaves as a
 * UsageError, so a caller never sees a half-filled record from parse.
 */
#pragma once

// Command-line options of kestrune-render: one table, each option with the code that reads
// its value. Every value is read whole or refused with a UsageError.

#include "Errors.h"
#include "ParameterValues.h"
#include "Vst3Folders.h"

#include <juce_core/juce_core.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace render
{
/** A parameter moving from one plain value to another over the whole render. The option's
    text is kept as given; the values are read once the plug-in has told its parameters. */
struct Ramp
{
    juce::String spec; // ID=FROM:TO[:exp|:lin]
    // A copy that readRamp makes, so the ramp does not depend on how long the plug-in's parameter
    // list lives.
    ParameterInfo parameter;
    double from = 0.0, to = 0.0;
    bool exponential = false;

    // The value at t, the fraction of the way through: 0 gives `from`, 1 gives `to`. Halfway from
    // 200 to 10000, the linear shape gives 5100 and the exponential one 200 * 50^0.5, about 1414,
    // so equal steps of t multiply the value by equal factors.
    double valueAt (double t) const
    {
        // A t outside the range holds the nearer end instead of running past the values that were
        // checked.
        t = juce::jlimit (0.0, 1.0, t);
        // The exponential branch divides by `from` and raises a ratio to a fractional power, so it
        // relies on readRamp having refused ends that are zero or negative.
        return exponential ? from * std::pow (to / from, t) : from + (to - from) * t;
    }
};

// One --set, filled in two stages like a Ramp: parse stores the text, readSetting the parameter
// and the value.
struct Setting
{
    juce::String spec; // ID=VALUE
    ParameterInfo parameter;
    double value = 0.0;
};

// What the run was asked to do. The initial values are the defaults of options not given; a zero
// in seconds, rate or channels means "not given", which is why the parser accepts no zero for any
// of them.
struct Options
{
    // parse puts the default bundle here before it reads any argument, so --plugin simply
    // overwrites it.
    juce::String plugin;
    juce::String input = "pink-loop";
    juce::String output = "out/kestrune-render.wav";
    juce::String spectrogramPath;
    juce::String preset; // a factory preset's name or a .vstpreset file, applied before sets
    // Kept in command-line order, and a parameter named twice stays in the list twice.
    std::vector<Setting> sets;
    std::vector<Ramp> ramps;
    double seconds = 0.0; // 0: the input file's length, or 8 s
    double rate = 0.0;    // 0: the input file's rate, or 48 kHz
    int block = 256;
    int channels = 0; // 0: the input file's (mono or stereo), or stereo
    int bits = 32;
    int pictureWidth = 1200, pictureHeight = 600;
    // The floor stays below the top: parseDbRange refuses a range that is reversed or has equal
    // ends.
    double pictureFloorDb = -110.0, pictureTopDb = 0.0;
    bool quiet = false;
    bool help = false;
    bool listPresets = false;
};

inline std::string usage()
{
    // The defaults and bounds in this text are written by hand, so a change to Options or to a
    // limit in optionTable needs the same change here. The raw string is interrupted once to
    // insert the folder list from Vst3Folders.h.
    return R"(usage: kestrune-render [options]

Renders audio offline through Kestrune.vst3, loaded the way a DAW loads it.

  --plugin PATH          the Kestrune.vst3 bundle (default: the one installed beside
                         this program, or this build's; else )" +
           std::string (folders::pluginPlaces) + R"()
  --in SOURCE            a WAV file, "silence" or "pink-loop" (default: pink-loop, a
                         120 BPM kick/snare/hat pattern peaking at about -6 dBFS)
  --out FILE.wav         where to write the result (default: out/kestrune-render.wav)
  --preset NAME|FILE     start from a preset, by name (any case) from the folders where
                         VST3 hosts find the plug-in's presets, or a .vstpreset file,
                         before any --set or --ramp
  --list-presets         print the presets found for the plug-in, with the values it
                         shows for each, and exit
  --set ID=VALUE         set a parameter, e.g. --set mix=60 --set tone=P (repeatable)
  --ramp ID=FROM:TO[:exp|:lin]
                         move a parameter from FROM to TO over the render, delivered
                         per block as host automation, e.g. --ramp freq=200:10k:exp
  --seconds S            length, above 0 and at most 3600 (default: the input file's
                         length, or 8)
  --rate HZ              sample rate, 1000 to 1536000 (default: the input file's rate,
                         or 48000)
  --block N              block size in frames, 1 to 65536 (default 256)
  --mono | --stereo      channel layout (default: the input file's, or stereo); a file
                         with other channels than the layout is refused
  --bits 24|32           24-bit integer or 32-bit float WAV (default 32)
  --spectrogram FILE.png also draw a spectrogram (log frequency 20 Hz-20 kHz, dB colour)
  --size WxH             spectrogram size in pixels, 320x200 to 8000x8000
                         (default 1200x600)
  --db-range LOW:HIGH    the levels the spectrogram's colours span, -200 to 20 dB
                         (default -110:0)
  --quiet                print nothing but errors and warnings (a 24-bit output's
                         clipping report is a warning)
  --help                 this text

Values: noise, peak, input and output in dB (-6 or -6dB); mix in % (60 or 60%); freq in
Hz (2000, 2000Hz, 2k or 2 kHz); width a plain number (the Q); tone W, P or B (white, pink,
brown; any case; a choice, so it cannot be ramped). A value with no number, an unknown
unit or outside the parameter's range is refused. Numbers are read to the last character.

Files: the output is never the input, nor an existing folder; each file is written beside
its target under a temporary name and renamed into place when complete, so a failed or
interrupted (Ctrl-C, SIGTERM) render leaves no partial file and an older target as it was.
A 24-bit output with samples beyond full scale is clipped and reported on stderr.

Exit codes: 0 done, 1 could not write or process, 2 bad arguments (unknown option,
parameter or preset, a preset file that is damaged or that the plug-in refuses, malformed
or out-of-range value, a render of no frames, an output that is the input or a folder, an
input whose rate or channels differ from those asked for), 3 plug-in missing or not
loadable, 4 unreadable input (missing, not a WAV or AIFF file, a header the tool cannot
use, truncated).
)";
}

/** The bundle to load when --plugin is not given: the one installed with this program (on
    Linux <prefix>/lib/vst3 of its tree), or in a build the build's own, else the first of the
    folders that hosts scan, the user's own first. Only relative paths are compiled in, so
    the program is the same whichever folder it was built in. */
inline juce::String defaultPlugin()
{
    const auto here = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    // The order is the priority, since the first folder that exists wins. Both of these start from
    // the program's own folder, not from the working directory.
    std::vector<juce::File> candidates{ folders::bundleBesideProgram (here),
                                        here.getChildFile (KESTRUNE_BUILD_PLUGIN) };
    const auto installed = folders::installedBundles();
    candidates.insert (candidates.end(), installed.begin(), installed.end());
    // A bundle is a folder, so a plain file with the same name is passed over.
    for (const auto& candidate : candidates)
        if (candidate.isDirectory())
            return candidate.getFullPathName();
    // With no bundle found this still names a place, the first of the installed ones, rather than
    // failing here; installedBundles must therefore return at least one entry.
    return installed.front().getFullPathName();
}

/** A decimal number in [lo, hi], or a UsageError naming the option, the text and both bounds. */
inline double number (const juce::String& option, const juce::String& text, double lo, double hi)
{
    double value = 0.0;
    if (! readNumber (text.toStdString(), value))
        throw UsageError (option.toStdString() + ": '" + text.toStdString() + "' is not a number");
    // Both bounds are themselves accepted, so a caller that has to exclude one, as --seconds does
    // with 0, checks that itself.
    if (value < lo || value > hi)
        throw UsageError (
            (option + ": " + text + " is outside " + plainNumber (lo) + " to " + plainNumber (hi)).toStdString());
    return value;
}

/** A whole number in [lo, hi]. */
inline int integer (const juce::String& option, const juce::String& text, int lo, int hi)
{
    // Digits only, so signs, spaces and decimal points are refused. The empty text needs its own
    // test because containsOnly accepts it. Nine digits reach at most 999999999, which fits an
    // int, so getIntValue below cannot overflow; leading zeros count towards the nine.
    if (! text.containsOnly ("0123456789") || text.isEmpty() || text.length() > 9)
        throw UsageError (
            (option + ": '" + text + "' is not a whole number from " + juce::String (lo) + " to " + juce::String (hi))
                .toStdString());
    const int value = text.getIntValue();
    if (value < lo || value > hi)
        throw UsageError (
            (option + ": " + text + " is outside " + juce::String (lo) + " to " + juce::String (hi)).toStdString());
    return value;
}

/** ID=VALUE is split at the first '='; a spec without one, or without an ID, is malformed. */
inline juce::String checkedAssignment (const juce::String& option, const juce::String& spec, const char* expected)
{
    // Only the shape is checked here: "=60" is refused, while "mix=" passes and its empty value is
    // judged later by parseValue.
    if (! spec.contains ("=") || spec.upToFirstOccurrenceOf ("=", false, false).trim().isEmpty())
        throw UsageError ((option + ": malformed '" + spec + "' (expected " + expected + ")").toStdString());
    return spec;
}

/** The parameter an ID=... spec names, among the plug-in's, and the text after the '='. */
inline std::pair<const ParameterInfo*, juce::String> assignment (const std::vector<ParameterInfo>& parameters,
                                                                 const juce::String& option, const juce::String& spec)
{
    const auto id = spec.upToFirstOccurrenceOf ("=", false, false).trim();
    // Everything after the first '=' is kept, including any further '='. The pointer is meant for
    // immediate use: both callers copy the ParameterInfo out of it.
    return { &findParameterInfo (parameters, id, option), spec.fromFirstOccurrenceOf ("=", false, false) };
}

inline void readSetting (Setting& setting, const std::vector<ParameterInfo>& parameters)
{
    const auto [parameter, text] = assignment (parameters, "--set", setting.spec);
    setting.parameter = *parameter;
    setting.value = parseValue (*parameter, text, "--set " + setting.spec);
}

inline void readRamp (Ramp& ramp, const std::vector<ParameterInfo>& parameters)
{
    const auto& spec = ramp.spec;
    const auto [parameter, rest] = assignment (parameters, "--ramp", spec);
    const auto what = "--ramp " + spec;
    // Tested before the text is split, so that ramping a choice is answered with the reason and a
    // --set to use instead, not with a complaint about the ramp's form.
    if (parameter->unit == Unit::choice)
        throw UsageError ((what + ": " + parameter->id + " is a choice (" + parameter->choices.joinIntoString (", ") +
                           "), not a number, so it cannot be ramped; set it with --set " + parameter->id + "=" +
                           parameter->choices[parameter->choices.size() - 1])
                              .toStdString());
    // "200:10k:exp" gives three parts and "200:10k" two; a lone "200" gives one and is refused.
    const auto parts = juce::StringArray::fromTokens (rest, ":", "");
    if (parts.size() < 2 || parts.size() > 3)
        throw UsageError ((what + ": malformed ramp (expected ID=FROM:TO[:exp|:lin])").toStdString());

    ramp.parameter = *parameter;
    ramp.from = parseValue (*parameter, parts[0], what + " (start)");
    ramp.to = parseValue (*parameter, parts[1], what + " (end)");
    // Without a third part the ramp stays linear. The shape is compared exactly, so "EXP" is
    // refused.
    if (parts.size() == 3)
    {
        if (parts[2] == "exp")
            ramp.exponential = true;
        else if (parts[2] != "lin")
            throw UsageError ((what + ": malformed ramp, the shape is exp or lin").toStdString());
    }
    // Checked on the parsed values, since only they show the sign. A start of 0 would make valueAt
    // divide by zero, and ends of opposite sign would give it a negative ratio, whose fractional
    // powers are not numbers.
    if (ramp.exponential && (ramp.from <= 0.0 || ramp.to <= 0.0))
        throw UsageError ((what + ": an exp ramp needs two positive ends").toStdString());
}

/** Reads every --set and --ramp against the loaded plug-in's parameters, in the order given. */
inline void readParameterOptions (Options& o, const std::vector<ParameterInfo>& parameters)
{
    // All the --set specs are read before the first --ramp, each group in its own order, and the
    // first bad one throws. With errors in both groups, the one in --set is therefore reported
    // even if the ramp came earlier on the command line.
    for (auto& setting : o.sets)
        readSetting (setting, parameters);
    for (auto& ramp : o.ramps)
        readRamp (ramp, parameters);
}

inline void parseDbRange (Options& o, const juce::String& spec)
{
    const auto parts = juce::StringArray::fromTokens (spec, ":", "");
    if (parts.size() != 2)
        throw UsageError (("--db-range: malformed '" + spec + "' (expected LOW:HIGH, e.g. -90:-20)").toStdString());
    o.pictureFloorDb = number ("--db-range low", parts[0], -200.0, 20.0);
    o.pictureTopDb = number ("--db-range high", parts[1], -200.0, 20.0);
    // Equal ends are refused too, as they leave no span of levels for the colours.
    if (o.pictureFloorDb >= o.pictureTopDb)
        throw UsageError (("--db-range: " + spec + " needs LOW below HIGH").toStdString());
}

inline void parseSize (Options& o, const juce::String& spec)
{
    // This message repeats the limits passed to integer below; the two have to change together.
    const auto bounds = "expected WxH, width 320 to 8000 and height 200 to 8000 pixels";
    // Splits at a lower-case x only: "1200x600" gives 1200 and 600, while "1200X600" stays one
    // part and is refused.
    const auto parts = juce::StringArray::fromTokens (spec, "x", "");
    if (parts.size() != 2)
        throw UsageError (("--size: malformed '" + spec + "' (" + bounds + ")").toStdString());
    o.pictureWidth = integer ("--size width", parts[0], 320, 8000);
    o.pictureHeight = integer ("--size height", parts[1], 200, 8000);
}

/** One option: its names, whether it takes a value, and what it does with it. */
struct OptionSpec
{
    std::vector<const char*> names;
    bool takesValue;
    // Receives an empty string when takesValue is false, and throws a UsageError for a value it
    // refuses.
    std::function<void (Options&, const juce::String&)> apply;
};

// The table is built on the first call and shared by later ones. A new option needs an entry here
// and its lines in usage; parse itself does not change.
inline const std::vector<OptionSpec>& optionTable()
{
    using S = const juce::String&;
    static const std::vector<OptionSpec> table = {
        { { "--help", "-h" }, false, [] (Options& o, S) { o.help = true; } },
        { { "--plugin" }, true, [] (Options& o, S v) { o.plugin = v; } },
        { { "--in" }, true, [] (Options& o, S v) { o.input = v; } },
        { { "--out" }, true, [] (Options& o, S v) { o.output = v; } },
        { { "--spectrogram" }, true, [] (Options& o, S v) { o.spectrogramPath = v; } },
        { { "--preset" }, true, [] (Options& o, S v) { o.preset = v; } },
        { { "--list-presets" }, false, [] (Options& o, S) { o.listPresets = true; } },
        { { "--set" },
          true,
          [] (Options& o, S v)
          {
              Setting setting;
              setting.spec = checkedAssignment ("--set", v, "ID=VALUE");
              // Appends, so --set can be repeated; the options that assign a single field keep the
              // last value given.
              o.sets.push_back (setting);
          } },
        { { "--ramp" },
          true,
          [] (Options& o, S v)
          {
              Ramp ramp;
              ramp.spec = checkedAssignment ("--ramp", v, "ID=FROM:TO[:exp|:lin]");
              o.ramps.push_back (ramp);
          } },
        { { "--seconds" },
          true,
          [] (Options& o, S v)
          {
              o.seconds = number ("--seconds", v, 0.0, 3600.0);
              // Zero passes the inclusive range above but would read as "not given" in Options,
              // and so silently become the default length.
              if (o.seconds == 0.0)
                  throw UsageError ("--seconds: the length must be above 0 (and at most 3600)");
          } },
        { { "--rate" }, true, [] (Options& o, S v) { o.rate = number ("--rate", v, 1000.0, 1536000.0); } },
        { { "--block" }, true, [] (Options& o, S v) { o.block = integer ("--block", v, 1, 65536); } },
        { { "--mono" }, false, [] (Options& o, S) { o.channels = 1; } },
        { { "--stereo" }, false, [] (Options& o, S) { o.channels = 2; } },
        { { "--bits" },
          true,
          [] (Options& o, S v)
          {
              // Compared as text, so "24.0" or "024" is refused and the conversion below can only
              // give 24 or 32.
              if (v != "24" && v != "32")
                  throw UsageError (("--bits: '" + v + "' is not 24 or 32").toStdString());
              o.bits = v.getIntValue();
          } },
        { { "--size" }, true, parseSize },
        { { "--db-range" }, true, parseDbRange },
        { { "--quiet", "-q" }, false, [] (Options& o, S) { o.quiet = true; } },
    };
    return table;
}

inline Options parse (int argc, char** argv)
{
    Options o;
    o.plugin = defaultPlugin();

    // Starts at 1 because argv[0] is the program's name. --help only sets a flag, so a bad
    // argument after it still throws.
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const OptionSpec* spec = nullptr;
        for (const auto& candidate : optionTable())
            for (const auto* name : candidate.names)
                if (arg == name)
                    spec = &candidate;
        if (spec == nullptr)
            throw UsageError ("unknown option '" + arg.toStdString() + "' (try --help)");
        // Has to come before the value is fetched, since ++i below would otherwise step past the
        // last argument.
        if (spec->takesValue && i + 1 >= argc)
            throw UsageError ("option " + arg.toStdString() + " needs a value");
        // The next argument is taken as the value whatever it looks like, which is what lets
        // "--db-range -90:-20" begin its value with a dash. Advancing i here keeps the loop from
        // reading that value as an option.
        spec->apply (o, spec->takesValue ? juce::String (argv[++i]) : juce::String());
    }
    return o;
}
} // namespace render
