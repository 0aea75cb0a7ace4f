// kestrune-render: a small command-line host that loads Kestrune.vst3 through JUCE's own
// VST3 hosting, exactly as a DAW does, and renders audio through it offline: input from a
// WAV file or generated, parameters set by their IDs, automation ramps delivered per block,
// output as WAV and, optionally, a spectrogram picture.

#include "Options.h"
#include "PendingFile.h"
#include "PresetOption.h"
#include "Spectrogram.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <unistd.h>

namespace
{
[[noreturn]] void fail (int code, const juce::String& message)
{
    render::pending::removeAll();
    std::cerr << "kestrune-render: error: " << message << "\n";
    std::exit (code);
}

/** The plug-in in a bundle as JUCE's VST3 hosting describes it: its name, maker and class. */
std::unique_ptr<juce::PluginDescription> describePlugin (juce::AudioPluginFormatManager& formats,
                                                         const juce::File& bundle)
{
    if (! bundle.exists())
        fail (3, "no plug-in at '" + bundle.getFullPathName() + "' (build it with ./kestrune build, or pass --plugin)");
    juce::OwnedArray<juce::PluginDescription> found;
    for (auto* format : formats.getFormats())
        format->findAllTypesForFile (found, bundle.getFullPathName());
    if (found.isEmpty())
        fail (3, "'" + bundle.getFullPathName() + "' is not a loadable VST3 plug-in");
    return std::make_unique<juce::PluginDescription> (*found[0]);
}

/** The folders where hosts find this plug-in's presets, the loaded bundle's own first. */
juce::Array<juce::File> presetFoldersFor (const juce::File& bundle, const juce::PluginDescription& description)
{
    const auto here = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    return render::presetFolders (bundle, description.manufacturerName, description.name,
                                  here.getChildFile (KESTRUNE_BUILD_PLUGIN),
                                  here.getChildFile (KESTRUNE_BUILD_PRESETS));
}

/** --list-presets: the plug-in loaded, then every preset found for it. */
int listPresets (const render::Options& options)
{
    const juce::File bundle = juce::File::getCurrentWorkingDirectory().getChildFile (options.plugin);
    juce::AudioPluginFormatManager pluginFormats;
    pluginFormats.addFormat (new juce::VST3PluginFormat());
    const auto description = describePlugin (pluginFormats, bundle);
    juce::String error;
    auto plugin = pluginFormats.createPluginInstance (*description, 48000.0, 256, error);
    if (plugin == nullptr)
        fail (3, "cannot load '" + bundle.getFullPathName() + "': " + error);
    std::cout << render::presetTable (*plugin, render::learnParameters (*plugin),
                                      presetFoldersFor (bundle, *description));
    return 0;
}

/** A drum-like loop to put the riser on: kick, snare and hats at 120 BPM, peaking at about
    -6 dBFS so that the effect's noise and peaking filter have room above it. */
void generatePattern (juce::AudioBuffer<float>& buffer, double rate, juce::int64 startSample)
{
    // Kick, snare and hats together peak at 1.156 (+1.3 dBFS) unscaled; this gain brings the
    // loop to -6 dBFS, leaving the effect's noise and peaking filter room above it.
    const double loopGain = 0.5 / 1.156;
    const double beat = rate * 0.5;
    juce::Random random (startSample + 1);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto n = (double) (startSample + i);
        const double inBeat = std::fmod (n, beat) / rate;
        const auto beatIndex = (juce::int64) (n / beat);
        const double inEighth = std::fmod (n, beat * 0.5) / rate;

        // Kick on every beat: a falling sine with a quick decay.
        const double kickPhase =
            2.0 * juce::MathConstants<double>::pi * (50.0 * inBeat + 60.0 * (1.0 - std::exp (-inBeat * 30.0)) / 30.0);
        double v = 0.8 * std::sin (kickPhase) * std::exp (-inBeat * 9.0);
        // Snare on 2 and 4: a noise burst.
        if (beatIndex % 2 == 1)
            v += 0.35 * (random.nextFloat() * 2.0f - 1.0f) * std::exp (-inBeat * 22.0);
        // Hats on the eighths: short, quiet noise.
        v += 0.08 * (random.nextFloat() * 2.0f - 1.0f) * std::exp (-inEighth * 120.0);

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.setSample (ch, i, (float) (v * loopGain));
    }
}

class Progress
{
public:
    explicit Progress (bool shown)
        : enabled (shown)
    {
    }

