#pragma once

// Kestrune's factory presets: the one table every format's preset files are written from
// (the VST3 .vstpreset files, the LV2 bundle's presets) and the render tool reads. Each is
// a starting point for a riser: put it on a track and automate freq from low to high.
//
// Plain C++ only, so that the tests that drive the built modules without JUCE can read it.

#include <array>
#include <cstddef>
#include <string_view>

namespace Presets
{
/** The eight plain parameter values in the processor's parameter order. */
enum Slot : std::size_t
{
    noise,
    tone,
    mix,
    freq,
    width,
    peak,
    input,
    output,
    numSlots
};

/** The parameter IDs in that order (the LV2 port symbols are the same words). */
inline constexpr std::array<const char*, numSlots> ids = { "noise", "tone", "mix",   "freq",
                                                           "width", "peak", "input", "output" };

struct Preset
{
    const char* name;
    const char* description;
    std::array<float, numSlots> values;
};

// clang-format off
inline constexpr Preset factory[] = {
    //                                                                                   noise tone    mix    freq width  peak input output
    { "Init",            "the defaults: white noise, 800 Hz, Q 1, mix 50 %",            { -6.0f, 0.0f,  50.0f,  800.0f, 1.0f,  0.0f, 0.0f,  0.0f } },
    { "White Wash",      "a bright, wide white-noise wash that swallows the track",     {  0.0f, 0.0f,  75.0f, 1000.0f, 0.35f, 0.0f, 0.0f,  3.0f } },
    { "Pink Build",      "a balanced pink-noise build, warm and even as it climbs",     {  0.0f, 1.0f,  65.0f,  500.0f, 0.8f,  3.0f, 0.0f,  6.0f } },
    { "Brown Rumble",    "a dark brown-noise rumble that grows out of the low end",     {  0.0f, 2.0f,  60.0f,  120.0f, 0.7f,  4.0f, 0.0f,  0.0f } },
    { "Whistling Sweep", "a narrow band with a strong peak: a whistle that climbs",     {  0.0f, 0.0f,  70.0f,  600.0f, 3.6f, 12.0f, 0.0f,  1.0f } },
    { "Resonant Sweep",  "the track stays up front while a resonant peak sweeps it",    { -6.0f, 0.0f,  30.0f,  400.0f, 2.3f, 15.0f, 0.0f, -3.0f } },
    { "Thin Air",        "a thin, airy hiss for the top octaves",                       { -6.0f, 0.0f,  40.0f, 5000.0f, 2.0f,  3.0f, 0.0f,  3.0f } },
    { "Noise Only",      "filtered white noise alone, for a riser on an empty bus",     {  0.0f, 0.0f, 100.0f,  300.0f, 1.0f,  0.0f, 0.0f,  3.0f } },
    { "Deep Growl",      "a resonant brown-noise growl, dark and narrow",               {  0.0f, 2.0f,  55.0f,  200.0f, 1.5f,  9.0f, 0.0f, -3.0f } },
};
// clang-format on

inline constexpr std::size_t count = sizeof (factory) / sizeof (factory[0]);

/** The factory preset whose name matches, ignoring case, or null. */
inline const Preset* find (std::string_view name)
{
    const auto lower = [] (char c) { return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c; };

    for (const auto& preset : factory)
    {
        const std::string_view candidate (preset.name);
        if (candidate.size() != name.size())
            continue;

        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i)
            same = lower (candidate[i]) == lower (name[i]);

        if (same)
            return &preset;
    }
    return nullptr;
}
} // namespace Presets
