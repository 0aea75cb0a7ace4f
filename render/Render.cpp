// kestrune-render: a small command-line host that loads Kestrune.vst3 through JUCE's own
// VST3 hosting, exactly as a DAW does, and renders audio through it offline: input from a
// WAV or AIFF file or generated, parameters set by their IDs, automation ramps delivered per block,
// output as WAV and, optionally, a spectrogram picture.

#include "AudioInput.h"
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
/** Stops the render: thrown, so that the plug-in and everything else loaded so far is
    shut down on the way back to main. */
[[noreturn]] void fail (int code, const juce::String& message)
{
    throw render::Failure (code, message.toStdString());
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

/** The files a render writes: the audio and, when asked for, the spectrogram. */
struct Outputs
{
    juce::File audio, picture;
};

/** The outputs: never a folder, named for what they hold, never the same file twice. */
Outputs checkOutputs (const render::Options& options)
{
    using render::UsageError;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const Outputs outputs{ cwd.getChildFile (options.output), options.spectrogramPath.isNotEmpty()
                                                                  ? cwd.getChildFile (options.spectrogramPath)
                                                                  : juce::File() };
    for (const auto& [option, file] : { std::pair (juce::String ("--out"), outputs.audio),
                                        std::pair (juce::String ("--spectrogram"), outputs.picture) })
        if (file != juce::File() && file.isDirectory())
            throw UsageError (
                (option + " '" + file.getFullPathName() + "' is an existing folder, not a file").toStdString());
    if (! hasExtension (options.output, ".wav"))
        throw UsageError ("--out '" + options.output.toStdString() + "': the audio output is a .wav file");
    if (options.spectrogramPath.isNotEmpty() && ! hasExtension (options.spectrogramPath, ".png"))
        throw UsageError ("--spectrogram '" + options.spectrogramPath.toStdString() + "': the picture is a .png file");
    if (outputs.picture != juce::File() && sameFile (outputs.audio, outputs.picture))
        throw UsageError ("--out and --spectrogram name the same file");
    return outputs;
}

/** The input file, checked and read through once (used whole, or refused), before the
    plug-in is loaded; it sets the rate, length and channels that the options leave open. */
std::unique_ptr<juce::AudioFormatReader> openInput (render::Options& options, const Outputs& outputs,
                                                    juce::AudioFormatManager& formats)
{
    using render::UsageError;
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile (options.input);
    for (const auto& [option, output] :
         { std::pair ("--out", outputs.audio), std::pair ("--spectrogram", outputs.picture) })
        if (output != juce::File() && sameFile (file, output))
            throw UsageError (juce::String (option).toStdString() + " '" + output.getFullPathName().toStdString() +
                              "' is the input file; rendering would destroy it");
    if (! file.existsAsFile())
        fail (4, "cannot read input '" + options.input + "': no such file");
    auto stream = file.createInputStream();
    if (stream == nullptr)
        fail (4, "cannot read input '" + options.input +
                     "': " + (file.hasReadAccess() ? "it cannot be opened" : "permission denied"));
    auto reader = render::input::open (formats, std::move (stream), options.input);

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
                           (options.channels == 1 ? "--mono" : "--stereo") + " to render the file in its own layout")
                              .toStdString());
    if (options.seconds <= 0)
        options.seconds = (double) reader->lengthInSamples / reader->sampleRate;
    return reader;
}

/** The render's length in frames once rate and length are settled; none is an error. */
juce::int64 frameCount (render::Options& options)
{
    if (options.rate <= 0)
        options.rate = 48000.0;
    if (options.seconds <= 0)
        options.seconds = 8.0;
    if (options.channels == 0)
        options.channels = 2;

    const auto frames = (juce::int64) std::llround (options.seconds * options.rate);
    if (frames < 1)
        throw render::UsageError (("--seconds " + render::plainNumber (options.seconds) + " at " +
                                   render::plainNumber (options.rate) + " Hz is no frames; the shortest render is 1/" +
                                   render::plainNumber (options.rate) + " s")
                                      .toStdString());
    return frames;
}

/** The hosted plug-in with what it came from; the instance goes first when this goes. */
struct Hosted
{
    juce::File bundle;
    juce::AudioPluginFormatManager formats;
    std::unique_ptr<juce::PluginDescription> description;
    juce::AudioProcessor::BusesLayout layout;
    std::unique_ptr<juce::AudioPluginInstance> plugin;

    /** A new instance in the render's layout, prepared for its rate and block size. */
    std::unique_ptr<juce::AudioPluginInstance> createInstance (const render::Options& options)
    {
        juce::String error;
        auto instance = formats.createPluginInstance (*description, options.rate, options.block, error);
        if (instance == nullptr)
            fail (3, "cannot load '" + bundle.getFullPathName() + "': " + error);
        if (! instance->setBusesLayout (layout))
            fail (1, "the plug-in refused a " + layout.getMainInputChannelSet().getDescription() + " layout");
        instance->setNonRealtime (true);
        instance->prepareToPlay (options.rate, options.block);
        return instance;
    }
};

