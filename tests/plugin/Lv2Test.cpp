// Kestrune.lv2 in real LV2 hosts: the bundle copied as an install puts it, listed and
// described by lilv's command-line tools, rendered by lv2apply, its state saved and
// restored through lilv's state API, its run() free of allocations, and its UI embedded in
// a host window under Xvfb.

#include "AllocationCounter.h"
#include "XvfbEnvironment.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <plugin/Presets.h>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Hosts find a plug-in by its exact URI, so both strings must match the bundle's description. The
// stereo URI is also the beginning of the mono one, which matters wherever output is searched for
// it.
const char* const stereoUri = "https://tarnwell.example.com/plugins/kestrune";
const char* const monoUri = "https://tarnwell.example.com/plugins/kestrune-mono";

// What a host should read for one control port, in real units and not normalised. The position in
// the table below is also the port index, and the tests rely on that throughout.
struct ExpectedPort
{
    const char* symbol;
    const char* name;
    float minimum, maximum, defaultValue;
};

// The eight parameters as hosts must see them, in port order.
const ExpectedPort expectedPorts[] = {
    { "noise", "Noise", -36.0f, 0.0f, -6.0f }, { "tone", "Tone", 0.0f, 2.0f, 0.0f },
    { "mix", "Mix", 0.0f, 100.0f, 50.0f },     { "freq", "Freq", 20.0f, 20000.0f, 800.0f },
    { "width", "Width", 0.1f, 4.0f, 1.0f },    { "peak", "Peak", 0.0f, 24.0f, 0.0f },
    { "input", "Input", -24.0f, 24.0f, 0.0f }, { "output", "Output", -24.0f, 24.0f, 0.0f },
};

namespace fs = std::filesystem;

// The result of a command; exitCode is -1 if it could not be started or did not exit by itself.
struct Run
{
    int exitCode;
    std::string output;
};