    void update (double fraction)
    {
        if (! enabled)
            return;
        const int width = 40;
        const int filled = (int) std::round (fraction * width);
        if (filled == last)
            return;
        last = filled;
        std::fprintf (stderr, "\r  rendering [%s%s] %3d%%", std::string ((size_t) filled, '#').c_str(),
                      std::string ((size_t) (width - filled), '.').c_str(), (int) std::round (fraction * 100));
        std::fflush (stderr);
    }

    void finish()
    {
        if (enabled)
            std::fprintf (stderr, "\n");
    }

private:
    bool enabled;
    int last = -1;
};

bool hasExtension (const juce::String& path, const char* extension)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path).hasFileExtension (extension);
}

/** The same file by identity (device and inode), however the two paths are spelt. */
bool sameFile (const juce::File& a, const juce::File& b)
{
    std::error_code error;
    return std::filesystem::equivalent (a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), error);
}

juce::String channelsText (int channels)
{
    return juce::String (channels) + (channels == 1   ? " channel (mono)"
                                      : channels == 2 ? " channels (stereo)"
                                                      : " channels");
}

juce::String decibels (double gain)
{
    if (gain <= 0.0)
        return "-inf";
    const double db = 20.0 * std::log10 (gain);
    return (db > 0.0 ? "+" : "") + juce::String (db, 1);
}

