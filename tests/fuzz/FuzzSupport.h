#pragma once

// Shared pieces of the fuzz targets.

#include <cstdlib>
#include <utility>
#include <vector>

namespace fuzz
{
template <typename T>
T*& persistentSlot()
{
    static T* object = nullptr;
    return object;
}

/** The deleters of the objects persistent() made, oldest first. */
inline std::vector<void (*)()>& persistentDeleters()
{
    static std::vector<void (*)()> deleters;
    return deleters;
}

/** One object for the whole run, created on first use. It is destroyed by an exit handler
    that runs before those of the libraries loaded earlier, so that a plug-in it holds shuts
    down, threads included, before the process's own exit handlers run under them; or
    earlier, by destroyPersistentObjects(). */
template <typename T>
T& persistent()
{
    auto& object = persistentSlot<T>();
    if (object == nullptr)
    {
        object = new T();
        void (*destroy)() = [] { delete std::exchange (persistentSlot<T>(), nullptr); };
        persistentDeleters().push_back (destroy);
        std::atexit (destroy);
    }
    return *object;
}

/** Destroys every object persistent() made, newest first. A program that ends by returning
    from main calls it first: on Windows the C runtime holds a lock while it runs the exit
    handlers, and a plug-in thread that registers a handler of its own while the plug-in
    shuts down in one (a function's static object, made for the first time) would wait for
    that lock for ever, and the exit for the thread. */
inline void destroyPersistentObjects()
{
    auto& deleters = persistentDeleters();
    while (! deleters.empty())
    {
        const auto destroy = deleters.back();
        deleters.pop_back();
        destroy();
    }
}

/** A property that must hold; a failure is reported to libFuzzer as a crash. */
inline void check (bool condition)
{
    if (! condition)
        std::abort();
}
} // namespace fuzz
