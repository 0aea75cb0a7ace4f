#include "PresetFiles.h"

#include "PluginProcessor.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace
{
// The trailer's closing identifier, as JUCE's VST3 wrapper spells it.
constexpr const char* privateDataIdentifier = "JUCEPrivateData";

// Steinberg's preset file format: a 48-byte header ('VST3', format version 1, the class ID
// as 32 ASCII characters, the chunk list's offset), the chunks, then the chunk list.
constexpr int presetFormatVersion = 1;
constexpr juce::int64 presetHeaderSize = 4 + 4 + 32 + 8;

void writeChunkId (juce::MemoryOutputStream& out, const char* id)
{
    out.write (id, 4);
}
} // namespace

namespace PresetFiles
{
juce::MemoryBlock processorState (const Presets::Preset& preset)
{
    TWKestruneAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    jassert (parameters.size() == (int) Presets::numSlots);

    for (size_t slot = 0; slot < Presets::numSlots; ++slot)
    {
        auto& parameter = *dynamic_cast<juce::RangedAudioParameter*> (parameters[(int) slot]);
        const float value = preset.values[slot];
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));

        // A value off the parameter's grid would be stored as its nearest step: the preset
        // would not hold what the table says.
        if (parameter.convertFrom0to1 (parameter.getValue()) != value)
            throw std::invalid_argument (std::string ("preset '") + preset.name + "': " + Presets::ids[slot] + " " +
                                         std::to_string (value) + " is not a value the parameter takes");
    }

    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return blob;
}

juce::MemoryBlock componentState (const Presets::Preset& preset)
{
    // The wrapper's trailer: eight zero bytes, its private value tree (bypass off), the
    // tree's length and the identifier, so that its setState finds and strips it.
    juce::MemoryOutputStream trailer;
    trailer.writeInt64 (0);
    juce::ValueTree privateData (privateDataIdentifier);
    privateData.setProperty ("Bypass", juce::var (false), nullptr);
    privateData.writeToStream (trailer);
    trailer.writeInt64 ((juce::int64) trailer.getDataSize() - (juce::int64) sizeof (juce::int64));
    trailer << privateDataIdentifier;

    auto state = processorState (preset);
    state.append (trailer.getData(), trailer.getDataSize());
    return state;
}

juce::String audioModuleClassId()
{
    // The wrapper's rule: 0xABCDEF01, the audio module's own word, the manufacturer code and
    // the plug-in code, each word most significant byte first.
    return juce::String::formatted ("%08X%08X%08X%08X", 0xABCDEF01u, 0x9182FAEBu,
                                    (unsigned) JucePlugin_ManufacturerCode, (unsigned) JucePlugin_PluginCode);
}

juce::MemoryBlock vstPreset (const Presets::Preset& preset)
{
    const auto component = componentState (preset);
    const auto componentOffset = presetHeaderSize;
    const auto controllerOffset = componentOffset + (juce::int64) component.getSize();
    const auto listOffset = controllerOffset; // the controller chunk is empty

    juce::MemoryOutputStream out;
    writeChunkId (out, "VST3");
    out.writeInt (presetFormatVersion);
    out.write (audioModuleClassId().toRawUTF8(), 32);
    out.writeInt64 (listOffset);
    out.write (component.getData(), component.getSize());

    writeChunkId (out, "List");
    out.writeInt (2);
    writeChunkId (out, "Comp");
    out.writeInt64 (componentOffset);
    out.writeInt64 ((juce::int64) component.getSize());
    writeChunkId (out, "Cont");
    out.writeInt64 (controllerOffset);
    out.writeInt64 (0);

    return out.getMemoryBlock();
}

juce::String vstPresetFileName (const Presets::Preset& preset)
{
    return juce::String (preset.name) + ".vstpreset";
}

juce::String classIdOf (const juce::MemoryBlock& data)
{
    if ((juce::int64) data.getSize() < presetHeaderSize || std::memcmp (data.getData(), "VST3", 4) != 0)
        return {};

    return juce::String::fromUTF8 (static_cast<const char*> (data.getData()) + 8, 32);
}

juce::String layoutProblemOf (const juce::MemoryBlock& data)
{
    const auto size = (juce::int64) data.getSize();
    const auto* bytes = static_cast<const char*> (data.getData());
    if (classIdOf (data).isEmpty())
        return "it is not a VST3 preset file";

    const auto int32At = [&] (juce::int64 at) { return (juce::int64) juce::ByteOrder::littleEndianInt (bytes + at); };
    const auto int64At = [&] (juce::int64 at) { return (juce::int64) juce::ByteOrder::littleEndianInt64 (bytes + at); };

    // Every offset and size is compared with what is left of the file, never added to another
    // value first, so that a huge or negative one cannot overflow past the check.
    const auto listOffset = int64At (40);
    if (listOffset < presetHeaderSize || listOffset > size - 8)
        return "its chunk list lies outside the file";
    if (std::memcmp (bytes + listOffset, "List", 4) != 0)
        return "its chunk list is missing";

    // Hosts read at most this many entries (the preset file format's own limit).
    constexpr juce::int64 maxEntries = 128, entrySize = 4 + 8 + 8;
    const auto count = std::min (int32At (listOffset + 4), maxEntries);
    if (count <= 0 || count > (size - listOffset - 8) / entrySize)
        return "its chunk list is cut short";

    bool hasComponentState = false;
    for (juce::int64 i = 0; i < count; ++i)
    {
        const auto entry = listOffset + 8 + i * entrySize;
        const auto offset = int64At (entry + 4), length = int64At (entry + 12);
        std::string id (bytes + entry, 4);
        for (auto& c : id) // shown as text, whatever the bytes are
            c = c >= ' ' && c <= '~' ? c : '?';
        if (offset < 0 || offset > size || length < 0 || length > size - offset)
            return "its '" + juce::String (id) + "' chunk lies outside the file";
        hasComponentState = hasComponentState || id == "Comp";
    }
    return hasComponentState ? juce::String() : "it holds no plug-in state";
}
} // namespace PresetFiles
