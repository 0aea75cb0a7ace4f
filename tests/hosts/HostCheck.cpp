// What the host tests measure on the files a host wrote, and what they compare it with:
//   kestrune-host-check presets             the factory presets, one a line: name<TAB>values
//   kestrune-host-check stats FILE.wav      length, finiteness, loudness and spectral centroids
//   kestrune-host-check correlation A B     how alike two files' first channels are (-1 ... 1)
//   kestrune-host-check silence FILE RATE CHANNELS SECONDS   a silent input file
//   kestrune-host-check ardour-garbage FILE.wav   Ardour 7.3's export fault (see below) or not
//   kestrune-host-check levels FILE.wav     every channel's peak and loudness, second by second
//                                           (a burst shows in one second, an offset in all)
// Results are printed as key=value words so that the scripts can read them with awk.

#include "../AudioFiles.h"
#include "plugin/Presets.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace
{
int usage()
{
    std::cerr
        << "usage: kestrune-host-check presets | stats FILE | correlation A B | silence FILE RATE CHANNELS SECONDS"
           " | ardour-garbage FILE | levels FILE\n";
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

int printLevels (const Audio& audio)
{
    const int frames = audio.samples.getNumSamples(), second = std::max (1, (int) audio.rate);
    const auto dB = [] (double x) { return x > 0.0 ? 20.0 * std::log10 (x) : -999.0; };
    for (int ch = 0; ch < audio.channels; ++ch)
    {
        std::string peaks, loudness;
        for (int start = 0; start < frames; start += second)
        {
            const int length = std::min (second, frames - start);
            double sum = 0.0, peak = 0.0;
            for (int i = start; i < start + length; ++i)
            {
                const double x = audio.samples.getSample (ch, i);
                sum += x * x;
                peak = std::max (peak, std::abs (x));
            }
            char text[64];
            std::snprintf (text, sizeof (text), "%s%.2f", peaks.empty() ? "" : ",", dB (peak));
            peaks += text;
            std::snprintf (text, sizeof (text), "%s%.2f", loudness.empty() ? "" : ",", dB (std::sqrt (sum / length)));
            loudness += text;
        }
        std::printf ("channel=%d peak_db=%s rms_db=%s\n", ch, peaks.c_str(), loudness.c_str());
    }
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
// Ardour 7.3's export now and then writes one stale word of its own heap (half a pointer, a
// scrap of text) over the first or second frame of one channel in every 2048-frame block after
// the first, with or without any plug-in on the track. The signature: for one channel and
// frame 0 or 1 of the block, the same non-zero 32-bit word in every block from the second on.
// Real audio repeats one exact word at that spacing only if it is steady or periodic, and then
// the word also shows in the middle of the blocks.
int printArdourGarbage (const Audio& audio)
{
    constexpr int block = 2048;
    const int frames = audio.samples.getNumSamples();
    const auto word = [&] (int ch, int frame)
    {
        const float x = audio.samples.getSample (ch, frame);
        std::uint32_t bits;
        std::memcpy (&bits, &x, sizeof bits);
        return bits;
    };
    for (int ch = 0; ch < audio.channels; ++ch)
        for (int offset = 0; offset < 2; ++offset)
        {
            const int blocks = (frames - offset - 1) / block;
            if (blocks < 4)
                continue;
            const std::uint32_t first = word (ch, block + offset);
            bool same = first != 0;
            for (int k = 2; same && k <= blocks; ++k)
                same = word (ch, k * block + offset) == first;
            // Not a steady or periodic signal: the word is missing from the middle of every block.
            for (int k = 1; same && k < blocks; ++k)
                same = word (ch, k * block + block / 2 + offset) != first;
            if (same)
            {
                std::printf ("garbage=1 channel=%d frame=%d word=%08x blocks=%d\n", ch, offset, first, blocks);
                return 0;
            }
        }
    std::printf ("garbage=0\n");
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
    if (command == "levels" && argc == 3)
    {
        const auto audio = load (argv[2]);
        return audio.channels > 0 ? printLevels (audio) : 1;
    }
    if (command == "ardour-garbage" && argc == 3)
    {
        const auto audio = load (argv[2]);
        return audio.channels > 0 ? printArdourGarbage (audio) : 1;
    }
    return usage();
}
