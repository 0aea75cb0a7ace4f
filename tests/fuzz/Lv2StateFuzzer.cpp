// libFuzzer target: the LV2 plug-in's state restore, in the built Kestrune.lv2 loaded by
// lilv. The first byte picks the path: the bytes handed straight to the plug-in's restore
// as the state property (as a host's saved session does), or an LV2 preset whose state
// property holds them base64-encoded, or holds them as its base64 text, applied through
// lilv's state API. A restore the plug-in refuses reports an error and leaves the state it
// saves exactly as it was.

#include <plugin/lv2/Lv2Description.h>

#include "FuzzSupport.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
// Keeps one plug-in instance and one table of URI numbers for the whole run. Each input that isn't
// empty starts with a snapshot from saved(). Path 0 then calls the plug-in's restore with a
// callback that serves a Chunk, while the other two paths wrap the bytes in Turtle text for lilv
// to parse and apply. Nothing is reset in between, so a state one input restores is the starting
// point of the next. Saving, restoring and parsing share the one map, so that a property key has
// the same number everywhere.
struct Target
{
    std::vector<std::string> uris;
    std::map<std::string, LV2_URID> ids;
    // Numbers start at 1 because LV2 reserves 0 for "no URID". The first URI gets 1 and sits at
    // uris[0], the second gets 2; for a known URI, emplace drops the new number and the old one is
    // returned. The handle is this object's address, so a Target must not be copied or moved.
    LV2_URID_Map map{ this, [] (LV2_URID_Map_Handle h, const char* uri)
                      {
                          auto& self = *static_cast<Target*> (h);
                          auto [it, added] = self.ids.emplace (uri, (LV2_URID) self.uris.size() + 1);
                          if (added)
                              self.uris.push_back (uri);
                          return it->second;
                      } };
    LV2_URID_Unmap unmap{ this,
                          [] (LV2_URID_Unmap_Handle h, LV2_URID id) -> const char*
                          {
                              auto& self = *static_cast<Target*> (h);
                              return id >= 1 && id <= self.uris.size() ? self.uris[id - 1].c_str() : nullptr;
                          } };
    LV2_Feature mapFeature{ LV2_URID__map, &map }, unmapFeature{ LV2_URID__unmap, &unmap };
    // LV2 feature lists end with a null pointer, so a new feature goes before it and the array
    // grows by one.
    const LV2_Feature* features[3]{ &mapFeature, &unmapFeature, nullptr };

    LilvWorld* world = lilv_world_new();
    LilvInstance* instance = nullptr;
    const LV2_State_Interface* state = nullptr;

    Target()
    {
        auto* bundle = lilv_new_file_uri (world, nullptr, KESTRUNE_LV2_BUNDLE "/");
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);
        auto* uri = lilv_new_uri (world, Lv2::variants[1].uri);
        const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
        fuzz::check (plugin != nullptr);
        instance = lilv_plugin_instantiate (plugin, 48000.0, features);
        fuzz::check (instance != nullptr);
        state =
            static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
        fuzz::check (state != nullptr);
    }

    ~Target()
    {
        // The instance goes first, since the plug-in library it runs from was loaded through the
        // world.
        lilv_instance_free (instance);
        lilv_world_free (world);
    }

    /** The blob the plug-in saves now. */
    std::vector<uint8_t> saved()
    {
        std::vector<uint8_t> blob;
        // The callback copies the value, which need not outlive the call, and ignores the key, so
        // the last property stored wins. If the plug-in stores nothing, the blob stays empty.
        state->save (
            lilv_instance_get_handle (instance),
            [] (LV2_State_Handle h, uint32_t, const void* value, size_t size, uint32_t, uint32_t)
            {
                auto& out = *static_cast<std::vector<uint8_t>*> (h);
                out.assign (static_cast<const uint8_t*> (value), static_cast<const uint8_t*> (value) + size);
                return LV2_STATE_SUCCESS;
            },
            &blob, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
        return blob;
    }
};

struct Chunk
{
    const uint8_t* data;
    size_t size;
    LV2_URID key, type;
};

std::string presetWithState (const std::string& base64Text)
{
    // The text enters the quoted literal unescaped, so it must hold no quote or backslash; the
    // alphabets of base64() and asBase64Text() have neither.
    return std::string ("@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                        "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                        "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n"
                        "<urn:kestrune:fuzzed> a pset:Preset ;\n"
                        "\t<http://lv2plug.in/ns/lv2core#appliesTo> <") +
           Lv2::variants[1].uri + "> ;\n\tstate:state [\n\t\t<" + Lv2::stateUri + "> \"" + base64Text +
           "\"^^xsd:base64Binary\n\t] .\n";
}

std::string base64 (const uint8_t* data, size_t size)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < size; i += 3)
    {
        // Three bytes become 24 bits, cut into four groups of six, with '=' for groups that have
        // no input byte. The two bytes 0x4D 0x61 give n = 0x4D6100, groups 19, 22 and 4, and so
        // "TWE=".
        uint32_t n = (uint32_t) data[i] << 16;
        if (i + 1 < size)
            n |= (uint32_t) data[i + 1] << 8;
        if (i + 2 < size)
            n |= data[i + 2];
        text += alphabet[(n >> 18) & 63];
        text += alphabet[(n >> 12) & 63];
        text += i + 1 < size ? alphabet[(n >> 6) & 63] : '=';
        text += i + 2 < size ? alphabet[n & 63] : '=';
    }
    return text;
}

// Any byte as a character a base64 literal may hold, padding and white space included.
std::string asBase64Text (const uint8_t* data, size_t size)
{
    static const char characters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= \n";
    std::string text;
    // The modulus leaves out the terminating null, which makes it 67: byte 64 gives '=', and 67
    // wraps round to 'A'. Padding can therefore turn up anywhere in the text.
    for (size_t i = 0; i < size; ++i)
        text += characters[data[i] % (sizeof (characters) - 1)];
    return text;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    auto& t = fuzz::persistent<Target>();
    const auto before = t.saved();
    const auto path = data[0] % 3;
    ++data, --size;

    if (path == 0)
    {
        Chunk chunk{ data, size, t.map.map (t.map.handle, Lv2::stateUri), t.map.map (t.map.handle, LV2_ATOM__Chunk) };
        const auto status = t.state->restore (
            lilv_instance_get_handle (t.instance),
            [] (LV2_State_Handle h, uint32_t key, size_t* sizeOut, uint32_t* type, uint32_t* flags) -> const void*
            {
                const auto& c = *static_cast<const Chunk*> (h);
                // Null tells the plug-in that the property is absent.
                if (key != c.key)
                    return nullptr;
                *sizeOut = c.size;
                *type = c.type;
                *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
                return c.data;
            },
            &chunk, 0, t.features);
        if (status != LV2_STATE_SUCCESS)
            fuzz::check (t.saved() == before);
        return 0;
    }

    const auto text = presetWithState (path == 1 ? base64 (data, size) : asBase64Text (data, size));
    if (auto* preset = lilv_state_new_from_string (t.world, &t.map, text.c_str()))
    {
        // This call returns no status, so a refusal can't be told from a success here; the check
        // below only asks that the plug-in still saves something.
        lilv_state_restore (preset, t.instance, nullptr, nullptr, 0, t.features);
        lilv_state_free (preset);
    }
    const auto after = t.saved();
    fuzz::check (! after.empty());
    return 0;
}
