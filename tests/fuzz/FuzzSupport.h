#pragma once

// Shared pieces of the fuzz targets.

#include <cstdlib>
#include <utility>

namespace fuzz
{
template <typename T>
T*& persistentSlot()
{
    static T* object = nullptr;
    return object;
}

/** One object for the whole run, created on first use. It is destroyed by an exit handler
    that runs before those of the libraries loaded earlier, so that a plug-in it holds shuts
    down, threads included, before the process's own exit handlers run under them. */
template <typename T>
T& persistent()
{
    auto& object = persistentSlot<T>();
    if (object == nullptr)
    {
        object = new T();
        std::atexit ([] { delete std::exchange (persistentSlot<T>(), nullptr); });
    }
    return *object;
}

/** A property that must hold; a failure is reported to libFuzzer as a crash. */
inline void check (bool condition)
{
    if (! condition)
        std::abort();
}
} // namespace fuzz
