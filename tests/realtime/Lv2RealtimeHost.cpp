// An LV2 host whose audio thread is watched by RealtimeSanitizer: it loads the release
// Kestrune.lv2 bundle with lilv and drives each of its plug-ins through what a session does
// on that thread, with every connect_port and run call in the real-time context. Ports,
// their ranges and the presets come from the bundle's own description.
//
//   kestrune-lv2-realtime BUNDLE_FOLDER
//
// Presets are read on the message thread and handed to the audio thread as port values, as
// jalv does; the audio thread applies them between blocks.

#include "Realtime.h"

#include <lilv/lilv.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace realtime;

namespace
{
/** URIDs for the plug-in, made on the message thread before anything runs. */
struct UridMap
{
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map{ this, [] (LV2_URID_Map_Handle h, const char* uri)
                      {
                          auto& ids = static_cast<UridMap*> (h)->ids;
                          return ids.emplace (uri, (LV2_URID) ids.size() + 1).first->second;
                      } };
    LV2_Feature mapFeature{ LV2_URID__map, &map };
};

/** A port as the bundle describes it. */
struct Port
{
    uint32_t index = 0;
    bool audio = false, input = false, control = false;
    float minimum = 0.0f, maximum = 1.0f, value = 0.0f;
    std::string symbol;
};

std::vector<Port> portsOf (LilvWorld* world, const LilvPlugin* plugin)
{
    LilvNode* audioClass = lilv_new_uri (world, LILV_URI_AUDIO_PORT);
    LilvNode* inputClass = lilv_new_uri (world, LILV_URI_INPUT_PORT);
    LilvNode* controlClass = lilv_new_uri (world, LILV_URI_CONTROL_PORT);
    const uint32_t count = lilv_plugin_get_num_ports (plugin);
    std::vector<float> minimum (count), maximum (count), defaults (count);
    lilv_plugin_get_port_ranges_float (plugin, minimum.data(), maximum.data(), defaults.data());
    std::vector<Port> ports;
    for (uint32_t i = 0; i < count; ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
        Port p;
        p.index = i;
        p.audio = lilv_port_is_a (plugin, port, audioClass);
        p.input = lilv_port_is_a (plugin, port, inputClass);
        p.control = lilv_port_is_a (plugin, port, controlClass);
        p.minimum = minimum[i];
        p.maximum = maximum[i];
        p.value = defaults[i];
        p.symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
        ports.push_back (p);
    }
    lilv_node_free (audioClass);
    lilv_node_free (inputClass);
    lilv_node_free (controlClass);
    return ports;
}

/** Port values handed from the message thread to the audio thread, newest value wins. */
struct PortQueue
{
    static constexpr size_t size = 64;
    std::array<std::atomic<float>, size> values{};
    std::array<std::atomic<bool>, size> pending{};
    std::atomic<int> sent{ 0 };

    void send (uint32_t index, float value)
    {
        values[index % size] = value;
        pending[index % size] = true;
        ++sent;
    }
};

/** One instance at one rate: buffers made and the plug-in activated outside the real-time
    context; then blocks on the audio thread. */
class Session
{
public:
    Session (const LilvPlugin* plugin, std::vector<Port> portsIn, double rate, UridMap& urids)
        : ports (std::move (portsIn))
        , audio (ports.size(), std::vector<float> (maxBlock))
        , controls (ports.size())
    {
        maxBlockValue = maxBlock;
        const LV2_URID intType = urids.map.map (&urids, "http://lv2plug.in/ns/ext/atom#Int");
        options[0] = { LV2_OPTIONS_INSTANCE, 0,       urids.map.map (&urids, LV2_BUF_SIZE__maxBlockLength),
                       sizeof (int32_t),     intType, &maxBlockValue };
        options[1] = { LV2_OPTIONS_INSTANCE, 0,       urids.map.map (&urids, LV2_BUF_SIZE__nominalBlockLength),
                       sizeof (int32_t),     intType, &maxBlockValue };
        options[2] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        const LV2_Feature* features[] = { &urids.mapFeature, &optionsFeature, &boundedFeature, nullptr };
        instance = lilv_plugin_instantiate (plugin, rate, features);
        if (instance == nullptr)
        {
            std::fprintf (stderr, "lv2: cannot instantiate at %.0f Hz\n", rate);
            std::exit (1);
        }
        for (const auto& p : ports)
            controls[p.index] = p.value;
        lilv_instance_activate (instance);
    }

    ~Session()
    {
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }

