// What a host pays for an instance: creating one up to its first processed block, opening
// its editor (the first time in a process, while the image cache no longer holds the decoded
// artwork, and again while it does), and the heap each extra instance and editor keeps.
//
// Opening the editor means building it and painting its whole window once, as a host's first
// frame does. The editor benchmarks need an X display (./kestrune bench provides one).

#include <editor/PluginEditor.h>
#include <plugin/PluginProcessor.h>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <memory>
#include <vector>

namespace
{
constexpr double hostRate = 48000.0;
constexpr int hostBlock = 512;

/** Prepares a processor as a host does and runs one block of silence through it. */
void firstBlock (TWKestruneAudioProcessor& processor)
{
    processor.setPlayConfigDetails (2, 2, hostRate, hostBlock);
    processor.prepareToPlay (hostRate, hostBlock);
    juce::AudioBuffer<float> buffer (2, hostBlock);
    buffer.clear();
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    benchmark::DoNotOptimize (buffer.getReadPointer (0));
}

/** Builds the editor and paints its window once. */
std::unique_ptr<juce::AudioProcessorEditor> openEditor (TWKestruneAudioProcessor& processor)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    const auto frame = editor->createComponentSnapshot (editor->getLocalBounds());
    benchmark::DoNotOptimize (frame.getPixelAt (400, 200));
    return editor;
}

size_t heapInUse()
{
    return mallinfo2().uordblks;
}

void instanceToFirstBlock (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto processor = std::make_unique<TWKestruneAudioProcessor>();
        firstBlock (*processor);
        state.PauseTiming();
        processor.reset();
        state.ResumeTiming();
    }
}

// The first open in the process also loads the fonts and the look-and-feel's shared state.
void editorOpenFirstInProcess (benchmark::State& state)
{
    TWKestruneAudioProcessor processor;
    for (auto _ : state)
    {
        auto editor = openEditor (processor);
        state.PauseTiming();
        editor.reset();
        state.ResumeTiming();
    }
}

// withArtworkCached: the host closed the editor a moment ago and the image cache still holds
// the decoded artwork; otherwise the cache has let it go and the artwork is decoded again.
void editorOpen (benchmark::State& state, bool withArtworkCached)
{
    TWKestruneAudioProcessor processor;
    openEditor (processor);
    for (auto _ : state)
    {
        state.PauseTiming();
        if (! withArtworkCached)
            juce::ImageCache::releaseUnusedImages();
        state.ResumeTiming();

        auto editor = openEditor (processor);

        state.PauseTiming();
        editor.reset();
        state.ResumeTiming();
    }
}

// The heap that each of eight more prepared instances keeps, and each of eight more open
// editors: the artwork is decoded once and shared, so an editor costs its controls only.
void heapPerInstance (benchmark::State& state)
{
    constexpr int count = 8;
    for (auto _ : state)
    {
        std::vector<std::unique_ptr<TWKestruneAudioProcessor>> processors;
        std::vector<std::unique_ptr<juce::AudioProcessorEditor>> editors;
        processors.push_back (std::make_unique<TWKestruneAudioProcessor>());
        firstBlock (*processors.back());
        editors.push_back (openEditor (*processors.back()));

        const auto start = heapInUse();
        for (int i = 0; i < count; ++i)
        {
            processors.push_back (std::make_unique<TWKestruneAudioProcessor>());
            firstBlock (*processors.back());
        }
        const auto withInstances = heapInUse();
        for (int i = 1; i <= count; ++i)
            editors.push_back (openEditor (*processors[(size_t) i]));
        const auto withEditors = heapInUse();

        state.counters["instance_bytes"] = (double) (withInstances - start) / count;
        state.counters["editor_bytes"] = (double) (withEditors - withInstances) / count;
        editors.clear();
    }
}
} // namespace

BENCHMARK (instanceToFirstBlock)->Unit (benchmark::kMillisecond);
BENCHMARK (editorOpenFirstInProcess)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (editorOpen, artwork_decoded_again, false)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (editorOpen, artwork_cached, true)->Unit (benchmark::kMillisecond);
BENCHMARK (heapPerInstance)->Iterations (1)->Unit (benchmark::kMillisecond);
