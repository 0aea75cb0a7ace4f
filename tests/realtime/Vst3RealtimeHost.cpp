// A VST3 host whose audio thread is watched by RealtimeSanitizer: it loads the release
// Kestrune.vst3 (KESTRUNE_VST3) and drives it through what a session does on that thread,
// with every process and setProcessing call in the real-time context. Everything it knows
// of the plug-in (parameters, which one is the bypass, presets) it learns from the plug-in.
//
//   kestrune-vst3-realtime PRESET_FOLDER
//
// Exits 0 when every scenario ran; the sanitizer ends the run at its first report (or, with
// halt_on_error=false, lists each report and the caller reads them).

#include "Realtime.h"
#include "host/PresetFileReader.h"
#include "host/ViewHost.h"
#include "host/Vst3TestHost.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using namespace Steinberg;
using namespace realtime;

namespace
{
/** A parameter as the controller describes it. */
struct Parameter
{
    Vst::ParamID id = 0;
    int32 steps = 0;
    bool bypass = false;
};

std::vector<Parameter> parametersOf (Vst::IEditController& controller)
{
    std::vector<Parameter> parameters;
    for (int32 i = 0; i < controller.getParameterCount(); ++i)
    {
        Vst::ParameterInfo info{};
        if (controller.getParameterInfo (i, info) == kResultOk)
            parameters.push_back ({ info.id, info.stepCount, (info.flags & Vst::ParameterInfo::kIsBypass) != 0 });
    }
    return parameters;
}

/** Edits the editor sends while it is open (knobs dragged), handed to the audio thread the
    way a host does: the message thread writes the newest value, the audio thread sends it
    with the next block. */
struct EditQueue : public testhost::HostObject<Vst::IComponentHandler>
{
    static constexpr size_t size = 64;
    std::array<std::atomic<Vst::ParamID>, size> ids{};
    std::array<std::atomic<double>, size> values{};
    std::array<std::atomic<bool>, size> pending{};
    std::atomic<int> edits{ 0 };

    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent (int32) override { return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue value) override
    {
        const auto slot = id % size;
        ids[slot] = id;
        values[slot] = value;
        pending[slot] = true;
        ++edits;
        return kResultOk;
    }

    /** On the audio thread: the edits since the last block, as that block's changes. */
    void drainInto (testhost::ParameterChanges& changes)
    {
        for (size_t slot = 0; slot < size; ++slot)
            if (pending[slot].exchange (false))
                changes.add (ids[slot], values[slot]);
    }
};

/** The audio side of one instance: buffers made before the real-time context is entered. */
class AudioThread
{
public:
    AudioThread (testhost::Instance& instanceIn, int channelsIn)
        : instance (instanceIn)
        , channels (channelsIn)
        , in ((size_t) channels, std::vector<float> (maxBlock))
        , out ((size_t) channels, std::vector<float> (maxBlock))
    {
        for (int ch = 0; ch < channels; ++ch)
        {
            inPointers[(size_t) ch] = in[(size_t) ch].data();
            outPointers[(size_t) ch] = out[(size_t) ch].data();
        }
    }

    /** One block: the input made, then process() in the real-time context. */
    void process (int frames, Input kind, testhost::ParameterChanges* changes, bool silent = false)
    {
        for (int ch = 0; ch < channels; ++ch)
            fill (inPointers[(size_t) ch], frames, silent ? Input::silence : kind, seed);
        Vst::AudioBusBuffers inBus{}, outBus{};
        inBus.numChannels = outBus.numChannels = channels;
        inBus.channelBuffers32 = inPointers.data();
        outBus.channelBuffers32 = outPointers.data();
        inBus.silenceFlags = silent ? (uint64) ((1u << channels) - 1) : 0;
        Vst::ProcessData data{};
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = frames;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;
        data.inputParameterChanges = changes;
        RealtimeScope realtime;
        instance.processor->process (data);
    }