int run (render::Options& options)
{
    using render::UsageError;
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    // The outputs: never a folder, named for what they hold, never the input.
    const juce::File outFile = cwd.getChildFile (options.output);
    const juce::File pictureFile =
        options.spectrogramPath.isNotEmpty() ? cwd.getChildFile (options.spectrogramPath) : juce::File();
    for (const auto& [option, file] :
         { std::pair (juce::String ("--out"), outFile), std::pair (juce::String ("--spectrogram"), pictureFile) })
        if (file != juce::File() && file.isDirectory())
            throw UsageError (
                (option + " '" + file.getFullPathName() + "' is an existing folder, not a file").toStdString());
    if (! hasExtension (options.output, ".wav"))
        throw UsageError ("--out '" + options.output.toStdString() + "': the audio output is a .wav file");
    if (options.spectrogramPath.isNotEmpty() && ! hasExtension (options.spectrogramPath, ".png"))
        throw UsageError ("--spectrogram '" + options.spectrogramPath.toStdString() + "': the picture is a .png file");
    if (pictureFile != juce::File() && sameFile (outFile, pictureFile))
        throw UsageError ("--out and --spectrogram name the same file");

    // Input, before the plug-in: a file sets the rate, length and channels it can.
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    if (options.input != "silence" && options.input != "pink-loop")
    {
        const juce::File file = cwd.getChildFile (options.input);
        for (const auto& [option, output] : { std::pair ("--out", outFile), std::pair ("--spectrogram", pictureFile) })
            if (output != juce::File() && sameFile (file, output))
                throw UsageError (juce::String (option).toStdString() + " '" + output.getFullPathName().toStdString() +
                                  "' is the input file; rendering would destroy it");
        if (! file.existsAsFile())
            fail (4, "cannot read input '" + options.input + "': no such file");
        reader.reset (formats.createReaderFor (file));
        if (reader == nullptr || reader->lengthInSamples <= 0 || reader->numChannels == 0)
            fail (4, "cannot read input '" + options.input + "': not a readable WAV file");
        // A file cut short still announces its full length; refuse it rather than pad it.
        const auto dataBytes =
            reader->lengthInSamples * (juce::int64) reader->numChannels * (juce::int64) (reader->bitsPerSample / 8);
        if (file.getSize() < dataBytes + 12)
            fail (4, "cannot read input '" + options.input + "': the file is truncated");
        if (options.rate <= 0)
            options.rate = reader->sampleRate;
        else if (std::abs (options.rate - reader->sampleRate) > 0.5)
            throw UsageError (("input '" + options.input + "' is " + juce::String (reader->sampleRate) +
                               " Hz; leave out --rate or pass --rate " + juce::String (reader->sampleRate))
                                  .toStdString());
        const int fileChannels = (int) reader->numChannels;
        if (options.channels == 0 && fileChannels <= 2)
            options.channels = fileChannels;
        if (options.channels == 0)
            throw UsageError (("input '" + options.input + "' has " + channelsText (fileChannels) +
                               ", but the plug-in's layout is mono or stereo; mix the file down to one or two "
                               "channels first")
                                  .toStdString());
        if (options.channels != fileChannels)
            throw UsageError (("input '" + options.input + "' has " + channelsText (fileChannels) +
                               ", but the layout asked for has " + channelsText (options.channels) + "; leave out " +
                               (options.channels == 1 ? "--mono" : "--stereo") +
                               " to render the file in its own layout")
                                  .toStdString());
        if (options.seconds <= 0)
            options.seconds = (double) reader->lengthInSamples / reader->sampleRate;
    }
    if (options.rate <= 0)
        options.rate = 48000.0;
    if (options.seconds <= 0)
        options.seconds = 8.0;
    if (options.channels == 0)
        options.channels = 2;

    const auto totalSamples = (juce::int64) std::llround (options.seconds * options.rate);
    if (totalSamples < 1)
        throw UsageError (("--seconds " + render::plainNumber (options.seconds) + " at " +
                           render::plainNumber (options.rate) + " Hz is no frames; the shortest render is 1/" +
                           render::plainNumber (options.rate) + " s")
                              .toStdString());

    // The plug-in, loaded from its bundle by JUCE's VST3 host.
    const juce::File bundle = cwd.getChildFile (options.plugin);
    juce::AudioPluginFormatManager pluginFormats;
    pluginFormats.addFormat (new juce::VST3PluginFormat());
    const auto description = describePlugin (pluginFormats, bundle);

    // A preset is read (and refused) before anything is loaded or written.
    const auto presetFolders = presetFoldersFor (bundle, *description);
    const auto preset =
        options.preset.isNotEmpty() ? render::presetData (options.preset, presetFolders) : juce::MemoryBlock();

    juce::String error;
    auto plugin = pluginFormats.createPluginInstance (*description, options.rate, options.block, error);
    if (plugin == nullptr)
        fail (3, "cannot load '" + bundle.getFullPathName() + "': " + error);

    const auto set = options.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! plugin->setBusesLayout (layout))
        fail (1, "the plug-in refused a " + set.getDescription() + " layout");
    plugin->setNonRealtime (true);
    plugin->prepareToPlay (options.rate, options.block);

    // The values of --set and --ramp, read against the parameters the plug-in reports.
    const auto parameters = render::learnParameters (*plugin);
    render::readParameterOptions (options, parameters);

    // A preset, loaded as a host loads a .vstpreset file, before the settings below.
    if (options.preset.isNotEmpty())
    {
        if (! render::loadVstPreset (*plugin, preset))
            fail (2, "'" + options.preset + "' is not a " + description->name + " preset" +
                         " (the plug-in refused it: it is for another plug-in, or damaged)");
        if (! options.quiet)
        {
            std::cout << "preset " << render::presetName (options.preset, presetFolders) << ":";
            for (const auto& p : parameters)
                std::cout << " " << p.id << " " << p.hosted->getCurrentValueAsText();
            std::cout << "\n";
        }
    }

    // Fixed settings, as a host sets them: the normalised value of the plain one.
    for (const auto& setting : options.sets)
        setting.parameter.hosted->setValueNotifyingHost (setting.parameter.normalised (setting.value));

    struct Lane
    {
        render::Ramp ramp;
        juce::AudioProcessorParameter* parameter;
    };
    std::vector<Lane> lanes;
    for (const auto& ramp : options.ramps)
        lanes.push_back ({ ramp, ramp.parameter.hosted });

    // Output, under a temporary name until it is complete.
    render::PendingFile audioFile (outFile);
    juce::FileOutputStream* stream = nullptr;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        auto owned = std::make_unique<juce::FileOutputStream> (audioFile.file());
        if (! owned->openedOk())
            throw render::WriteError ("cannot write '" + outFile.getFullPathName().toStdString() +
                                      "': " + owned->getStatus().getErrorMessage().toStdString());
        juce::WavAudioFormat wav;
        writer.reset (
            wav.createWriterFor (owned.get(), options.rate, (unsigned int) options.channels, options.bits, {}, 0));
        if (writer == nullptr)
            throw render::WriteError ("cannot write a " + std::to_string (options.bits) + "-bit WAV");
        stream = owned.release();
    }

    juce::AudioBuffer<float> buffer (options.channels, options.block);
    juce::MidiBuffer midi;
    render::SpectrogramBuilder spectrogram (options.rate, (float) options.pictureFloorDb, (float) options.pictureTopDb);
    Progress progress (isatty (2) && options.seconds > 1.0 && ! options.quiet);
    double peak = 0.0, sumSquares = 0.0;
    juce::int64 clipped = 0; // samples an integer output cannot hold

    for (juce::int64 start = 0; start < totalSamples; start += options.block)
    {
        const int n = (int) std::min<juce::int64> (options.block, totalSamples - start);
        buffer.setSize (options.channels, n, false, false, true);

        if (reader != nullptr)
            reader->read (&buffer, 0, n, start, true, true);
        else if (options.input == "pink-loop")
            generatePattern (buffer, options.rate, start);
        else
            buffer.clear();

        // Automation: each lane's value at the start of the block, as a host sends it.
        const double t = (double) start / (double) std::max<juce::int64> (1, totalSamples - 1);
        for (auto& lane : lanes)
            lane.parameter->setValueNotifyingHost (lane.ramp.parameter.normalised (lane.ramp.valueAt (t)));

        plugin->processBlock (buffer, midi);
        midi.clear();

        for (int ch = 0; ch < options.channels; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const double v = std::abs (buffer.getSample (ch, i));
                peak = std::max (peak, v);
                sumSquares += v * v;
                clipped += v > 1.0 ? 1 : 0;
            }
        if (pictureFile != juce::File())
            spectrogram.add (buffer);

        writer->writeFromAudioSampleBuffer (buffer, 0, n);
        progress.update ((double) (start + n) / (double) totalSamples);
    }
    progress.finish();
    writer->flush();
    if (stream->getStatus().failed())
        throw render::WriteError ("cannot write '" + outFile.getFullPathName().toStdString() +
                                  "': " + stream->getStatus().getErrorMessage().toStdString());
    writer.reset();
    const auto bytesPerFrame = (juce::int64) options.channels * options.bits / 8;
    if (audioFile.file().getSize() < totalSamples * bytesPerFrame)
        throw render::WriteError ("cannot write '" + outFile.getFullPathName().toStdString() +
                                  "': the file came out short (is the disk full?)");
    plugin->releaseResources();
    plugin.reset();

    std::unique_ptr<render::PendingFile> picture;
    if (pictureFile != juce::File())
    {
        picture = std::make_unique<render::PendingFile> (pictureFile);
        const auto written = spectrogram.write (picture->file(), options.pictureWidth, options.pictureHeight);
        if (written.failed())
            throw render::WriteError ("cannot write '" + pictureFile.getFullPathName().toStdString() +
                                      "': " + written.getErrorMessage().toStdString());
    }

    // Both complete: into place together.
    audioFile.commit();
    if (picture != nullptr)
        picture->commit();

    const bool integer = options.bits != 32;
    if (clipped > 0 && integer)
        std::cerr << "kestrune-render: warning: " << clipped << " samples beyond full scale were clipped in the "
                  << options.bits << "-bit output (peak " << decibels (peak) << " dBFS); lower the level by at least "
                  << juce::String (20.0 * std::log10 (peak), 1) << " dB (e.g. with --set output) or write 32-bit float "
                  << "(--bits 32)\n";

    if (! options.quiet)
    {
        const double rms = std::sqrt (sumSquares / ((double) totalSamples * options.channels));
        juce::StringArray settings;
        for (const auto& setting : options.sets)
            settings.add (setting.parameter.id + " " + render::showValue (setting.parameter, setting.value));
        for (const auto& ramp : options.ramps)
            settings.add (ramp.parameter.id + " " + render::showValue (ramp.parameter, ramp.from) + " to " +
                          render::showValue (ramp.parameter, ramp.to) + (ramp.exponential ? " (exp)" : ""));
        if (! settings.isEmpty())
            std::cout << "settings: " << settings.joinIntoString (", ") << "\n";
        std::cout << "rendered " << juce::String (options.seconds, 2) << " s at " << options.rate << " Hz, "
                  << (options.channels == 1 ? "mono" : "stereo") << ", " << options.block << "-frame blocks\n"
                  << "peak " << decibels (peak) << " dBFS, RMS " << decibels (rms) << " dBFS";
        if (peak > 1.0 && ! integer)
            std::cout << " (the peak is above full scale: kept in this float file, but it will clip wherever the "
                         "file is converted to integer; lower output to avoid that)";
        std::cout << "\naudio: " << outFile.getFullPathName() << "\n";
        if (picture != nullptr)
            std::cout << "spectrogram: " << pictureFile.getFullPathName() << "\n";
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    render::pending::installSignalHandlers();
    juce::ScopedJuceInitialiser_GUI juce;
    try
    {
        auto options = render::parse (argc, argv);
        if (options.help)
        {
            std::cout << render::usage();
            return 0;
        }
        if (options.listPresets)
            return listPresets (options);
        return run (options);
    }
    catch (const render::UsageError& e)
    {
        fail (2, e.what());
    }
    catch (const render::WriteError& e)
    {
        fail (1, e.what());
    }
}
