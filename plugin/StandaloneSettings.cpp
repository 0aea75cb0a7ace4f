/*
 * Judges the bytes of a settings file and renames the file when they fail. Control runs from the
 * size on disk to the raw text, the parsed XML and then the entries for the plug-in state and the
 * audio set-up, so cheap limits are enforced before costly parsing. Each check answers with an
 * empty string for acceptance or a short reason, and the first reason found ends up in the message
 * for the user.
 */
#include "StandaloneSettings.h"

#include "PluginProcessor.h"

namespace
{
// Far above anything the application writes (a few kilobytes), far below what would strain
// memory when read whole.
constexpr size_t largestFile = 256 << 10;

// The state as the standalone holder stores it: JUCE's MemoryBlock base64 form, "SIZE.DATA".
// Checked here because the framework's decoder allocates SIZE bytes before it looks at DATA.
juce::String stateProblem (const juce::String& encoded)
{
    const auto dot = encoded.indexOfChar ('.');
    const auto declared = encoded.substring (0, dot);
    const auto payload = encoded.substring (dot + 1);
    // A missing dot gives -1 and an empty size gives 0, so both are refused here. At most nine
    // digits also keeps the declared size within an int.
    if (dot <= 0 || dot > 9 || ! declared.containsOnly ("0123456789"))
        return "the plug-in state is not encoded as the application writes it";
    // Each base64 character carries six bits, and the 3 allows for rounding: 8 characters give 8 *
    // 6 / 8 + 3 = 9, so "9." passes and "10." is refused.
    if ((juce::int64) declared.getLargeIntValue() > (juce::int64) payload.length() * 6 / 8 + 3)
        return "the plug-in state declares more bytes than it holds";

    juce::MemoryBlock blob;
    if (! blob.fromBase64Encoding (encoded) ||
        TWKestruneAudioProcessor::readStateXml (blob.getData(), (int) blob.getSize()) == nullptr)
        return "the plug-in state is not one Kestrune saved";
    return {};
}

// The device set-up: JUCE's DEVICESETUP element with the device names, rate and buffer size.
juce::String setupProblem (const juce::XmlElement& setup)
{
    if (! setup.hasTagName ("DEVICESETUP"))
        return "the audio set-up is not one the application saved";
    const auto rate = setup.getDoubleAttribute ("audioDeviceRate");
    const auto buffer = setup.getIntAttribute ("audioDeviceBufferSize");
    // An absent attribute reads as 0 and passes. The range is tested in negated form so that a NaN
    // rate, which fails every comparison, is refused.
    if (! (rate == 0.0 || (rate >= 1000.0 && rate <= 768000.0)) || buffer < 0 || buffer > 65536)
        return "the audio set-up asks for an impossible rate or buffer size";
    return {};
}
} // namespace

namespace StandaloneSettings
{
juce::String problemWith (const void* data, size_t size)
{
    if (size > largestFile)
        return "the file is far larger than any settings file";
    const std::string text (static_cast<const char*> (data), size);
    // The string was built with an explicit size, so a NUL inside the data is found instead of
    // ending the text early.
    if (text.find ('\0') != std::string::npos || ! TWKestruneAudioProcessor::isPlainXmlText (text.data(), text.size()))
        return "the file is not the XML the application writes";

    const auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
    if (xml == nullptr || ! xml->hasTagName ("PROPERTIES"))
        return "the file is not a settings file";

    // Entries with other names are not examined, and a file without either of these two is
    // accepted.
    for (const auto* value : xml->getChildWithTagNameIterator ("VALUE"))
    {
        const auto name = value->getStringAttribute ("name");
        if (name == "filterState")
        {
            if (const auto problem = stateProblem (value->getStringAttribute ("val")); problem.isNotEmpty())
                return problem;
        }
        else if (name == "audioSetup")
        {
            // The set-up may be a child element or XML text in "val"; the child wins. `parsed`
            // owns the tree that `setup` may point into, so it must outlive the checks below.
            const auto* setup = value->getFirstChildElement();
            const auto text = value->getStringAttribute ("val").toStdString();
            const auto parsed = setup == nullptr && TWKestruneAudioProcessor::isPlainXmlText (text.data(), text.size())
                                    ? juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()))
                                    : nullptr;
            if (setup == nullptr)
                setup = parsed.get();
            if (setup == nullptr && text.empty())
                continue; // no device chosen yet
            if (setup == nullptr)
                return "the audio set-up is not one the application saved";
            if (const auto problem = setupProblem (*setup); problem.isNotEmpty())
                return problem;
        }
    }
    return {};
}

juce::String setAsideIfDamaged (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};

    juce::String problem;
    juce::MemoryBlock bytes;
    // Tested before loading, so an oversized file is never read into memory.
    if (file.getSize() > (juce::int64) largestFile)
        problem = "the file is far larger than any settings file";
    else if (! file.loadFileAsData (bytes))
        problem = "it cannot be read";
    else
        problem = problemWith (bytes.getData(), bytes.getSize());
    if (problem.isEmpty())
        return {};

    const auto kept = file.getSiblingFile (file.getFileName() + ".bad");
    const auto where =
        file.moveFileTo (kept) ? "kept as " + kept.getFullPathName() : "left in place, as it could not be renamed";
    return "cannot use the settings in " + file.getFullPathName() + " (" + problem +
           "); starting with the default settings (the damaged file is " + where + ")";
}
} // namespace StandaloneSettings
