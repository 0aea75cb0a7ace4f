// The benchmarks' entry point. JUCE's GUI is initialised here, on the thread that runs the
// benchmarks, which becomes its message thread for the editor benchmarks, and it is shut
// down before main returns: as a function-local static it would be destroyed after JUCE's
// own shutdown list and crash the process on its way out.

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
