#pragma once

// Pixels for the tests that look at the editor in a window: the artwork as the plug-in embeds
// it (resources/background.png, decoded with libpng), a comparison of a window's pixels with
// it away from the controls, and the value texts over it. A window's pixels are read back by
// each system's own capture (WindowPixels.h in linux/ and windows/).

#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace pixels
{
/** An 8-bit RGB picture, row by row. */
struct Picture
{
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;

    const uint8_t* at (int x, int y) const { return &rgb[((size_t) y * (size_t) width + (size_t) x) * 3]; }
};

/** The 1600 x 800 artwork the editor draws (resources/background.png). */
inline Picture artwork()
{
    Picture picture;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file (&image, KESTRUNE_ARTWORK) == 0)
        return picture;
    image.format = PNG_FORMAT_RGB;
    picture.rgb.resize (PNG_IMAGE_SIZE (image));
    if (png_image_finish_read (&image, nullptr, picture.rgb.data(), 0, nullptr) == 0)
        return {};
    picture.width = (int) image.width;
    picture.height = (int) image.height;
    return picture;
}

/** Writes a picture as a PNG file; false if it could not. */
inline bool writePng (const Picture& picture, const std::string& path)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32) picture.width;
    image.height = (png_uint_32) picture.height;
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file (&image, path.c_str(), 0, picture.rgb.data(), 0, nullptr) != 0;
}

/** Where the editor's controls lie, in its logical pixels (x, y, width, height): the six
    knobs with their value texts and the IN and OUT boxes. */
inline constexpr int controls[8][4] = { { 65, 82, 170, 170 },  { 17, 271, 80, 80 },  { 205, 271, 80, 80 },
                                        { 565, 82, 170, 170 }, { 516, 271, 80, 80 }, { 703, 271, 80, 80 },
                                        { 256, 175, 65, 20 },  { 480, 175, 65, 20 } };

inline bool nearAControl (int x, int y, int margin)
{
    for (const auto& c : controls)
        if (x >= c[0] - margin && x < c[0] + c[2] + margin && y >= c[1] - margin && y < c[1] + c[3] + margin)
            return true;
    return false;
}

/** How many of the artwork's pixels away from the controls differ (by more than one step
    in any channel) from `shot`, read from (left, top) on: 0 when the artwork is shown one
    to one there. */
inline long artworkMismatches (const Picture& shot, const Picture& art, int left = 0, int top = 0)
{
    if (shot.width < left + art.width || shot.height < top + art.height || art.width == 0)
        return -1;

    long mismatches = 0;
    for (int y = 0; y < art.height; ++y)
        for (int x = 0; x < art.width; ++x)
        {
            if (nearAControl (x / 2, y / 2, 3))
                continue;
            const auto* a = art.at (x, y);
            const auto* b = shot.at (left + x, top + y);
            for (int c = 0; c < 3; ++c)
                if (std::abs ((int) a[c] - (int) b[c]) > 1)
                {
                    ++mismatches;
                    break;
                }
        }
    return mismatches;
}

/** Where the value texts lie, in the editor's logical pixels: the text box above each knob
    (80 x 20, centred on it) and the IN and OUT boxes. */
inline constexpr int valueTexts[8][4] = { { 110, 82, 80, 20 },  { 17, 271, 80, 20 },  { 205, 271, 80, 20 },
                                          { 610, 82, 80, 20 },  { 516, 271, 80, 20 }, { 703, 271, 80, 20 },
                                          { 256, 175, 65, 20 }, { 480, 175, 65, 20 } };

/** The fewest light pixels a drawn value text has at 2 (the single letter of TONE's "W"
    has several hundred). */
inline constexpr long valueTextMinimum = 40;

/** How many pixels of the fewest-drawn value text in `shot` (the editor at 2, the artwork
    one to one, read from (left, top) on) are light text where the artwork behind is dark: a
    text that is not drawn has none. */
inline long leastValueTextPixels (const Picture& shot, const Picture& art, int left = 0, int top = 0)
{
    if (shot.width < left + art.width || shot.height < top + art.height || art.width == 0)
        return -1;

    long least = -1;
    for (const auto& t : valueTexts)
    {
        long lit = 0;
        // (Two logical pixels in from each edge: the IN and OUT boxes' outlines are light too.)
        for (int y = (t[1] + 2) * 2; y < (t[1] + t[3] - 2) * 2; ++y)
            for (int x = (t[0] + 2) * 2; x < (t[0] + t[2] - 2) * 2; ++x)
            {
                const auto* a = art.at (x, y);
                const auto* b = shot.at (left + x, top + y);
                const bool light = std::min ({ b[0], b[1], b[2] }) >= 180;
                const bool darkBehind = std::max ({ a[0], a[1], a[2] }) < 120;
                lit += light && darkBehind ? 1 : 0;
            }
        least = least < 0 ? lit : std::min (least, lit);
    }
    return least;
}

/** An editor drawn at 2, as a capture of its window showed it. */
struct Look
{
    Picture shot;
    long mismatches = -1, textPixels = -1;

    /** The artwork one to one away from the controls, and every value text drawn. */
    bool right() const { return mismatches == 0 && textPixels >= valueTextMinimum; }
};

/** Captures the editor (`capture()`, a Picture) until it looks right or `wait` (which polls a
    condition) gives up; the last look. */
template <typename Capture, typename Wait>
Look lookAtTwo (Capture capture, const Picture& art, Wait wait)
{
    Look look;
    wait (
        [&]
        {
            look.shot = capture();
            look.mismatches = artworkMismatches (look.shot, art);
            look.textPixels = leastValueTextPixels (look.shot, art);
            return look.right();
        });
    return look;
}

/** Polls `condition` every 50 ms for up to `seconds`; whether it came true. */
inline bool waitFor (const std::function<bool()>& condition, int seconds = 10)
{
    for (int i = 0; i < seconds * 20; ++i)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    return condition();
}
} // namespace pixels
