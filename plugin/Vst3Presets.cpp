// Writes Kestrune's factory presets as VST3 preset files, one "<name>.vstpreset" per preset
// of the preset table, into a folder that install copies to where VST3 hosts look for a
// plug-in's presets (.../vst3/presets/Tarnwell/Kestrune). Preset files left there by an
// earlier table are removed first.
//
//   kestrune-vst3-presets DIR
#include "PresetFiles.h"

#include <juce_events/juce_events.h>

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: kestrune-vst3-presets DIR\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    if (! folder.createDirectory())
    {
        std::cerr << "kestrune-vst3-presets: cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    for (const auto& old : folder.findChildFiles (juce::File::findFiles, false, "*.vstpreset"))
        old.deleteFile();

    try
    {
        for (const auto& preset : Presets::factory)
        {
            const auto file = folder.getChildFile (PresetFiles::vstPresetFileName (preset));
            const auto data = PresetFiles::vstPreset (preset);
            if (! file.replaceWithData (data.getData(), data.getSize()))
            {
                std::cerr << "kestrune-vst3-presets: cannot write " << file.getFullPathName() << "\n";
                return 1;
            }
        }
    }
    catch (const std::exception& e)
    {
        std::cerr << "kestrune-vst3-presets: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
