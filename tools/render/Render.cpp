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

/** The VST3 parameter ID a host sees for one of Kestrune's string IDs. */
juce::String vst3IdFor (const juce::String& id)
{
    juce::uint32 hash = 0;
    for (auto c : id)
        hash = hash * 31 + (juce::uint32) c;
    return juce::String ((int) (hash & 0x7fffffff));
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& id)
{
    const auto wanted = vst3IdFor (id);
    for (auto* p : plugin.getParameters())
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (withId->getParameterID() == wanted)
                return p;
    return nullptr;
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

    // A preset is read (and refused) before anything is loaded or written.
    const auto preset = options.preset.isNotEmpty() ? render::presetData (options.preset) : juce::MemoryBlock();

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
        auto stream = file.createInputStream();
        if (stream == nullptr)
            fail (4, "cannot read input '" + options.input +
                         "': " + (file.hasReadAccess() ? "it cannot be opened" : "permission denied"));
        // Checked and read through once before anything is rendered: used whole, or refused.
        reader = render::input::open (formats, std::move (stream), options.input);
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
    if (! bundle.exists())
        fail (3, "no plug-in at '" + bundle.getFullPathName() + "' (build it with ./kestrune build, or pass --plugin)");

    juce::AudioPluginFormatManager pluginFormats;
    pluginFormats.addFormat (new juce::VST3PluginFormat());
    juce::OwnedArray<juce::PluginDescription> found;
    for (auto* format : pluginFormats.getFormats())
        format->findAllTypesForFile (found, bundle.getFullPathName());
    if (found.isEmpty())
        fail (3, "'" + bundle.getFullPathName() + "' is not a loadable VST3 plug-in");

    juce::String error;
    auto plugin = pluginFormats.createPluginInstance (*found[0], options.rate, options.block, error);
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

    // A preset, loaded as a host loads a .vstpreset file, before the settings below. A spare
    // instance tries it first: a preset the plug-in refuses stops the render and leaves the
    // instance that renders untouched.
    if (options.preset.isNotEmpty())
    {
        {
            auto probe = pluginFormats.createPluginInstance (*found[0], options.rate, options.block, error);
            if (probe == nullptr)
                fail (3, "cannot load '" + bundle.getFullPathName() + "': " + error);
            probe->setBusesLayout (layout);
            probe->prepareToPlay (options.rate, options.block);
            if (const auto refusal = render::presetRefusal (*probe, preset); refusal.isNotEmpty())
                fail (2, "preset '" + options.preset + "': " + refusal);
            probe->releaseResources();
        }
        if (! render::loadVstPreset (*plugin, preset))
            fail (2, "preset '" + options.preset + "': the plug-in refused the state it holds");
        if (! options.quiet)
        {
            std::cout << "preset " << render::presetName (options.preset) << ":";
            for (const auto* id : Presets::ids)
                if (auto* p = findParameter (*plugin, id))
                    std::cout << " " << id << " " << p->getCurrentValueAsText();
            std::cout << "\n";
        }
    }

    auto hosted = [&] (const render::ParameterInfo& info)
    {
        auto* p = findParameter (*plugin, info.id);
        if (p == nullptr)
            fail (3, "the plug-in has no parameter '" + info.id + "'");
        return p;
    };

    // Fixed settings, as a host sets them: the normalised value of the plain one.
    for (const auto& setting : options.sets)
        hosted (setting.parameter)->setValueNotifyingHost (setting.parameter.normalised (setting.value));

    struct Lane
    {
        render::Ramp ramp;
        juce::AudioProcessorParameter* parameter;
    };
    std::vector<Lane> lanes;
    for (const auto& ramp : options.ramps)
        lanes.push_back ({ ramp, hosted (ramp.parameter) });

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
    int code = 0;
    std::string message;
    {
        // Before the options: the parameters' ranges come from the plug-in's own layout.
        juce::ScopedJuceInitialiser_GUI juce;
        try
        {
            auto options = render::parse (argc, argv);
            if (options.help)
                std::cout << render::usage();
            else if (options.listPresets)
                std::cout << render::presetTable();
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