/** A preset, loaded as a host loads a .vstpreset file. A spare instance tries it first: a
    preset the plug-in refuses stops the render and leaves the instance that renders as it was. */
void applyPreset (Hosted& hosted, const render::Options& options, const juce::MemoryBlock& preset,
                  const juce::Array<juce::File>& presetFolders, const std::vector<render::ParameterInfo>& parameters)
{
    {
        auto probe = hosted.createInstance (options);
        if (const auto refusal = render::presetRefusal (*probe, preset); refusal.isNotEmpty())
            fail (2, "preset '" + options.preset + "': " + refusal);
        probe->releaseResources();
    }
    if (! render::loadVstPreset (*hosted.plugin, preset))
        fail (2, "'" + options.preset + "' is not a " + hosted.description->name + " preset" +
                     " (the plug-in refused it: it is for another plug-in, or damaged)");
    if (! options.quiet)
    {
        std::cout << "preset " << render::presetName (options.preset, presetFolders) << ":";
        for (const auto& p : parameters)
            std::cout << " " << p.id << " " << p.hosted->getCurrentValueAsText();
        std::cout << "\n";
    }
}

/** What the render measured of its own output. */
struct Levels
{
    double peak = 0.0, sumSquares = 0.0;
    juce::int64 clipped = 0; // samples an integer output cannot hold
};

/** A WAV writer on the pending audio file, and the stream under it (owned by the writer). */
std::pair<std::unique_ptr<juce::AudioFormatWriter>, juce::FileOutputStream*>
openWriter (const render::Options& options, const render::PendingFile& audioFile, const juce::File& target)
{
    auto owned = std::make_unique<juce::FileOutputStream> (audioFile.file());
    if (! owned->openedOk())
        throw render::WriteError ("cannot write '" + target.getFullPathName().toStdString() +
                                  "': " + owned->getStatus().getErrorMessage().toStdString());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (owned.get(), options.rate, (unsigned int) options.channels, options.bits, {}, 0));
    if (writer == nullptr)
        throw render::WriteError ("cannot write a " + std::to_string (options.bits) + "-bit WAV");
    return { std::move (writer), owned.release() };
}

/** The render itself: block by block, the input (or the generated loop, or silence) through
    the plug-in with the ramps sent as automation at each block's start, into the writer and
    the spectrogram. */
Levels renderBlocks (juce::AudioPluginInstance& plugin, const render::Options& options, juce::AudioFormatReader* reader,
                     juce::int64 totalSamples, juce::AudioFormatWriter& writer, render::SpectrogramBuilder* spectrogram)
{
    juce::AudioBuffer<float> buffer (options.channels, options.block);
    juce::MidiBuffer midi;
    Progress progress (isatty (2) && options.seconds > 1.0 && ! options.quiet);
    Levels levels;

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

        const double t = (double) start / (double) std::max<juce::int64> (1, totalSamples - 1);
        for (const auto& ramp : options.ramps)
            ramp.parameter.hosted->setValueNotifyingHost (ramp.parameter.normalised (ramp.valueAt (t)));

        plugin.processBlock (buffer, midi);
        midi.clear();

        for (int ch = 0; ch < options.channels; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const double v = std::abs (buffer.getSample (ch, i));
                levels.peak = std::max (levels.peak, v);
                levels.sumSquares += v * v;
                levels.clipped += v > 1.0 ? 1 : 0;
            }
        if (spectrogram != nullptr)
            spectrogram->add (buffer);

        writer.writeFromAudioSampleBuffer (buffer, 0, n);
        progress.update ((double) (start + n) / (double) totalSamples);
    }
    progress.finish();
    return levels;
}

/** The clipping warning (integer output only) and, unless --quiet, the summary. */
void report (const render::Options& options, const Outputs& outputs, const Levels& levels, juce::int64 totalSamples)
{
    const bool integer = options.bits != 32;
    if (levels.clipped > 0 && integer)
        std::cerr << "kestrune-render: warning: " << levels.clipped << " samples beyond full scale were clipped in the "
                  << options.bits << "-bit output (peak " << decibels (levels.peak)
                  << " dBFS); lower the level by at least " << juce::String (20.0 * std::log10 (levels.peak), 1)
                  << " dB (e.g. with --set output) or write 32-bit float (--bits 32)\n";
    if (options.quiet)
        return;

    const double rms = std::sqrt (levels.sumSquares / ((double) totalSamples * options.channels));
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
              << "peak " << decibels (levels.peak) << " dBFS, RMS " << decibels (rms) << " dBFS";
    if (levels.peak > 1.0 && ! integer)
        std::cout << " (the peak is above full scale: kept in this float file, but it will clip wherever the "
                     "file is converted to integer; lower output to avoid that)";
    std::cout << "\naudio: " << outputs.audio.getFullPathName() << "\n";
    if (outputs.picture != juce::File())
        std::cout << "spectrogram: " << outputs.picture.getFullPathName() << "\n";
}