// Runs a shell command line, its output and errors captured together.
Run runTool (const std::string& command)
{
    // Starts as a failure, so the early return below needs no code of its own.
    Run run{ -1, {} };
    FILE* pipe = popen ((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return run;
    char chunk[4096];
    // Reads until the tool closes its end. The output has to be drained before pclose, which waits
    // for a tool that could itself be waiting on a full pipe.
    for (size_t n; (n = fread (chunk, 1, sizeof (chunk), pipe)) > 0;)
        run.output.append (chunk, n);
    const int status = pclose (pipe);
    // pclose returns a wait status, not an exit code. A tool ended by a signal has no exit code
    // and is reported as -1.
    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    return run;
}

// Splits at line feeds. A final line feed adds no empty line at the end, but empty lines in
// between are kept.
std::vector<std::string> linesOf (const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in (text);
    for (std::string line; std::getline (in, line);)
        lines.push_back (line);
    return lines;
}

// Text made up only of blanks gives an empty string. Past that test there is at least one other
// character, so find_last_not_of is sure to find it.
std::string trim (const std::string& text)
{
    const auto first = text.find_first_not_of (" \t\r");
    return first == std::string::npos ? std::string()
                                      : text.substr (first, text.find_last_not_of (" \t\r") - first + 1);
}

// Interleaved 32-bit float WAV files, as lv2apply reads and writes them.
struct Wav
{
    int channels = 0;
    int rate = 0;
    std::vector<float> samples; // interleaved

    // A default Wav has no channels, and the check keeps that case from dividing by zero. Six
    // stereo samples make 3 frames.
    size_t frames() const { return channels == 0 ? 0 : samples.size() / (size_t) channels; }
    // Does no range check. In stereo, channel 1 of frame 2 is sample 2 * 2 + 1 = 5.
    float at (int channel, size_t frame) const { return samples[frame * (size_t) channels + (size_t) channel]; }
};

// Writes a 44-byte header and then the samples. Numbers go out as they lie in memory, which gives
// WAV's byte order on a little-endian machine.
void writeWav (const fs::path& path, const Wav& wav)
{
    std::ofstream out (path, std::ios::binary);
    const auto u32 = [&] (uint32_t v) { out.write (reinterpret_cast<const char*> (&v), 4); };
    const auto u16 = [&] (uint16_t v) { out.write (reinterpret_cast<const char*> (&v), 2); };
    const auto dataBytes = (uint32_t) (wav.samples.size() * sizeof (float));
    out.write ("RIFF", 4);
    // RIFF counts what follows its own first 8 bytes: the remaining 36 header bytes plus the data.
    u32 (36 + dataBytes);
    out.write ("WAVEfmt ", 8);
    u32 (16);
    u16 (3); // IEEE float
    u16 ((uint16_t) wav.channels);
    u32 ((uint32_t) wav.rate);
    // Bytes per second, then bytes per frame: 384000 and 8 for stereo at 48 kHz.
    u32 ((uint32_t) (wav.rate * wav.channels * 4));
    u16 ((uint16_t) (wav.channels * 4));
    u16 (32);
    out.write ("data", 4);
    u32 (dataBytes);
    out.write (reinterpret_cast<const char*> (wav.samples.data()), dataBytes);
}

// Reads 32-bit float or 16-bit PCM WAV; an empty Wav if the file is neither.
Wav readWav (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    // Takes in the whole file at once. A file that cannot be opened gives an empty string, which
    // the size check below turns into an empty Wav.
    const std::string bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    Wav wav;
    if (bytes.size() < 12 || bytes.compare (0, 4, "RIFF") != 0 || bytes.compare (8, 4, "WAVE") != 0)
        return wav;
    const auto u32 = [&] (size_t at)
    {
        // Copied byte by byte with memcpy, since a chunk may begin at an address that is not
        // aligned for the integer type.
        uint32_t v;
        std::memcpy (&v, bytes.data() + at, 4);
        return v;
    };
    const auto u16 = [&] (size_t at)
    {
        uint16_t v;
        std::memcpy (&v, bytes.data() + at, 2);
        return v;
    };
    int format = 0, bits = 0;
    // Walks the chunks that follow the 12-byte RIFF header. Each has a 4-byte name and a 4-byte
    // size ahead of its contents, and chunks with other names are stepped over.
    for (size_t at = 12; at + 8 <= bytes.size();)
    {
        const auto size = (size_t) u32 (at + 4);
        const auto id = bytes.substr (at, 4);
        if (id == "fmt ")
        {
            // The contents begin 8 bytes after the start of the chunk, so these offsets are the
            // format chunk's own fields plus 8.
            format = u16 (at + 8);
            wav.channels = u16 (at + 10);
            wav.rate = (int) u32 (at + 12);
            bits = u16 (at + 22);
            // The extensible format keeps the real sample format in the first two bytes of its
            // subformat field, 24 bytes into the contents. Without this step such a file would
            // match neither branch below.
            if (format == 0xfffe)
                format = u16 (at + 32);
        }
        else if (id == "data" && wav.channels > 0)
        {
            // Limited to the bytes the file really has, in case the size field claims more.
            const size_t length = std::min (size, bytes.size() - at - 8);
            if (format == 3 && bits == 32)
            {
                // The division drops an incomplete last sample.
                wav.samples.resize (length / 4);
                std::memcpy (wav.samples.data(), bytes.data() + at + 8, wav.samples.size() * 4);
            }
            else if (format == 1 && bits == 16)
            {
                // Dividing by 32768 maps the 16-bit range to -1.0 up to just under 1.0; -16384
                // becomes -0.5.
                for (size_t i = 0; i + 2 <= length; i += 2)
                    wav.samples.push_back ((float) (int16_t) u16 (at + 8 + i) / 32768.0f);
            }
        }
        // A chunk of odd size is followed by a padding byte that its size does not count. A size
        // of 5 moves on by 8 + 5 + 1 = 14 bytes.
        at += 8 + size + (size & 1);
    }
    return wav;
}

// Power of channel 0 at `hz`, averaged over Hann-windowed frames (Goertzel).
double powerAt (const Wav& wav, size_t start, double hz)
{
    // At 48 kHz a frame lasts about 85 ms. Successive frames overlap by half, so audio that the
    // window fades out at one frame's edge counts near the middle of another.
    constexpr size_t frame = 4096;
    // The frequency enters only through this factor, so hz need not be a whole multiple of the
    // frame rate.
    const double coefficient = 2.0 * std::cos (2.0 * M_PI * hz / wav.rate);
    double total = 0.0;
    int frames = 0;
    // Only frames that fit completely are used. If none does, the function returns 0.
    for (size_t at = start; at + frame <= wav.frames(); at += frame / 2, ++frames)
    {
        double s1 = 0.0, s2 = 0.0;
        for (size_t n = 0; n < frame; ++n)
        {
            const double window = 0.5 - 0.5 * std::cos (2.0 * M_PI * (double) n / frame);
            // The recurrence acts as a resonator at hz; two past values are all it needs to keep.
            const double s0 = wav.at (0, at + n) * window + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        // The squared magnitude follows from the last two values, with no need for the phase. It
        // is not scaled by the frame length, so results are good for comparing frequencies with
        // each other, not as absolute levels.
        total += s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    }
    return frames > 0 ? total / frames : 0.0;
}

// A URID map and unmap, as a host provides them.
struct UridMap
{
    // ids finds the number for a URI, and uris finds the URI for a number, at index number - 1.
    // Both grow together in map().
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;

    // Numbers begin at 1 because LV2 reserves 0 for no URID. emplace leaves an existing entry
    // alone, so the first URI gets 1, the next new one 2, and a repeated one its old number.
    LV2_URID map (const char* uri)
    {
        const auto [it, added] = ids.emplace (uri, (LV2_URID) (uris.size() + 1));
        if (added)
            uris.emplace_back (uri);
        return it->second;
    }

    // LV2 takes plain C function pointers, so the lambda captures nothing and gets the object
    // through the handle. That handle is the address of this very object, so a UridMap must not be
    // copied or moved while in use.
    LV2_URID_Map mapFeature{ this, [] (LV2_URID_Map_Handle h, const char* uri)
                             { return static_cast<UridMap*> (h)->map (uri); } };
    LV2_URID_Unmap unmapFeature{ this,
                                 [] (LV2_URID_Unmap_Handle h, LV2_URID id) -> const char*
                                 {
                                     auto& self = *static_cast<UridMap*> (h);
                                     // 0 and numbers not handed out yet give null instead of an
                                     // index outside the vector.
                                     return id >= 1 && id <= self.uris.size() ? self.uris[id - 1].c_str() : nullptr;
                                 } };
    LV2_Feature mapEntry{ LV2_URID__map, &mapFeature };
    LV2_Feature unmapEntry{ LV2_URID__unmap, &unmapFeature };
    // The feature list has no count; the null entry marks its end.
    const LV2_Feature* features[3]{ &mapEntry, &unmapEntry, nullptr };
};

// The bundle installed into a folder of its own, which LV2_PATH names for every host here.
struct Lv2Fixture : ::testing::Test
{
    // Order matters here: the bundle is copied and LV2_PATH set before lilv loads its world, since
    // loading is when lilv looks for bundles.
    static void SetUpTestSuite()
    {
        // The process ID keeps test programs that run at the same time out of each other's
        // folders. Anything left under the same name is removed first.
        folder = fs::temp_directory_path() / ("kestrune-lv2-test-" + std::to_string (getpid()));
        fs::remove_all (folder);
        if (atomKeeper != nullptr)
            XCloseDisplay (atomKeeper);
        fs::create_directories (folder / "lv2");
        fs::copy (KESTRUNE_LV2_BUNDLE, folder / "lv2" / "Kestrune.lv2", fs::copy_options::recursive);
        // Set in this process's environment, so lilv here and the command-line tools started by
        // runTool find the same copy.
        setenv ("LV2_PATH", (folder / "lv2").c_str(), 1);

        // Xvfb runs no window manager, and a desktop's window manager is what creates the
        // window-management atoms JUCE's X code expects to find when it embeds a window.
        // The connection stays open: Xvfb forgets its atoms when its last client leaves.
        atomKeeper = XOpenDisplay (nullptr);
        // With no display the atoms are simply not made, and tests that need no window can still
        // run. Passing False to XInternAtom creates an atom that does not exist yet.
        if (atomKeeper != nullptr)
            for (const char* name :
                 { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
                   "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
                XInternAtom (atomKeeper, name, False);

        world = lilv_world_new();
        lilv_world_load_all (world);
    }

    // Plugin pointers handed out by plugin() belong to the world, so none may be used after this.
    static void TearDownTestSuite()
    {
        lilv_world_free (world);
        fs::remove_all (folder);
        if (atomKeeper != nullptr)
            XCloseDisplay (atomKeeper);
    }

    // The returned pointer is borrowed from the world and must not be freed. It is null if the URI
    // is not installed. The node serves only the lookup and is released here.
    static const LilvPlugin* plugin (const char* uri)
    {
        LilvNode* node = lilv_new_uri (world, uri);
        const auto* found = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node);
        lilv_node_free (node);
        return found;
    }

    // Static because the whole suite shares one installed bundle and one loaded world, instead of
    // copying and loading them for each test.
    static inline fs::path folder;
    static inline Display* atomKeeper = nullptr;
    static inline LilvWorld* world = nullptr;
};

// An instance with its ports connected to buffers the test owns.
struct Instance
{
    // Instantiates, connects all ports and then activates, so that run() can be called at once.
    // Without a feature list of its own the plug-in gets the URID map and unmap from urids.
    Instance (const LilvPlugin* pluginIn, UridMap& urids, int channelsIn, const LV2_Feature* const* features = nullptr)
        : plugin (pluginIn)
        , channels (channelsIn)
        , floatType (urids.map (LV2_ATOM__Float))
    {
        instance = lilv_plugin_instantiate (plugin, 48000.0, features != nullptr ? features : urids.features);
        // Nothing is connected or activated after a failure. Tests must check that instance is not
        // null before calling run().
        if (instance == nullptr)
            return;
        for (uint32_t i = 0; i < 8; ++i)
        {
            // The plug-in is given the address of each value, so a test moves a parameter just by
            // writing to controls[i]; the next run() reads it.
            controls[i] = expectedPorts[i].defaultValue;
            lilv_instance_connect_port (instance, i, &controls[i]);
        }
        // Inputs come first, then outputs. In stereo, buffers 0 and 1 are the inputs on ports 8
        // and 9, and 2 and 3 the outputs on 10 and 11. The plug-in holds their addresses, so they
        // must not be resized afterwards.
        audio.assign ((size_t) (2 * channels), std::vector<float> (blockSize, 0.0f));
        for (uint32_t p = 0; p < audio.size(); ++p)
            lilv_instance_connect_port (instance, 8 + p, audio[p].data());
        lilv_instance_activate (instance);
    }

    // LV2 wants an active instance deactivated before it is freed. The check covers an instance
    // that was never made.
    ~Instance()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    // The buffers hold blockSize frames, so a larger count must not be passed.
    void run (uint32_t frames = blockSize) { lilv_instance_run (instance, frames); }

    // lilv asks the callback for each control port's value by symbol and collects the plug-in's
    // own state besides. The caller owns the result and frees it with lilv_state_free.
    LilvState* save (UridMap& urids)
    {
        return lilv_state_new_from_instance (
            plugin, instance, &urids.mapFeature, nullptr, nullptr, nullptr, nullptr,
            [] (const char* symbol, void* self, uint32_t* size, uint32_t* type) -> const void*
            {
                // The callback cannot capture anything, so the instance comes in through the
                // user-data pointer.
                auto& me = *static_cast<Instance*> (self);
                for (uint32_t i = 0; i < 8; ++i)
                    if (std::strcmp (symbol, expectedPorts[i].symbol) == 0)
                    {
                        *size = sizeof (float);
                        *type = me.floatType;
                        return &me.controls[i];
                    }
                // A symbol that is not in the table has no value to report.
                return nullptr;
            },
            this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
    }

    // Restores the plug-in's state; applyPorts says whether the host also sets the ports.
    void restore (const LilvState* state, bool applyPorts)
    {
        // Set before the call because the callback below reads it during lilv_state_restore.
        restoringPorts = applyPorts;
        lilv_state_restore (
            state, instance,
            [] (const char* symbol, void* self, const void* value, uint32_t size, uint32_t)
            {
                // Writes only to the host's own values; the plug-in sees them at the next run().
                // With applyPorts false they stay as they were, and only the plug-in's internal
                // state is restored.
                auto& me = *static_cast<Instance*> (self);
                for (uint32_t i = 0; i < 8; ++i)
                    if (me.restoringPorts && size == sizeof (float) &&
                        std::strcmp (symbol, expectedPorts[i].symbol) == 0)
                        std::memcpy (&me.controls[i], value, sizeof (float));
            },
            this, 0, nullptr);
    }

    static constexpr uint32_t blockSize = 512;
    const LilvPlugin* plugin;
    int channels;
    LV2_URID floatType;
    LilvInstance* instance = nullptr;
    // In the order of expectedPorts and of the plug-in's port numbers.
    float controls[8]{};
    std::vector<std::vector<float>> audio;
    // Read by the callback in restore(), which receives nothing but the instance.
    bool restoringPorts = true;
};

// The eight parameter values the plug-in holds, read from the state it saves through its
// state interface (the processor's blob: an 8-byte header, then XML with one PARAM each).
std::map<std::string, float> parametersOf (LilvInstance* instance, UridMap& urids)
{
    // Asks the plug-in directly instead of going through lilv, so the result shows what the
    // plug-in itself holds, whatever the control ports say.
    const auto* state =
        static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
    std::string blob;
    // A plug-in without the interface gives an empty map, which the callers' size checks report.
    if (state == nullptr)
        return {};
    state->save (
        lilv_instance_get_handle (instance),
        [] (LV2_State_Handle handle, uint32_t, const void* value, size_t size, uint32_t, uint32_t)
        {
            // The bytes are copied during the call, because the plug-in need not keep them
            // afterwards. assign replaces earlier contents, so the last value stored is the one
            // that is kept.
            static_cast<std::string*> (handle)->assign (static_cast<const char*> (value), size);
            return (LV2_State_Status) LV2_STATE_SUCCESS;
        },
        &blob, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, urids.features);

    std::map<std::string, float> values;
    // Searches the whole blob, so the binary header need not be cut off first. An entry with the
    // id mix and the value 75.0 becomes values["mix"] = 75.
    const std::regex param (R"re(<PARAM id="([a-z]+)" value="([-0-9.e]+)")re");
    for (std::sregex_iterator it (blob.begin(), blob.end(), param), end; it != end; ++it)
        values[(*it)[1]] = std::stof ((*it)[2]);
    return values;
}

//==============================================================================
TEST_F (Lv2Fixture, Lv2lsListsBothPlugins)
{
    const auto listed = runTool ("lv2ls");
    ASSERT_EQ (listed.exitCode, 0) << listed.output;
    // Whole lines are compared. A plain text search for the stereo URI would also succeed on the
    // mono line alone.
    const auto lines = linesOf (listed.output);
    for (const auto* uri : { stereoUri, monoUri })
        EXPECT_NE (std::find (lines.begin(), lines.end(), uri), lines.end()) << listed.output;
}

// The bundle's description checked by lv2_validate against the LV2 specification's own
// schemas, as installed with Debian's LV2 package.
TEST_F (Lv2Fixture, DescriptionValidatesAgainstTheLv2Schemas)
{
    const auto bundle = folder / "lv2" / "Kestrune.lv2";
    const auto result = runTool ("lv2_validate " + (bundle / "manifest.ttl").string() + " " +
                                 (bundle / "Kestrune.ttl").string() + " " + (bundle / "presets.ttl").string());
    EXPECT_EQ (result.exitCode, 0) << result.output;
    EXPECT_NE (result.output.find ("Found 0 errors"), std::string::npos) << result.output;
}

// lv2info's port blocks: the eight controls with names, ranges and defaults, then audio
// ports for the variant's channel count.
TEST_F (Lv2Fixture, Lv2infoShowsControlAndAudioPorts)
{
    for (const auto& [uri, channels] : { std::pair{ stereoUri, 2 }, std::pair{ monoUri, 1 } })
    {
        SCOPED_TRACE (uri);
        const auto info = runTool (std::string ("lv2info ") + uri);
        ASSERT_EQ (info.exitCode, 0) << info.output;

        // One map of keys and values for each port, in the order lv2info prints them. Lines before
        // the first port block are ignored.
        std::vector<std::map<std::string, std::string>> ports;
        for (const auto& raw : linesOf (info.output))
        {
            const auto line = trim (raw);
            if (line.rfind ("Port ", 0) == 0)
                ports.emplace_back();
            else if (! ports.empty() && line.find (':') != std::string::npos && line.rfind ("http", 0) != 0)
            {
                const auto colon = line.find (':');
                // Splits at the first colon, so a URI in the value keeps its own: "Minimum: 20.0"
                // becomes Minimum and 20.0. The branch above leaves out lines that begin with a
                // URI, which carry on a port's list of types and are added to Type below.
                ports.back()[trim (line.substr (0, colon))] += trim (line.substr (colon + 1));
            }
            else if (! ports.empty() && line.rfind ("http", 0) == 0)
                ports.back()["Type"] += " " + line;
        }

        // 12 ports for stereo and 10 for mono. Asserted, because the loops below index the list.
        ASSERT_EQ (ports.size(), (size_t) (8 + 2 * channels)) << info.output;
        for (size_t i = 0; i < 8; ++i)
        {
            SCOPED_TRACE (expectedPorts[i].symbol);
            auto& port = ports[i];
            EXPECT_NE (port["Type"].find ("lv2core#ControlPort"), std::string::npos) << port["Type"];
            EXPECT_NE (port["Type"].find ("lv2core#InputPort"), std::string::npos) << port["Type"];
            EXPECT_EQ (port["Symbol"], expectedPorts[i].symbol);
            EXPECT_EQ (port["Name"], expectedPorts[i].name);
            EXPECT_NEAR (std::stof (port["Minimum"]), expectedPorts[i].minimum, 1e-4f);
            EXPECT_NEAR (std::stof (port["Maximum"]), expectedPorts[i].maximum, 1e-4f);
            EXPECT_NEAR (std::stof (port["Default"]), expectedPorts[i].defaultValue, 1e-4f);
        }
        for (size_t i = 8; i < ports.size(); ++i)
        {
            // The audio inputs come before the outputs: 8 and 9, then 10 and 11 in stereo; 8, then
            // 9 in mono.
            const bool input = i < (size_t) (8 + channels);
            EXPECT_NE (ports[i]["Type"].find ("lv2core#AudioPort"), std::string::npos);
            EXPECT_NE (ports[i]["Type"].find (input ? "lv2core#InputPort" : "lv2core#OutputPort"), std::string::npos);
        }
    }
}

// lv2apply renders a file through the installed plug-in with control values from its
// command line: fully wet at 2 kHz (Q 4) peaks near 2 kHz; fully dry with no peak is the input.
TEST_F (Lv2Fixture, Lv2applyRendersWithControlValues)
{
#if KESTRUNE_SANITIZED
    GTEST_SKIP() << "Debian's lv2apply has no sanitizer runtime to load this build's module into";
#endif
    Wav input;
    input.channels = 2;
    input.rate = 48000;
    // Two channels of two seconds, 192000 samples in all.
    input.samples.resize (2 * 2 * 48000);
    // Noise has energy at all frequencies, so a peak in the wet output comes from the filter and
    // not from the input. The fixed seed makes each run use the same file.
    std::mt19937 random (7);
    std::uniform_real_distribution<float> uniform (-0.25f, 0.25f);
    for (auto& sample : input.samples)
        sample = uniform (random);
    writeWav (folder / "in.wav", input);

    const std::pair<const char*, const char*> cases[] = { { "wet", "-c mix 100 -c freq 2000 -c width 4" },
                                                          { "dry", "-c mix 0 -c peak 0" } };
    for (const auto& [label, controls] : cases)
    {
        SCOPED_TRACE (label);
        const auto out = folder / (std::string (label) + ".wav");
        const auto result = runTool ("lv2apply -i " + (folder / "in.wav").string() + " -o " + out.string() + " " +
                                     controls + " " + stereoUri);
        ASSERT_EQ (result.exitCode, 0) << result.output;

        const auto output = readWav (out);
        ASSERT_EQ (output.channels, 2);
        // The dry case compares the two sample arrays by index, so they must be equally long
        // before it starts.
        ASSERT_EQ (output.frames(), input.frames());
        ASSERT_TRUE (
            std::all_of (output.samples.begin(), output.samples.end(), [] (float x) { return std::isfinite (x); }));

        // The first quarter of a second, 12000 frames, is left out while the plug-in settles.
        const size_t settled = (size_t) input.rate / 4;
        if (std::string (label) == "wet")
        {
            // The strongest region (power smoothed over +-100 Hz) between 100 Hz and 15 kHz.
            std::vector<double> power;
            // One value every 25 Hz, so index k stands for 100 + 25 * k Hz, and 2000 Hz is index
            // 76.
            for (double hz = 100.0; hz <= 15000.0; hz += 25.0)
                power.push_back (powerAt (output, settled, hz));
            double best = -1.0, bestHz = 0.0;
            // Single values for noise jump about, so nine neighbours, four on each side, are added
            // up before comparing. The loop stays four away from both ends to keep the sum inside
            // the vector.
            for (size_t k = 4; k + 4 < power.size(); ++k)
            {
                double sum = 0.0;
                for (size_t j = k - 4; j <= k + 4; ++j)
                    sum += power[j];
                if (sum > best)
                {
                    best = sum;
                    bestHz = 100.0 + 25.0 * (double) k;
                }
            }
            EXPECT_NEAR (bestHz, 2000.0, 200.0);
        }
        else
        {
            float worst = 0.0f;
            // The samples are interleaved, so 12000 stereo frames to skip are 24000 samples.
            for (size_t i = settled * 2; i < input.samples.size(); ++i)
                worst = std::max (worst, std::abs (output.samples[i] - input.samples[i]));
            EXPECT_LT (worst, 1e-5f);
        }
    }
}

// State through lilv: the parameters set on the control ports come back in a new instance
// from a state file, and stand there when the host leaves its ports where they were.
TEST_F (Lv2Fixture, StateSavedAndRestoredThroughLilv)
{
    UridMap urids;
    // In port order, within each port's range and all different from the defaults, so a restore
    // that did nothing would be noticed.
    const float chosen[8] = { -12.5f, 2.0f, 75.0f, 3150.0f, 2.5f, 9.0f, -3.0f, 4.5f };

    LilvState* saved = nullptr;
    {
        Instance first (plugin (stereoUri), urids, 2);
        ASSERT_NE (first.instance, nullptr);
        std::copy (std::begin (chosen), std::end (chosen), first.controls);
        // The plug-in takes its port values in during run(); without this the state would still
        // hold what it had before.
        first.run();
        const auto values = parametersOf (first.instance, urids);
        ASSERT_EQ (values.size(), 8u);
        for (size_t i = 0; i < 8; ++i)
            EXPECT_NEAR (values.at (expectedPorts[i].symbol), chosen[i], 1e-3f) << expectedPorts[i].symbol;
        // Saved while the instance still exists. The state object then outlives it.
        saved = first.save (urids);
    }
    ASSERT_NE (saved, nullptr);

    const auto dir = folder / "state";
    ASSERT_EQ (
        lilv_state_save (world, &urids.mapFeature, &urids.unmapFeature, saved, nullptr, dir.c_str(), "state.ttl"), 0);
    lilv_state_free (saved);

    // Read back from the file, with the state in memory already freed, so the values have to
    // survive being written as text.
    LilvState* loaded = lilv_state_new_from_file (world, &urids.mapFeature, nullptr, (dir / "state.ttl").c_str());
    ASSERT_NE (loaded, nullptr);

    // The second round is the harder one: the ports still hold the defaults when the block after
    // the restore runs, and the plug-in must not take those unchanged values as new settings.
    for (const bool hostSetsPorts : { true, false })
    {
        SCOPED_TRACE (hostSetsPorts ? "host sets the ports" : "host leaves the ports");
        Instance second (plugin (stereoUri), urids, 2);
        ASSERT_NE (second.instance, nullptr);
        // Lets the plug-in see the default port values once before the restore, as in a host that
        // is already running.
        second.run();
        second.restore (loaded, hostSetsPorts);
        second.run();

        const auto restored = parametersOf (second.instance, urids);
        ASSERT_EQ (restored.size(), 8u);
        for (size_t i = 0; i < 8; ++i)
            EXPECT_NEAR (restored.at (expectedPorts[i].symbol), chosen[i], 1e-3f) << expectedPorts[i].symbol;
    }
    lilv_state_free (loaded);
}

// The factory presets as LV2 hosts find them: listed for both plug-ins from the bundle's
// manifest, each one applied through lilv's state API setting the eight control ports (and
// the plug-in's own state) to the preset table's values.
TEST_F (Lv2Fixture, FactoryPresetsAreListedForBothPluginsAndApplyTheirValues)
{
    UridMap urids;
    LilvNode* presetClass = lilv_new_uri (world, LV2_PRESETS__Preset);
    LilvNode* labelPredicate = lilv_new_uri (world, LILV_NS_RDFS "label");

    for (const auto& [uri, channels] : { std::pair{ stereoUri, 2 }, std::pair{ monoUri, 1 } })
    {
        SCOPED_TRACE (uri);
        std::map<std::string, std::string> uriByLabel;
        // Finds the presets that say they apply to this plug-in. The collection belongs to the
        // caller and is freed after the loop.
        LilvNodes* presets = lilv_plugin_get_related (plugin (uri), presetClass);
        LILV_FOREACH (nodes, i, presets)
        {
            const LilvNode* preset = lilv_nodes_get (presets, i);
            // Loads the data that the preset's entry points to. It has to come before the label is
            // asked for and before a state is made from the preset.
            lilv_world_load_resource (world, preset);
            LilvNode* label = lilv_world_get (world, preset, labelPredicate, nullptr);
            ASSERT_NE (label, nullptr) << lilv_node_as_uri (preset);
            // Copied into strings, so the nodes may be freed. Two presets with the same label
            // would share one entry and fail the count below.
            uriByLabel[lilv_node_as_string (label)] = lilv_node_as_uri (preset);
            lilv_node_free (label);
        }
        lilv_nodes_free (presets);
        ASSERT_EQ (uriByLabel.size(), Presets::count);

        for (const auto& preset : Presets::factory)
        {
            SCOPED_TRACE (preset.name);
            // Checked before the lookup by index, which would add an empty URI for a missing name.
            ASSERT_EQ (uriByLabel.count (preset.name), 1u);
            LilvNode* node = lilv_new_uri (world, uriByLabel[preset.name].c_str());
            LilvState* state = lilv_state_new_from_world (world, &urids.mapFeature, node);
            lilv_node_free (node);
            ASSERT_NE (state, nullptr);

            Instance instance (plugin (uri), urids, channels);
            ASSERT_NE (instance.instance, nullptr);
            instance.run();
            instance.restore (state, true);
            instance.run();
            // The values have been applied by now, so the state is no longer needed.
            lilv_state_free (state);

            const auto held = parametersOf (instance.instance, urids);
            ASSERT_EQ (held.size(), Presets::numSlots);
            for (size_t slot = 0; slot < Presets::numSlots; ++slot)
            {
                // Compared exactly: the values in the bundle must be the same floats as in the
                // table, and must stay so through the plug-in's saved text.
                EXPECT_EQ (instance.controls[slot], preset.values[slot]) << Presets::ids[slot];
                EXPECT_EQ (held.at (Presets::ids[slot]), preset.values[slot]) << Presets::ids[slot];
            }
        }
    }
    lilv_node_free (labelPredicate);
    lilv_node_free (presetClass);
}

// After the first block, run() allocates nothing, whatever the host does to the ports.
TEST_F (Lv2Fixture, RunAllocatesNothing)
{
    if (! allocations::available)
        GTEST_SKIP() << "the sanitizer runtime owns the allocation functions";

    UridMap urids;
    for (const auto& [uri, channels] : { std::pair{ stereoUri, 2 }, std::pair{ monoUri, 1 } })
    {
        SCOPED_TRACE (uri);
        Instance instance (plugin (uri), urids, channels);
        ASSERT_NE (instance.instance, nullptr);
        // Not counted, so that anything set up once on the first block is done before counting
        // begins.
        instance.run();

        allocations::Counting counting;
        for (int block = 0; block < 200; ++block)
        {
            for (uint32_t i = 0; i < 8; ++i)
            {
                // Runs from 0 to 1 in twelfths, different for each port. In block 1, port 2 gets
                // (7 + 2) % 13 = 9, or 9 / 12 = 0.75, which sets Mix to 75.
                const float position = (float) ((block * 7 + (int) i) % 13) / 12.0f;
                instance.controls[i] =
                    expectedPorts[i].minimum + position * (expectedPorts[i].maximum - expectedPorts[i].minimum);
            }
            // Every third block has a single frame, so a change of block length is covered as well
            // as a change of values.
            instance.run (block % 3 == 0 ? 1 : Instance::blockSize);
        }
        EXPECT_EQ (counting.allocations(), 0u);
    }
}

// A host that announces a maximum block length and then runs longer blocks: each block is
// processed whole, in pieces, so fully dry output is still the input, frame for frame.
TEST_F (Lv2Fixture, BlocksLongerThanAnnouncedAreProcessedWhole)
{
    UridMap urids;
    // Each run() below passes 512 frames, eight times this limit.
    int32_t announced = 64;
    // The list ends with an entry whose key is 0. The value is passed by address, so announced has
    // to outlive the instantiation.
    const LV2_Options_Option options[] = { { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength),
                                             sizeof (int32_t), urids.map (LV2_ATOM__Int), &announced },
                                           { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
    LV2_Feature optionsFeature{ LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) };
    // Replaces the default list, so the map has to be named again for the plug-in to understand
    // the option's key.
    const LV2_Feature* features[] = { &urids.mapEntry, &optionsFeature, nullptr };

    Instance instance (plugin (stereoUri), urids, 2, features);
    ASSERT_NE (instance.instance, nullptr);
    instance.controls[2] = 0.0f; // mix
    instance.controls[5] = 0.0f; // peak

    std::mt19937 random (3);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    for (int block = 0; block < 8; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (auto& x : instance.audio[(size_t) ch])
                x = uniform (random);
        // A copy of all four buffers taken before the run, so the comparison does not depend on
        // the plug-in leaving its inputs alone.
        const auto input = instance.audio;
        instance.run();

        // Four blocks are 2048 frames, about 43 ms.
        if (block < 4) // settling
            continue;
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < Instance::blockSize; ++i)
                ASSERT_NEAR (instance.audio[2 + ch][i], input[ch][i], 1e-5f) << "block " << block << ", frame " << i;
    }
}

//==============================================================================
// The UI embedded as a host embeds it: a parent window of the host's, instance access to
// the running plug-in, idle calls on the host's UI thread. Parameters changed on that
// thread (here by restoring a state) reach the host as control-port writes.
TEST_F (Lv2Fixture, UiEmbedsTheEditorAndReportsChanges)
{
    UridMap urids;
    Instance instance (plugin (stereoUri), urids, 2);
    ASSERT_NE (instance.instance, nullptr);

    LilvUIs* uis = lilv_plugin_get_uis (instance.plugin);
    ASSERT_EQ (lilv_uis_size (uis), 1u);
    const LilvUI* ui = lilv_uis_get (uis, lilv_uis_begin (uis));
    char* binaryPath = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_binary_uri (ui)), nullptr);
    // Copied, since the text belongs to the UI collection that is freed a few lines below.
    const std::string uiUri = lilv_node_as_uri (lilv_ui_get_uri (ui));
    void* library = dlopen (binaryPath, RTLD_NOW | RTLD_LOCAL);
    lilv_free (binaryPath);
    lilv_uis_free (uis);
    ASSERT_NE (library, nullptr) << dlerror();

    using GetDescriptor = const LV2UI_Descriptor* (*) (uint32_t);
    // The UI's C entry point, looked up by the name LV2 prescribes. The test calls it as a host
    // would, with no help from lilv.
    auto getDescriptor = reinterpret_cast<GetDescriptor> (dlsym (library, "lv2ui_descriptor"));
    ASSERT_NE (getDescriptor, nullptr);
    const LV2UI_Descriptor* descriptor = getDescriptor (0);
    ASSERT_NE (descriptor, nullptr);
    EXPECT_EQ (uiUri, descriptor->URI);
    // The editor's events are handled inside these calls, so nothing in the UI moves on unless the
    // test keeps making them.
    const auto* idle = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));
    ASSERT_NE (idle, nullptr);

    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const Window parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 900, 500, 0, 0, 0);
    XMapWindow (display, parent);
    // Waits until the server has created the window, because its ID is about to go to code that
    // may use another connection.
    XSync (display, False);

    // The last value the UI wrote to each port, by port number.
    std::map<uint32_t, float> written;
    const auto write =
        [] (LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
    {
        // Protocol 0 means a plain float for a control port; anything else is ignored. The map
        // arrives as the controller because the lambda captures nothing.
        if (protocol == 0 && size == sizeof (float))
            (*static_cast<std::map<uint32_t, float>*> (controller))[port] = *static_cast<const float*> (buffer);
    };

    // The handle of the running instance itself, which is how the UI gets at the processor and its
    // editor.
    LV2_Feature instanceAccess{ LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (instance.instance) };
    // Under X11 the parent is a window ID carried in the pointer, not an address.
    LV2_Feature parentFeature{ LV2_UI__parent, reinterpret_cast<void*> (parent) };
    const LV2_Feature* features[] = { &urids.mapEntry, &instanceAccess, &parentFeature, nullptr };

    LV2UI_Widget widget = nullptr;
    LV2UI_Handle handle = descriptor->instantiate (descriptor, stereoUri, "", write, &written, &widget, features);
    ASSERT_NE (handle, nullptr);
    EXPECT_NE (widget, nullptr);

    // The instance has one editor; a second UI for it is refused.
    LV2UI_Widget secondWidget = nullptr;
    EXPECT_EQ (descriptor->instantiate (descriptor, stereoUri, "", write, &written, &secondWidget, features), nullptr);

    // Gives the editor time to finish its window work before the window is measured.
    for (int i = 0; i < 20; ++i)
    {
        idle->idle (handle);
        XSync (display, False);
    }

    XWindowAttributes attributes{};
    // The widget is an X11 window ID as well. A result other than 0 shows that the window exists.
    ASSERT_NE (XGetWindowAttributes (display, (Window) reinterpret_cast<uintptr_t> (widget), &attributes), 0);
    EXPECT_EQ (attributes.width, 800);
    EXPECT_EQ (attributes.height, 400);
    Window root = 0, widgetParent = 0, *children = nullptr;
    unsigned int count = 0;
    XQueryTree (display, (Window) reinterpret_cast<uintptr_t> (widget), &root, &widgetParent, &children, &count);
    // Only the parent is wanted, but XQueryTree also allocates the list of children, which the
    // caller must free.
    if (children != nullptr)
        XFree (children);
    EXPECT_EQ (widgetParent, parent);

    // A state with every parameter changed, restored on the UI thread.
    const float chosen[8] = { -20.0f, 1.0f, 90.0f, 5000.0f, 3.0f, 6.0f, 2.0f, -2.0f };
    {
        // A second instance with no UI, used only to produce a state holding the chosen values.
        Instance source (instance.plugin, urids, 2);
        ASSERT_NE (source.instance, nullptr);
        std::copy (std::begin (chosen), std::end (chosen), source.controls);
        source.run();
        LilvState* state = source.save (urids);
        ASSERT_NE (state, nullptr);
        // The host's ports are left alone, so the only way the new values can reach the map is
        // through the UI's writes.
        instance.restore (state, false);
        lilv_state_free (state);
    }
    // Changes are passed on from the UI thread, so a few idle calls are needed before the map is
    // read.
    for (int i = 0; i < 5; ++i)
        idle->idle (handle);

    for (uint32_t i = 0; i < 8; ++i)
    {
        // Checked first, because indexing the map would add a 0 for a port that was never written.
        ASSERT_EQ (written.count (i), 1u) << expectedPorts[i].symbol;
        EXPECT_NEAR (written[i], chosen[i], 1e-3f) << expectedPorts[i].symbol;
    }

    // The UI goes first, while its parent window still exists, and the library last, because
    // cleanup is code inside it.
    descriptor->cleanup (handle);
    XDestroyWindow (display, parent);
    XCloseDisplay (display);
    dlclose (library);
}

