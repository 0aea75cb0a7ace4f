// Writes the description of Kestrune's LV2 bundle, manifest.ttl and Kestrune.ttl, from the
// processor's own parameters, so the control ports' names, ranges and defaults are the
// ones hosts see in every other format; and presets.ttl, the factory presets from the
// preset table, listed from manifest.ttl so that hosts show them in their preset menus.
//
//   kestrune-lv2-manifest BUNDLE_DIR BINARY_FILE_NAME
#include "Lv2Description.h"

#include <plugin/PluginProcessor.h>
#include <plugin/PresetFiles.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace
{
// A Turtle decimal: shortest round-trip form, always with a decimal point.
std::string decimal (float value)
{
    // Nine significant digits are enough to restore any float, so the loop ends with an exact form
    // at the latest there. 0.1f stops at six digits as "0.1"; one third fails at six and seven and
    // stops at eight as "0.33333334".
    char text[64];
    for (int digits = 6; digits <= 9; ++digits)
    {
        std::snprintf (text, sizeof (text), "%.*g", digits, (double) value);
        if (std::stof (text) == value)
            break;
    }

    std::string result (text);
    // "%g" drops the point from whole numbers, so 20000 becomes "20000" and needs ".0" added. A
    // form with an exponent is left as it is.
    if (result.find_first_of (".e") == std::string::npos)
        result += ".0";
    return result;
}

// The LV2 unit of each parameter, by ID; none for the tone and the width.
const char* unitFor (const juce::String& id)
{
    if (id == Parameters::freqID)
        return "units:hz";
    if (id == Parameters::mixID)
        return "units:pc";
    if (id == Parameters::toneID || id == Parameters::widthID)
        return nullptr;
    // Decibels are the fallback: a new parameter measured in anything else needs its own case
    // above, or its port will be declared in dB.
    return "units:db";
}

// Continues a plug-in description the caller has left open after a ";" and closes it with the
// final ".", so nothing more can be added to that subject afterwards. The port indices written
// must agree with the ones the binary connects, which is why both take them from Lv2Description.h.
void writePorts (std::ostream& os, const Lv2::Variant& variant, TWKestruneAudioProcessor& processor)
{
    const auto& parameters = processor.getParameters();

    for (uint32_t i = 0; i < Lv2::numControlPorts; ++i)
    {
        auto& parameter = *dynamic_cast<juce::RangedAudioParameter*> (parameters[(int) i]);
        const auto& range = parameter.getNormalisableRange();
        // The parameter reports its default on the 0 to 1 scale, while the port's default must be
        // in the same units as its minimum and maximum.
        const float defaultValue = parameter.convertFrom0to1 (parameter.getDefaultValue());
        const auto id = parameter.getParameterID();

        os << (i == 0 ? "\tlv2:port [\n" : " , [\n") << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
           << "\t\tlv2:index " << i << " ;\n"
           << "\t\tlv2:symbol \"" << id << "\" ;\n"
           << "\t\tlv2:name \"" << parameter.getName (64) << "\" ;\n"
           << "\t\tlv2:default " << decimal (defaultValue) << " ;\n"
           << "\t\tlv2:minimum " << decimal (range.start) << " ;\n"
           << "\t\tlv2:maximum " << decimal (range.end);

        // The maximum above is written without a separator, so each optional property starts with
        // its own " ;" and the block stays valid whichever of them apply.
        if (const auto* unit = unitFor (id))
            os << " ;\n\t\tunits:unit " << unit;

        if (id == Parameters::freqID)
            os << " ;\n\t\tlv2:portProperty pprop:logarithmic";

        if (id == Parameters::toneID)
        {
            // One labelled point per whole step from 0 up to and including the range's end, so an
            // end of 2 would give three. getText expects a normalised value, hence the conversion
            // of each step.
            os << " ;\n\t\tlv2:portProperty lv2:integer , lv2:enumeration ;\n\t\tlv2:scalePoint ";
            for (int step = 0; step <= (int) range.end; ++step)
                os << (step == 0 ? "" : " , ") << "[ rdfs:label \""
                   << parameter.getText (parameter.convertTo0to1 ((float) step), 16) << "\" ; rdf:value "
                   << decimal ((float) step) << " ]";
        }

        os << " ;\n\t]";
    }

    // Inputs come before outputs to match the port layout: with eight controls, stereo gets inputs
    // 8 and 9 and outputs 10 and 11, mono gets input 8 and output 9.
    for (const bool isInput : { true, false })
    {
        for (int ch = 0; ch < variant.channels; ++ch)
        {
            const auto index = isInput ? Lv2::audioInputPort (ch) : Lv2::audioOutputPort (variant, ch);
            const char* side = isInput ? "in" : "out";
            const char* channelName = variant.channels == 1 ? "" : (ch == 0 ? " Left" : " Right");

            os << " , [\n"
               << "\t\ta lv2:" << (isInput ? "InputPort" : "OutputPort") << " , lv2:AudioPort ;\n"
               << "\t\tlv2:index " << index << " ;\n"
               << "\t\tlv2:symbol \"" << side << "_" << (ch + 1) << "\" ;\n"
               << "\t\tlv2:name \"" << (isInput ? "Input" : "Output") << channelName << "\" ;\n\t]";
        }
    }

    os << " .\n\n";
}

// manifest.ttl and presets.ttl both take the URI from here, which keeps the two entries for a
// preset the same subject. A name such as "Soft Low" ends in "soft-low", so names differing only
// in case, or in a space against a hyphen, would collide.
std::string presetUri (const Presets::Preset& preset)
{
    return Lv2::presetUriPrefix + juce::String (preset.name).toLowerCase().replaceCharacter (' ', '-').toStdString();
}

// Every factory preset applies to both plug-ins of the bundle.
std::string appliesToBoth()
{
    std::string list;
    for (const auto& variant : Lv2::variants)
        list += (list.empty() ? "<" : " , <") + std::string (variant.uri) + ">";
    return list;
}

// One pset:Preset per factory preset: its name, what it sounds like, the eight control
// port values and the same values as the plug-in's state, for hosts that restore state.
void writePresets (std::ostream& os)
{
    // Declares the property that the state values below use as their key; it is the same URI the
    // binary maps for saving and restoring.
    os << "<" << Lv2::stateUri << ">\n"
       << "\ta rdf:Property ;\n"
       << "\trdfs:label \"Kestrune state\" ;\n"
       << "\trdfs:comment \"The plug-in's parameter values, as the processor's state blob.\" ;\n"
       << "\trdfs:range atom:Chunk .\n\n";

    for (const auto& preset : Presets::factory)
    {
        const auto state = PresetFiles::processorState (preset);
        os << "<" << presetUri (preset) << ">\n"
           << "\ta pset:Preset ;\n"
           << "\tlv2:appliesTo " << appliesToBoth() << " ;\n"
           << "\trdfs:label \"" << preset.name << "\" ;\n"
           << "\trdfs:comment \"" << preset.description << "\" ;\n";

        // Hosts match a preset's value to a port by symbol, so these ids must equal the parameter
        // IDs that writePorts emits as symbols. The same slot indexes both the id and the value.
        for (size_t slot = 0; slot < Presets::numSlots; ++slot)
            os << (slot == 0 ? "\tlv2:port [\n" : " , [\n") << "\t\tlv2:symbol \"" << Presets::ids[slot]
               << "\" ;\n\t\tpset:value " << decimal (preset.values[slot]) << "\n\t]";

        // The literal needs standard base64, which juce::Base64 produces; MemoryBlock's own
        // "SIZE.DATA" encoding would not be valid here.
        os << " ;\n\tstate:state [\n\t\t<" << Lv2::stateUri << "> \""
           << juce::Base64::toBase64 (state.getData(), state.getSize()) << "\"^^xsd:base64Binary\n\t] .\n\n";
    }
}

bool writeFile (const juce::File& file, const std::string& text)
{
    std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffered text, so a late failure such as a full disk shows in the stream
    // state tested next.
    out.close();
    if (! out)
        std::cerr << "kestrune-lv2-manifest: cannot write " << file.getFullPathName() << "\n";
    return static_cast<bool> (out);
}
} // namespace

