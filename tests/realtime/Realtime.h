#pragma once

// The real-time context of LLVM's RealtimeSanitizer, as a host marks its audio thread: every
// call the host makes into the plug-in on that thread runs inside a RealtimeScope, and the
// sanitizer reports any allocation, lock, wait or system call made there, by the plug-in's
// code or by anything it calls, with its stack.

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

// Exported by the sanitizer's runtime (-fsanitize=realtime) but not declared in its header.
extern "C" void __rtsan_realtime_enter();
extern "C" void __rtsan_realtime_exit();

namespace realtime
{
/** Marks the enclosing block as the audio thread's real-time context. */
struct RealtimeScope
{
    RealtimeScope() { __rtsan_realtime_enter(); }
    ~RealtimeScope() { __rtsan_realtime_exit(); }
    RealtimeScope (const RealtimeScope&) = delete;
    RealtimeScope& operator= (const RealtimeScope&) = delete;
};

/** The block sizes a session sends: single frames, odd sizes, the maximum, and the empty
    blocks some hosts send to hand over parameter changes alone. */
inline const std::vector<int> blockSizes{ 1, 7, 441, 4096, 0, 64, 1023, 0, 512, 3 };

/** The largest block any scenario sends; the plug-in is prepared for it. */
constexpr int maxBlock = 4096;

/** The rates every prepare/process cycle is run at, from telephone to 384 kHz. */
inline const std::vector<double> sampleRates{ 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0 };

/** What the input carries, block by block. */
enum class Input
{
    noise,
    silence,
    nan,
    infinity,
    denormal,
    huge
};

inline const std::vector<Input> inputs{ Input::noise,    Input::silence,  Input::nan,  Input::noise,
                                        Input::infinity, Input::denormal, Input::huge, Input::noise };

/** Fills one channel's input for a block; `seed` keeps the noise going across blocks. */
inline void fill (float* samples, int count, Input kind, uint32_t& seed)
{
    for (int i = 0; i < count; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const float noise = (float) (seed >> 8) / (float) (1u << 24) * 2.0f - 1.0f;
        switch (kind)
        {
        case Input::noise:
            samples[i] = 0.5f * noise;
            break;
        case Input::silence:
            samples[i] = 0.0f;
            break;
        case Input::nan:
            samples[i] = (i % 3 == 0) ? std::numeric_limits<float>::quiet_NaN() : noise;
            break;
        case Input::infinity:
            samples[i] =
                (i % 2 == 0) ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
            break;
        case Input::denormal:
            samples[i] = std::numeric_limits<float>::denorm_min() * (float) (i % 7);
            break;
        case Input::huge:
            samples[i] = noise * 1.0e30f;
            break;
        }
    }
}
} // namespace realtime
