#pragma once

#include <cstdint>

// What Kestrune's LV2 bundle declares and its binary implements: the plug-in URIs (hosts
// store them in projects, so they never change), the port layout, the state key and the
// factory presets' URIs.
namespace Lv2
{
inline constexpr const char* stereoUri = "https://tarnwell.example.com/plugins/kestrune";
inline constexpr const char* monoUri = "https://tarnwell.example.com/plugins/kestrune-mono";
inline constexpr const char* uiUri = "https://tarnwell.example.com/plugins/kestrune#ui";
inline constexpr const char* stateUri = "https://tarnwell.example.com/plugins/kestrune#state";

// A factory preset's URI is this followed by its name in lower case, spaces as hyphens.
inline constexpr const char* presetUriPrefix = "https://tarnwell.example.com/plugins/kestrune/presets/";

/** One plug-in of the bundle: the same processor with a stereo or a mono main bus. */
struct Variant
{
    const char* uri;
    const char* name;
    int channels;
};

inline constexpr Variant variants[] = { { stereoUri, "Kestrune", 2 }, { monoUri, "Kestrune Mono", 1 } };
inline constexpr uint32_t numVariants = sizeof (variants) / sizeof (variants[0]);

// Ports: the eight parameters as input control ports, in the processor's parameter order
// (so port i drives parameter i), then the audio inputs, then the audio outputs.
inline constexpr uint32_t numControlPorts = 8;

constexpr uint32_t audioInputPort (int channel)
{
    return numControlPorts + (uint32_t) channel;
}

constexpr uint32_t audioOutputPort (const Variant& variant, int channel)
{
    return numControlPorts + (uint32_t) variant.channels + (uint32_t) channel;
}

constexpr uint32_t numPorts (const Variant& variant)
{
    return numControlPorts + 2 * (uint32_t) variant.channels;
}
} // namespace Lv2
