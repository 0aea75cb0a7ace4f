// What the host tests measure on the files a host wrote, and what they compare it with:
//   kestrune-host-check presets             the factory presets, one a line: name<TAB>values
//   kestrune-host-check stats FILE.wav      length, finiteness, loudness and spectral centroids
//   kestrune-host-check correlation A B     how alike two files' first channels are (-1 ... 1)
//   kestrune-host-check silence FILE RATE CHANNELS SECONDS   a silent input file
// Results are printed as key=value words so that the scripts can read them with awk.

#include "../AudioFiles.h"
#include "plugin/Presets.h"

#include <cstdio>
#include <iostream>

namespace
{
int usage()
{
    std::cerr
        << "usage: kestrune-host-check presets | stats FILE | correlation A B | silence FILE RATE CHANNELS SECONDS\n";
    return 2;
}

Audio load (const char* path)
{
    auto audio = readWav (juce::File::getCurrentWorkingDirectory().getChildFile (path));
    if (audio.channels == 0)
        std::cerr << "kestrune-host-check: cannot read " << path << "\n";
    return audio;
}

int printPresets()
{
    for (const auto& preset : Presets::factory)
    {
        std::cout << preset.name << '\t';
        for (std::size_t i = 0; i < Presets::numSlots; ++i)
            std::cout << (i ? " " : "") << preset.values[i];
        std::cout << '\n';
    }
    return 0;
}

// The centroid of [start, start + length) frames, or 0 when the stretch is shorter than one FFT.
double centroid (const Audio& audio, int start, int length)
{
    return length >= fftSize ? centroidHz (spectrum (audio, start, length), audio.rate) : 0.0;
}

int printStats (const Audio& audio)
{
    const int frames = audio.samples.getNumSamples();
    bool finite = true;
    double sum = 0.0, peak = 0.0;
    for (int ch = 0; ch < audio.channels; ++ch)
        for (int i = 0; i < frames; ++i)
        {
            const double x = audio.samples.getSample (ch, i);
            finite = finite && std::isfinite (x);
            sum += x * x;
            peak = std::max (peak, std::abs (x));
        }
    const double rms = frames > 0 ? std::sqrt (sum / ((double) frames * audio.channels)) : 0.0;
    const auto dB = [] (double x) { return x > 0.0 ? 20.0 * std::log10 (x) : -999.0; };
    const int quarter = frames / 4;
    std::printf ("frames=%d rate=%g channels=%d finite=%d peak_db=%.3f rms_db=%.3f centroid=%.1f "
                 "centroid_start=%.1f centroid_end=%.1f\n",
                 frames, audio.rate, audio.channels, finite ? 1 : 0, dB (peak), dB (rms),
                 finite ? centroid (audio, 0, frames) : 0.0, finite ? centroid (audio, 0, quarter) : 0.0,
                 finite ? centroid (audio, frames - quarter, quarter) : 0.0);
    return 0;
}

int printCorrelation (const Audio& a, const Audio& b)
{
    const int frames = std::min (a.samples.getNumSamples(), b.samples.getNumSamples());
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (int i = 0; i < frames; ++i)
    {
        const double x = a.samples.getSample (0, i), y = b.samples.getSample (0, i);
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    std::printf ("correlation=%.4f\n", aa > 0.0 && bb > 0.0 ? ab / std::sqrt (aa * bb) : 1.0);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "presets" && argc == 2)
        return printPresets();
    if (command == "stats" && argc == 3)
    {
        const auto audio = load (argv[2]);
        return audio.channels > 0 ? printStats (audio) : 1;
    }
    if (command == "correlation" && argc == 4)
    {
        const auto a = load (argv[2]), b = load (argv[3]);
        return a.channels > 0 && b.channels > 0 ? printCorrelation (a, b) : 1;
    }
    if (command == "silence" && argc == 6)
    {
        const double rate = std::atof (argv[3]), seconds = std::atof (argv[5]);
        juce::AudioBuffer<float> buffer (std::atoi (argv[4]), (int) (rate * seconds));
        buffer.clear();
        writeWav (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]), buffer, rate);
        return 0;
    }
    return usage();
}
