#pragma once

// Windows: a window's pixels as it has drawn them, for the checks in ScreenPixels.h.

#include "ScreenPixels.h"

#include <windows.h>

namespace pixels
{
/** The client area of `window` as drawn (its child windows included); an empty picture while
    it is not shown. */
inline Picture capture (HWND window)
{
    Picture picture;
    RECT client{};
    if (window == nullptr || ! IsWindowVisible (window) || ! GetClientRect (window, &client))
        return picture;
    const int width = client.right - client.left, height = client.bottom - client.top;
    if (width <= 0 || height <= 0)
        return picture;

    HDC source = GetDC (window);
    HDC memory = CreateCompatibleDC (source);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof (info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection (memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap != nullptr)
    {
        const auto previous = SelectObject (memory, bitmap);
        if (BitBlt (memory, 0, 0, width, height, source, 0, 0, SRCCOPY))
        {
            picture.width = width;
            picture.height = height;
            picture.rgb.reserve ((size_t) width * (size_t) height * 3);
            const auto* bgra = static_cast<const uint8_t*> (bits);
            for (size_t i = 0; i < (size_t) width * (size_t) height; ++i)
            {
                picture.rgb.push_back (bgra[i * 4 + 2]);
                picture.rgb.push_back (bgra[i * 4 + 1]);
                picture.rgb.push_back (bgra[i * 4]);
            }
        }
        SelectObject (memory, previous);
        DeleteObject (bitmap);
    }
    DeleteDC (memory);
    ReleaseDC (window, source);
    return picture;
}
} // namespace pixels
