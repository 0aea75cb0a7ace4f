#pragma once

// The factory presets as each format stores them: the processor's state blob (what the LV2
// state holds), the VST3 audio module's state (the blob plus the trailer JUCE's VST3 wrapper
// appends) and whole .vstpreset files in Steinberg's preset file format.

#include "Presets.h"

#include <juce_core/juce_core.h>

namespace PresetFiles
{
/** The processor's state blob with the preset's eight values, as getStateInformation
    writes it. */
juce::MemoryBlock processorState (const Presets::Preset& preset);

/** What the VST3 audio module's getState writes with the preset's values and bypass off:
    the processor's blob followed by the wrapper's "JUCEPrivateData" trailer. */
juce::MemoryBlock componentState (const Presets::Preset& preset);

/** The audio module's class ID as a .vstpreset header stores it: 32 upper-case hex digits
    of its sixteen bytes in stored order. */
juce::String audioModuleClassId();

/** A whole .vstpreset file: header, the component state chunk, the controller chunk (empty:
    the wrapper's edit controller keeps no state of its own) and the chunk list. */
juce::MemoryBlock vstPreset (const Presets::Preset& preset);

/** The file name of a preset's .vstpreset: hosts show the name without the extension. */
juce::String vstPresetFileName (const Presets::Preset& preset);

/** The class ID in a .vstpreset's header, or an empty string when the data is not one. */
juce::String classIdOf (const juce::MemoryBlock& vstPresetData);

/** What makes .vstpreset data unusable as a file, read as hosts read it (the header's chunk
    list, each chunk inside the file, a component state chunk present), in a few words; an
    empty string when its layout is sound. Says nothing about the state inside the chunk:
    only the plug-in can judge that. */
juce::String layoutProblemOf (const juce::MemoryBlock& vstPresetData);
} // namespace PresetFiles