// Builds all three documents in memory and writes them only at the end. Returns 2 for wrong usage,
// 1 for a failure and 0 once every file is written.
int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: kestrune-lv2-manifest BUNDLE_DIR BINARY_FILE_NAME\n";
        return 2;
    }

    // Declared before the processor so that JUCE is initialised when the processor is built and
    // stays so until after it is destroyed.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const std::string binary = argv[2];

    if (! bundle.createDirectory())
    {
        std::cerr << "kestrune-lv2-manifest: cannot create " << bundle.getFullPathName() << "\n";
        return 1;
    }

    // Each output is a Turtle document of its own and has to declare its prefixes, so all three
    // start with this block, including prefixes they don't use.
    const char* prefixes = "@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .\n"
                           "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
                           "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
                           "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
                           "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                           "@prefix opts:  <http://lv2plug.in/ns/ext/options#> .\n"
                           "@prefix pprop: <http://lv2plug.in/ns/ext/port-props#> .\n"
                           "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                           "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                           "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                           "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                           "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n"
                           "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
                           "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n"
                           "@prefix xsd:   <http://www.w3.org/2001/XMLSchema#> .\n\n";

    std::ostringstream manifest;
    manifest << prefixes;
    // The manifest holds just enough for a host to discover the plug-ins and points to
    // Kestrune.ttl for the rest. The binary's name is a relative reference, resolved against the
    // bundle.
    for (const auto& variant : Lv2::variants)
        manifest << "<" << variant.uri << ">\n\ta lv2:Plugin ;\n\tlv2:binary <" << binary
                 << "> ;\n\trdfs:seeAlso <Kestrune.ttl> .\n\n";
    manifest << "<" << Lv2::uiUri << ">\n\ta ui:X11UI ;\n\tui:binary <" << binary
             << "> ;\n\trdfs:seeAlso <Kestrune.ttl> .\n";
    // The type and the plug-ins it applies to are repeated here so that a host can list a preset
    // before it loads presets.ttl.
    for (const auto& preset : Presets::factory)
        manifest << "\n<" << presetUri (preset) << ">\n\ta pset:Preset ;\n\tlv2:appliesTo " << appliesToBoth()
                 << " ;\n\trdfs:seeAlso <presets.ttl> .\n";

    // One processor serves both variants: their control ports are the same, and the number of
    // audio ports comes from the variant.
    TWKestruneAudioProcessor processor;
    // Version "1.4.2" gives minor 4 and micro 2; the major number is not written. A missing part
    // reads as an empty string and so as 0.
    const auto version = juce::StringArray::fromTokens (JucePlugin_VersionString, ".", "");

    std::ostringstream description;
    description << prefixes;
    for (const auto& variant : Lv2::variants)
    {
        description << "<" << variant.uri << ">\n"
                    << "\ta lv2:Plugin , lv2:FilterPlugin , doap:Project ;\n"
                    << "\tdoap:name \"" << variant.name << "\" ;\n"
                    << "\tdoap:license <https://spdx.org/licenses/AGPL-3.0-or-later> ;\n"
                    << "\tdoap:maintainer [\n\t\tfoaf:name \"" << JucePlugin_Manufacturer << "\" ;\n"
                    << "\t\tfoaf:homepage <" << JucePlugin_ManufacturerWebsite << "> ;\n"
                    << "\t\tfoaf:mbox <mailto:" << JucePlugin_ManufacturerEmail << ">\n\t] ;\n"
                    << "\tlv2:minorVersion " << version[1].getIntValue() << " ;\n"
                    << "\tlv2:microVersion " << version[2].getIntValue() << " ;\n"
                    << "\tlv2:optionalFeature lv2:hardRTCapable , urid:map , opts:options ;\n"
                    << "\topts:supportedOption bufsz:maxBlockLength ;\n"
                    << "\tlv2:extensionData state:interface ;\n"
                    << "\tui:ui <" << Lv2::uiUri << "> ;\n";
        // Must come last for each variant, since it ends the subject opened above.
        writePorts (description, variant, processor);
    }

    // Written once, as both variants refer to the same UI. Instance access and the parent window
    // are required because instantiateUi returns null without them, and the idle interface because
    // the host's idle calls drive JUCE's message loop.
    description << "<" << Lv2::uiUri << ">\n"
                << "\ta ui:X11UI ;\n"
                << "\tlv2:requiredFeature ui:idleInterface , ui:parent , <http://lv2plug.in/ns/ext/instance-access> ;\n"
                << "\tlv2:optionalFeature ui:resize , ui:noUserResize , opts:options ;\n"
                << "\topts:supportedOption ui:scaleFactor ;\n"
                << "\tlv2:extensionData ui:idleInterface , opts:interface .\n";

    std::ostringstream presets;
    presets << prefixes;
    try
    {
        // Runs before any file is written, so an exception while a preset is encoded leaves the
        // bundle's files untouched.
        writePresets (presets);
    }
    catch (const std::exception& e)
    {
        std::cerr << "kestrune-lv2-manifest: " << e.what() << "\n";
        return 1;
    }

    // The && chain stops at the first failure: later files are then not attempted, while those
    // already written stay.
    return writeFile (bundle.getChildFile ("manifest.ttl"), manifest.str()) &&
                   writeFile (bundle.getChildFile ("Kestrune.ttl"), description.str()) &&
                   writeFile (bundle.getChildFile ("presets.ttl"), presets.str())
               ? 0
               : 1;
}
