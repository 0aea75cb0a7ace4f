#pragma once

// Linux: a plug-in whose host offers no run loop gets JUCE's own message thread, so the host
// only waits while the plug-in's messages are handled.

#include <chrono>
#include <thread>

inline void runHostMessageLoop (std::chrono::milliseconds time)
{
    std::this_thread::sleep_for (time);
}
