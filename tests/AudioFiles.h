/*
 * Saves audio buffers as WAV files, reads them back with their rate, and runs a program while
 * collecting what it prints. A buffer from writeWav can pass through a program and return from
 * readWav as an Audio, which spectrum turns into power per frequency bin and centroidHz into one
 * frequency. They share one transform size, so bin k lies at k * rate / fftSize Hz.
 */
#pragma once

// WAV files in and out of the tests, and an averaged power spectrum to look at them.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

struct Audio
{
    // Rate and channel count stay 0 when the file cannot be read.
    double rate = 0.0;
    int channels = 0;
    juce::AudioBuffer<float> samples;
};

inline Audio readWav (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    Audio audio;
    if (reader == nullptr)
        return audio;
    audio.rate = reader->sampleRate;
    audio.channels = (int) reader->numChannels;
    audio.samples.setSize (audio.channels, (int) reader->lengthInSamples);
    reader->read (&audio.samples, 0, (int) reader->lengthInSamples, 0, true, true);
    return audio;
}

inline void writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate)
{
    // JUCE's file stream appends to an existing file, so an old one has to go first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) buffer.getNumChannels(), 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    // From here the writer owns and deletes the stream; had its creation failed, the unique_ptr
    // would still do so.
    stream.release();
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

/** The largest absolute difference between two buffers' samples, over every channel of `a`
    from sample `from` on. */
inline float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from = 0)
{
    float worst = 0.0f;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = from; i < a.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return worst;
}

inline constexpr int fftOrder = 12, fftSize = 1 << fftOrder;

/** Averaged power spectrum of channel 0 over [start, start + length). */
inline std::vector<double> spectrum (const Audio& audio, int start, int length)
{
    juce::dsp::FFT fft (fftOrder);
    juce::dsp::WindowingFunction<float> window ((size_t) fftSize, juce::dsp::WindowingFunction<float>::hann, false);
    std::vector<double> power (fftSize / 2, 0.0);
    std::vector<float> frame (2 * fftSize);
    // Frames overlap by half and only whole ones count: 48000 samples give 22 frames, fewer than
    // 4096 give none and leave the power at zero. Powers add up over the frames, so levels compare
    // only between equal lengths.
    for (int at = start; at + fftSize <= start + length; at += fftSize / 2)
    {
        std::fill (frame.begin(), frame.end(), 0.0f);
        std::copy_n (audio.samples.getReadPointer (0, at), fftSize, frame.begin());
        window.multiplyWithWindowingTable (frame.data(), (size_t) fftSize);
        fft.performFrequencyOnlyForwardTransform (frame.data());
        for (size_t k = 0; k < power.size(); ++k)
            power[k] += (double) frame[k] * frame[k];
    }
    return power;
}

/** The power-weighted mean frequency of a spectrum, in Hz. */
inline double centroidHz (const std::vector<double>& power, double rate)
{
    double weighted = 0.0, total = 0.0;
    // Bin 0 is skipped so that a constant offset has no pull. Equal power in bins 100 and 300 at
    // 48000 Hz gives bin 200, 2343.75 Hz.
    for (size_t k = 1; k < power.size(); ++k)
    {
        weighted += power[k] * (double) k * rate / fftSize;
        total += power[k];
    }
    return weighted / total;
}

/** A finished command-line program: its exit code and everything it printed. */
struct ProgramRun
{
    int exitCode;
    juce::String output;
};

inline ProgramRun runProgram (const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { -1, "could not start " + command.joinIntoString (" ") };
    // Reading comes before waiting: a child that filled an undrained pipe would block and never
    // finish.
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (120000);
    return { (int) process.getExitCode(), output };
}
