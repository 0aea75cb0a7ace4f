#pragma once

// The test host's reader of .vstpreset files (Steinberg's preset file format, integers
// little-endian): the header 'VST3', format version, the class ID as 32 ASCII characters
// and the chunk list's offset; at that offset 'List', the chunk count, then each chunk's ID,
// offset and size. Any file, however damaged, is either read whole or refused: every offset
// and size is compared with what is left of the file before it is used.

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testhost
{
struct PresetFile
{
    int32_t version = 0;
    std::string classId;
    std::map<std::string, std::vector<uint8_t>> chunks;
};

inline std::optional<PresetFile> readPresetFile (const std::vector<uint8_t>& bytes)
{
    const uint64_t size = bytes.size();
    // The integer of `width` bytes at `at`, or nothing when it does not lie inside the file.
    const auto integer = [&] (uint64_t at, uint64_t width) -> std::optional<int64_t>
    {
        if (at > size || width > size - at)
            return std::nullopt;
        int64_t value = 0;
        std::memcpy (&value, bytes.data() + at, width); // little-endian host
        if (width == 4)
            value = (int32_t) value;
        return value;
    };
    const auto text = [&] (uint64_t at, uint64_t width)
    { return std::string (bytes.begin() + (long) at, bytes.begin() + (long) (at + width)); };

    if (size < 48 || text (0, 4) != "VST3")
        return std::nullopt;
    PresetFile file;
    file.version = (int32_t) *integer (4, 4);
    file.classId = text (8, 32);
    const auto list = *integer (40, 8);
    const auto count = list >= 48 ? integer ((uint64_t) list + 4, 4) : std::nullopt;
    if (! count || *count <= 0 || text ((uint64_t) list, 4) != "List")
        return std::nullopt;
    for (int64_t i = 0; i < *count; ++i)
    {
        const auto entry = (uint64_t) list + 8 + (uint64_t) i * 20;
        const auto offset = integer (entry + 4, 8), length = integer (entry + 12, 8);
        if (! offset || ! length || *offset < 0 || *length < 0 || ! integer ((uint64_t) *offset, 0) ||
            (uint64_t) *length > size - (uint64_t) *offset)
            return std::nullopt;
        file.chunks[text (entry, 4)] = { bytes.begin() + *offset, bytes.begin() + *offset + *length };
    }
    return file;
}
} // namespace testhost
