#pragma once

// The Standalone application's settings file (~/.config/Kestrune.settings): JUCE's
// properties XML holding the window, the audio device set-up and the plug-in's state. It is
// checked before JUCE reads it, because a damaged file (a hand edit, a bad disk) could
// otherwise make the framework's readers allocate what a size in it declares or parse text
// they are not safe on. A file that fails the check is set aside, never deleted.

#include <juce_core/juce_core.h>

namespace StandaloneSettings
{
/** Why the bytes of a settings file cannot be used, in a few words, or an empty string when
    they can: plain XML of a properties file, the plug-in's state in it a state the plug-in
    takes, the audio set-up in it one the device manager can be given. */
juce::String problemWith (const void* data, size_t size);

/** When `file` exists and cannot be used, renames it to the same name plus ".bad"
    (replacing an older one) and returns the one line to tell the user; otherwise changes
    nothing and returns an empty string. */
juce::String setAsideIfDamaged (const juce::File& file);
} // namespace StandaloneSettings
