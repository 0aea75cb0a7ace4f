#pragma once

// Windows: a plug-in's messages (JUCE's among them) are delivered by the host's own message
// loop on the thread that loaded it, as every Windows host runs one; the test host runs it
// for the given time.

#include <chrono>

#include <windows.h>

inline void runHostMessageLoop (std::chrono::milliseconds time)
{
    const auto end = std::chrono::steady_clock::now() + time;
    do
    {
        MSG message;
        while (PeekMessageW (&message, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage (&message);
            DispatchMessageW (&message);
        }
        MsgWaitForMultipleObjects (0, nullptr, FALSE, 1, QS_ALLINPUT);
    } while (std::chrono::steady_clock::now() < end);
}