    /** One block: input made, queued port values applied, then every port connected and
        run() in the real-time context. */
    void run (int frames, Input kind, PortQueue* queue = nullptr)
    {
        for (const auto& p : ports)
            if (p.audio && p.input)
                fill (audio[p.index].data(), frames, kind, seed);
        if (queue != nullptr)
            for (const auto& p : ports)
                if (p.control && p.input && queue->pending[p.index % PortQueue::size].exchange (false))
                    controls[p.index] = queue->values[p.index % PortQueue::size];
        RealtimeScope realtime;
        for (const auto& p : ports)
            lilv_instance_connect_port (instance, p.index,
                                        p.audio ? (void*) audio[p.index].data() : (void*) &controls[p.index]);
        lilv_instance_run (instance, (uint32_t) frames);
    }

    /** Every control input moved between blocks: its extremes, the middle, a step. */
    void automate (int block)
    {
        for (const auto& p : ports)
            if (p.control && p.input)
            {
                static const float ramp[] = { 0.0f, 1.0f, 0.5f, 0.13f };
                controls[p.index] = p.minimum + (p.maximum - p.minimum) * ramp[(block + p.index) % 4];
            }
    }

    std::vector<Port> ports;

private:
    LilvInstance* instance = nullptr;
    std::vector<std::vector<float>> audio;
    std::vector<float> controls;
    int32_t maxBlockValue = 0;
    std::array<LV2_Options_Option, 3> options{};
    LV2_Feature optionsFeature{ LV2_OPTIONS__options, options.data() };
    LV2_Feature boundedFeature{ LV2_BUF_SIZE__boundedBlockLength, nullptr };
    uint32_t seed = 1;
};

/** Every block size and input, with the controls moved before each block. */
void everyBlock (Session& session)
{
    int block = 0;
    for (const auto kind : inputs)
        for (const int frames : blockSizes)
        {
            session.automate (block++);
            session.run (frames, kind);
        }
}

/** The plug-in's presets, read on the message thread and sent to the audio thread while it
    runs, over and over. */
void presetsWhileRunning (LilvWorld* world, const LilvPlugin* plugin, Session& session, UridMap& urids)
{
    std::vector<LilvState*> presets;
    LilvNode* presetClass = lilv_new_uri (world, "http://lv2plug.in/ns/ext/presets#Preset");
    LilvNodes* found = lilv_plugin_get_related (plugin, presetClass);
    LILV_FOREACH (nodes, i, found)
    {
        const LilvNode* preset = lilv_nodes_get (found, i);
        lilv_world_load_resource (world, preset);
        if (LilvState* state = lilv_state_new_from_world (world, &urids.map, preset))
            presets.push_back (state);
    }
    lilv_nodes_free (found);
    lilv_node_free (presetClass);

    PortQueue queue;
    std::pair<Session*, PortQueue*> target{ &session, &queue };
    std::atomic<bool> running{ true };
    std::thread audioThread (
        [&]
        {
            for (int block = 0; running; ++block)
                session.run (256, inputs[(size_t) block % inputs.size()], &queue);
        });
    for (int round = 0; round < 20; ++round)
        for (auto* state : presets)
            lilv_state_restore (
                state, nullptr,
                [] (const char* symbol, void* data, const void* value, uint32_t, uint32_t)
                {
                    auto* s = static_cast<std::pair<Session*, PortQueue*>*> (data);
                    for (const auto& p : s->first->ports)
                        if (p.symbol == symbol)
                            s->second->send (p.index, *static_cast<const float*> (value));
                },
                &target, 0, nullptr);
    running = false;
    audioThread.join();
    std::printf ("lv2: %zu presets sent to the audio thread while running (%d port values): done\n", presets.size(),
                 queue.sent.load());
    for (auto* state : presets)
        lilv_state_free (state);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: kestrune-lv2-realtime BUNDLE_FOLDER\n");
        return 2;
    }
    LilvWorld* world = lilv_world_new();
    std::string bundle = argv[1];
    if (bundle.back() != '/')
        bundle += '/';
    LilvNode* bundleUri = lilv_new_file_uri (world, nullptr, bundle.c_str());
    lilv_world_load_bundle (world, bundleUri);
    UridMap urids;
    int plugins = 0;
    const LilvPlugins* all = lilv_world_get_all_plugins (world);
    LILV_FOREACH (plugins, i, all)
    {
        const LilvPlugin* plugin = lilv_plugins_get (all, i);
        const std::string name = lilv_node_as_string (lilv_plugin_get_uri (plugin));
        const auto ports = portsOf (world, plugin);
        for (const double rate : sampleRates)
        {
            Session session (plugin, ports, rate, urids);
            everyBlock (session);
            std::printf ("lv2: %s at %.0f Hz: done\n", name.c_str(), rate);
        }
        Session session (plugin, ports, 48000.0, urids);
        presetsWhileRunning (world, plugin, session, urids);
        ++plugins;
    }
    lilv_node_free (bundleUri);
    lilv_world_free (world);
    if (plugins == 0)
    {
        std::fprintf (stderr, "lv2: no plug-in in %s\n", argv[1]);
        return 1;
    }
    return 0;
}
