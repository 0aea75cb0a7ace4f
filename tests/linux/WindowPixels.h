#pragma once

// Linux: a window's pixels as the X server shows them, for the checks in ScreenPixels.h.

#include "ScreenPixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace pixels
{
/** A window's pixels as the X server shows them (the window must lie on the screen); an
    empty picture while it is not shown. */
inline Picture capture (Display* display, Window window)
{
    Picture picture;
    XWindowAttributes attributes{};
    if (window == 0 || XGetWindowAttributes (display, window, &attributes) == 0 || attributes.map_state != IsViewable)
        return picture;
    XImage* image = XGetImage (display, window, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height,
                               AllPlanes, ZPixmap);
    if (image == nullptr)
        return picture;
    picture.width = attributes.width;
    picture.height = attributes.height;
    picture.rgb.reserve ((size_t) picture.width * (size_t) picture.height * 3);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
        {
            const auto pixel = XGetPixel (image, x, y);
            picture.rgb.push_back ((uint8_t) ((pixel & image->red_mask) >> 16));
            picture.rgb.push_back ((uint8_t) ((pixel & image->green_mask) >> 8));
            picture.rgb.push_back ((uint8_t) (pixel & image->blue_mask));
        }
    XDestroyImage (image);
    return picture;
}
} // namespace pixels
