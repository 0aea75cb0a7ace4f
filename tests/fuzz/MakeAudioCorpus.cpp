// Writes the seed corpus of the audio input fuzzer: short files in every format the render
// tool reads (WAV, AIFF), in every bit depth JUCE's writers offer for it, mono and stereo.
// kestrune-make-audio-corpus tests/fuzz/corpus/audio_input

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>
#include <memory>

int main (int argc, char** argv)
{
    const juce::File folder (
        juce::File::getCurrentWorkingDirectory().getChildFile (argc > 1 ? argv[1] : "tests/fuzz/corpus/audio_input"));
    folder.createDirectory();

    juce::AudioBuffer<float> samples (2, 48);
    for (int i = 0; i < samples.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            samples.setSample (ch, i, 0.5f * std::sin (0.3f * (float) (i + 7 * ch)));

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    for (juce::AudioFormat* format : { (juce::AudioFormat*) &wav, (juce::AudioFormat*) &aiff })
        for (int bits : format->getPossibleBitDepths())
            for (int channels : { 1, 2 })
            {
                const auto name = format->getFileExtensions()[0].substring (1) + "-" + juce::String (bits) + "-" +
                                  juce::String (channels);
                const auto file = folder.getChildFile (name);
                file.deleteFile();
                auto stream = std::make_unique<juce::FileOutputStream> (file);
                std::unique_ptr<juce::AudioFormatWriter> writer (
                    format->createWriterFor (stream.get(), 48000.0, (unsigned int) channels, bits, {}, 0));
                if (writer == nullptr)
                    continue;
                stream.release();
                writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
                writer.reset();
                std::cout << name << ": " << file.getSize() << " bytes\n";
            }
    return 0;
}