int run (render::Options& options)
{
    const auto outputs = checkOutputs (options);

    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    if (options.input != "silence" && options.input != "pink-loop")
        reader = openInput (options, outputs, formats);
    const auto totalSamples = frameCount (options);

    // The plug-in, found in its bundle by JUCE's VST3 host; a preset is read (and refused if
    // it is no preset file) before anything is loaded or written.
    Hosted hosted;
    hosted.bundle = juce::File::getCurrentWorkingDirectory().getChildFile (options.plugin);
    hosted.formats.addFormat (new juce::VST3PluginFormat());
    hosted.description = describePlugin (hosted.formats, hosted.bundle);
    const auto presetFolders = presetFoldersFor (hosted.bundle, *hosted.description);
    const auto preset =
        options.preset.isNotEmpty() ? render::presetData (options.preset, presetFolders) : juce::MemoryBlock();

    const auto set = options.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    hosted.layout.inputBuses.add (set);
    hosted.layout.outputBuses.add (set);
    hosted.plugin = hosted.createInstance (options);

    // The values of --set and --ramp, read against the parameters the plug-in reports; the
    // preset first, then the fixed settings as a host sets them.
    const auto parameters = render::learnParameters (*hosted.plugin);
    render::readParameterOptions (options, parameters);
    if (options.preset.isNotEmpty())
        applyPreset (hosted, options, preset, presetFolders, parameters);
    for (const auto& setting : options.sets)
        setting.parameter.hosted->setValueNotifyingHost (setting.parameter.normalised (setting.value));

    // Output, under temporary names until both files are complete.
    render::PendingFile audioFile (outputs.audio);
    auto [writer, stream] = openWriter (options, audioFile, outputs.audio);
    std::unique_ptr<render::SpectrogramBuilder> spectrogram;
    if (outputs.picture != juce::File())
        spectrogram = std::make_unique<render::SpectrogramBuilder> (options.rate, (float) options.pictureFloorDb,
                                                                    (float) options.pictureTopDb);
    const auto levels = renderBlocks (*hosted.plugin, options, reader.get(), totalSamples, *writer, spectrogram.get());

    writer->flush();
    if (stream->getStatus().failed())
        throw render::WriteError ("cannot write '" + outputs.audio.getFullPathName().toStdString() +
                                  "': " + stream->getStatus().getErrorMessage().toStdString());
    writer.reset();
    const auto bytesPerFrame = (juce::int64) options.channels * options.bits / 8;
    if (audioFile.file().getSize() < totalSamples * bytesPerFrame)
        throw render::WriteError ("cannot write '" + outputs.audio.getFullPathName().toStdString() +
                                  "': the file came out short (is the disk full?)");
    hosted.plugin->releaseResources();
    hosted.plugin.reset();

    std::unique_ptr<render::PendingFile> picture;
    if (spectrogram != nullptr)
    {
        picture = std::make_unique<render::PendingFile> (outputs.picture);
        const auto written = spectrogram->write (picture->file(), options.pictureWidth, options.pictureHeight);
        if (written.failed())
            throw render::WriteError ("cannot write '" + outputs.picture.getFullPathName().toStdString() +
                                      "': " + written.getErrorMessage().toStdString());
    }

    // Both complete: into place together.
    audioFile.commit();
    if (picture != nullptr)
        picture->commit();

    report (options, outputs, levels, totalSamples);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    render::pending::installSignalHandlers();
    int code = 0;
    std::string message;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        try
        {
            auto options = render::parse (argc, argv);
            if (options.help)
                std::cout << render::usage();
            else if (options.listPresets)
                code = listPresets (options);
            else
                code = run (options);
        }
        catch (const render::UsageError& e)
        {
            code = 2;
            message = e.what();
        }
        catch (const render::WriteError& e)
        {
            code = 1;
            message = e.what();
        }
        catch (const render::Failure& e)
        {
            code = e.code;
            message = e.what();
        }
        catch (const std::exception& e)
        {
            code = 1;
            message = e.what();
        }
        // Leaving this scope shuts JUCE down; run() has already released the plug-in, its
        // module and its threads, whichever way it ended.
    }
    if (code != 0)
    {
        render::pending::removeAll();
        std::cerr << "kestrune-render: error: " << message << "\n";
    }
    return code;
}