// A host that passes ui:scaleFactor (as an option when the UI opens, or later through the
// UI's options interface) gets the editor drawn at that scale: the widget measures 800 x 400
// times the scale, and the host's resize feature hears the same size.
TEST_F (Lv2Fixture, UiTakesTheHostsScaleFactor)
{
    UridMap urids;
    Instance instance (plugin (stereoUri), urids, 2);
    ASSERT_NE (instance.instance, nullptr);

    LilvUIs* uis = lilv_plugin_get_uis (instance.plugin);
    const LilvUI* ui = lilv_uis_get (uis, lilv_uis_begin (uis));
    char* binaryPath = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_binary_uri (ui)), nullptr);
    void* library = dlopen (binaryPath, RTLD_NOW | RTLD_LOCAL);
    lilv_free (binaryPath);
    lilv_uis_free (uis);
    ASSERT_NE (library, nullptr) << dlerror();
    auto getDescriptor = reinterpret_cast<const LV2UI_Descriptor* (*) (uint32_t)> (dlsym (library, "lv2ui_descriptor"));
    ASSERT_NE (getDescriptor, nullptr);
    const LV2UI_Descriptor* descriptor = getDescriptor (0);
    const auto* idle = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));
    const auto* options =
        static_cast<const LV2_Options_Interface*> (descriptor->extension_data (LV2_OPTIONS__interface));
    ASSERT_NE (idle, nullptr);
    ASSERT_NE (options, nullptr) << "the UI has no options interface";

    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const Window parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 900, 500, 0, 0, 0);
    XMapWindow (display, parent);
    XSync (display, False);

    // The size from the latest resize call; the callback reaches it through the feature's handle.
    std::pair<int, int> resized{ 0, 0 };
    LV2UI_Resize resize{ &resized, [] (LV2UI_Feature_Handle handle, int width, int height)
                         {
                             *static_cast<std::pair<int, int>*> (handle) = { width, height };
                             return 0;
                         } };
    // Port writes do not matter in this test, so they are dropped, and no controller is passed.
    const auto write = [] (LV2UI_Controller, uint32_t, uint32_t, uint32_t, const void*) {};
    const auto scaleKey = urids.map (LV2_UI__scaleFactor), floatType = urids.map (LV2_ATOM__Float);

    struct Case
    {
        float atOpening; // 0: no ui:scaleFactor option
        float later;     // 0: none set later
    };
    // The expected sizes are 800 x 400 for the first two, 1200 x 600 for the third, and 1600 x 800
    // followed by 1000 x 500 for the last.
    for (const Case c : { Case{ 0.0f, 0.0f }, Case{ 1.0f, 0.0f }, Case{ 1.5f, 0.0f }, Case{ 2.0f, 1.25f } })
    {
        SCOPED_TRACE (std::to_string (c.atOpening) + " then " + std::to_string (c.later));
        LV2_Feature instanceAccess{ LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (instance.instance) };
        LV2_Feature parentFeature{ LV2_UI__parent, reinterpret_cast<void*> (parent) };
        LV2_Feature resizeFeature{ LV2_UI__resize, &resize };
        // The option list holds the address of this variable, so a new scale is set later by
        // changing it and passing the same list again.
        float scale = c.atOpening;
        LV2_Options_Option optionList[] = {
            { LV2_OPTIONS_INSTANCE, 0, scaleKey, sizeof (float), floatType, &scale },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        LV2_Feature optionsFeature{ LV2_OPTIONS__options, optionList };
        // The entries are pointers, so the features named here must live as long as the list is in
        // use.
        std::vector<const LV2_Feature*> features{ &urids.mapEntry, &instanceAccess, &parentFeature, &resizeFeature };
        if (c.atOpening > 0.0f)
            features.push_back (&optionsFeature);
        // Added last, after the optional entry, since it marks the end of the list.
        features.push_back (nullptr);

        LV2UI_Widget widget = nullptr;
        LV2UI_Handle handle =
            descriptor->instantiate (descriptor, stereoUri, "", write, nullptr, &widget, features.data());
        ASSERT_NE (handle, nullptr);

        // Runs the UI for ten idle rounds and then measures the window. It must be called before
        // resized is checked, so that a pending resize call has had time to arrive.
        const auto widgetSize = [&]
        {
            for (int i = 0; i < 10; ++i)
            {
                idle->idle (handle);
                XSync (display, False);
            }
            XWindowAttributes attributes{};
            XGetWindowAttributes (display, (Window) reinterpret_cast<uintptr_t> (widget), &attributes);
            return std::make_pair (attributes.width, attributes.height);
        };
        // The expected size in whole pixels. 0 stands for no scale given and counts as 1, so the
        // widget is then 800 x 400; 1.25 gives 1000 x 500.
        const auto sizeAt = [] (float shown)
        {
            shown = shown > 0.0f ? shown : 1.0f;
            return std::make_pair ((int) std::lround (800 * shown), (int) std::lround (400 * shown));
        };
        EXPECT_EQ (widgetSize(), sizeAt (c.atOpening));
        EXPECT_EQ (resized, sizeAt (c.atOpening));
        if (c.later > 0.0f)
        {
            scale = c.later;
            EXPECT_EQ (options->set (handle, optionList), (uint32_t) LV2_OPTIONS_SUCCESS);
            EXPECT_EQ (widgetSize(), sizeAt (c.later));
            EXPECT_EQ (resized, sizeAt (c.later));
        }
        // Closes the editor before the next case opens one, because all cases share an instance
        // that accepts only one UI at a time.
        descriptor->cleanup (handle);
    }

    XDestroyWindow (display, parent);
    XCloseDisplay (display);
    dlclose (library);
}
} // namespace

// Registers the Xvfb environment before the tests run. googletest sets environments up ahead of
// all suites, so it is set up before SetUpTestSuite opens its display connection.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new XvfbEnvironment());
    return RUN_ALL_TESTS();
}