    /** setProcessing, which some hosts call on the audio thread. */
    void setProcessing (bool on)
    {
        RealtimeScope realtime;
        instance.processor->setProcessing (on);
    }

private:
    testhost::Instance& instance;
    int channels;
    std::vector<std::vector<float>> in, out;
    std::array<float*, 2> inPointers{}, outPointers{};
    uint32_t seed = 1;
};

/** Several points of every parameter inside one block (the tone switched, the bypass on and
    off, the extremes 0 and 1 included), at offsets that fit the block. */
void automate (testhost::ParameterChanges& changes, const std::vector<Parameter>& parameters, int frames, int block)
{
    changes.clear();
    static const double ramp[] = { 0.0, 1.0, 0.37, 0.81 };
    for (const auto& p : parameters)
        for (int point = 0; point < 4; ++point)
        {
            double value = ramp[(point + block) % 4];
            if (p.steps > 0)
                value = (double) ((point + block) % (p.steps + 1)) / p.steps;
            changes.add (p.id, value, frames > 0 ? (frames - 1) * point / 3 : 0);
        }
}

/** The whole session on the audio thread, once: every block size and input, automation in
    every block, a silent stretch, setProcessing off and on. */
void session (AudioThread& audio, const std::vector<Parameter>& parameters)
{
    testhost::ParameterChanges changes;
    int block = 0;
    for (const auto kind : inputs)
        for (const int frames : blockSizes)
        {
            automate (changes, parameters, frames, block++);
            audio.process (frames, kind, &changes);
        }
    for (int i = 0; i < 8; ++i)
        audio.process (256, Input::silence, nullptr, true);
    audio.setProcessing (false);
    audio.setProcessing (true);
    audio.process (128, Input::noise, nullptr);
}

/** Prepared outside the real-time context at each rate, mono and stereo, then a session. */
void everyRateAndLayout (const std::vector<Parameter>& parameters)
{
    for (const int channels : { 2, 1 })
        for (const double rate : sampleRates)
        {
            testhost::Instance instance;
            instance.start (rate, maxBlock, channels);
            AudioThread audio (instance, channels);
            session (audio, parameters);
            instance.stop();
            std::printf ("vst3: %s at %.0f Hz: done\n", channels == 1 ? "mono" : "stereo", rate);
        }
}

std::vector<uint8_t> readFile (const std::filesystem::path& path)
{
    std::ifstream file (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>() };
}

/** The audio thread runs sessions while `work` runs on this (the message) thread. */
template <typename Work>
void whileProcessing (testhost::Instance& instance, const std::vector<Parameter>& parameters, EditQueue* edits,
                      Work&& work)
{
    std::atomic<bool> running{ true };
    std::thread audioThread (
        [&]
        {
            AudioThread audio (instance, 2);
            testhost::ParameterChanges changes;
            int block = 0;
            while (running)
            {
                changes.clear();
                if (edits != nullptr)
                    edits->drainInto (changes);
                else if (block % 4 == 0)
                    automate (changes, parameters, 256, block);
                audio.process (256, inputs[(size_t) block % inputs.size()], &changes);
                ++block;
            }
        });
    work();
    running = false;
    audioThread.join();
}

/** Presets and saved states loaded on the message thread while the audio thread processes. */
void statesWhileProcessing (const std::vector<Parameter>& parameters, const std::filesystem::path& presetFolder)
{
    std::vector<std::vector<uint8_t>> states;
    for (const auto& entry : std::filesystem::recursive_directory_iterator (presetFolder))
        if (entry.path().extension() == ".vstpreset")
            if (const auto preset = testhost::readPresetFile (readFile (entry.path())))
                if (const auto chunk = preset->chunks.find ("Comp"); chunk != preset->chunks.end())
                    states.push_back (chunk->second);
    std::printf ("vst3: %zu presets found in %s\n", states.size(), presetFolder.c_str());
    if (states.empty())
        std::exit (2);

    testhost::Instance instance;
    states.push_back (instance.getState());
    instance.start (48000.0, maxBlock, 2);
    whileProcessing (instance, parameters, nullptr,
                     [&]
                     {
                         for (int round = 0; round < 20; ++round)
                             for (const auto& state : states)
                                 instance.setState (state);
                     });
    instance.stop();
    std::printf ("vst3: states and presets loaded while processing: done\n");
}

/** A window of the host's on the X display, the editor's parent. */
struct HostWindow : testhost::HostFrame
{
    tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* size) override { return view->onSize (size); }
};

/** The editor open, its knobs dragged with the pointer across its whole face (xdotool,
    as a user would), while the audio thread processes the edits it sends. */
void editorWhileProcessing (Display* display, const std::vector<Parameter>& parameters)
{
    const Window parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 800, 400, 0, 0, 0);
    XMapWindow (display, parent);
    XSync (display, False);

    HostWindow frame;
    EditQueue edits;
    testhost::OpenView view (frame, reinterpret_cast<void*> (parent), kPlatformTypeX11EmbedWindowID);
    view.instance.controller->setComponentHandler (&edits);
    if (view.view == nullptr || ! view.attach())
    {
        std::fprintf (stderr, "vst3: the editor did not open\n");
        std::exit (1);
    }
    view.instance.start (48000.0, maxBlock, 2);
    whileProcessing (view.instance, parameters, &edits,
                     [&]
                     {
                         std::this_thread::sleep_for (std::chrono::milliseconds (500));
                         // A grid of vertical drags over the 800 x 400 face (the window sits at
                         // the screen's corner: no window manager).
                         const char* drags = "for x in 100 230 360 490 620 740; do for y in 120 280; do "
                                             "xdotool mousemove $x $y mousedown 1 mousemove_relative -- 0 -60 "
                                             "mousemove_relative -- 0 90 mouseup 1; done; done";
                         if (std::system (drags) != 0)
                             std::fprintf (stderr, "vst3: xdotool failed\n");
                         std::this_thread::sleep_for (std::chrono::milliseconds (500));
                     });
    view.instance.stop();
    view.close();
    std::printf ("vst3: editor open, %d edits from dragged knobs processed: done\n", edits.edits.load());
    XDestroyWindow (display, parent);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: kestrune-vst3-realtime PRESET_FOLDER\n");
        return 2;
    }
    // The host's own display connection, opened before the plug-in's and kept to the end.
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::fprintf (stderr, "vst3: no X display for the editor\n");
        return 2;
    }
    // As a desktop host: an X error of the plug-in's (a window read while it changes) is
    // not fatal, and the window manager's atoms JUCE looks up exist (Xvfb runs none).
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_STATE",
                              "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WORKAREA",
                              "_NET_FRAME_EXTENTS", "_MOTIF_WM_HINTS", "_NET_WM_WINDOW_TYPE_NORMAL" })
        XInternAtom (display, name, False);
    const auto parameters = []
    {
        testhost::Instance probe;
        return parametersOf (*probe.controller);
    }();
    std::printf ("vst3: %zu parameters, bypass among them: %s\n", parameters.size(),
                 std::any_of (parameters.begin(), parameters.end(), [] (const auto& p) { return p.bypass; }) ? "yes"
                                                                                                             : "no");
    everyRateAndLayout (parameters);
    statesWhileProcessing (parameters, argv[1]);
    editorWhileProcessing (display, parameters);
    XCloseDisplay (display);
    return 0;
}
