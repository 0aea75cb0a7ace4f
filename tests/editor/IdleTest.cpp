// An idle Kestrune costs nothing: loaded in a VST3 host that offers no run loop of its own
// (so the plug-in runs its own message thread), with or without its editor open in the
// host's X window, and with nothing changing, the whole process sleeps. Every thread's
// context switches (voluntary and not: each one is a wake-up) are counted from /proc over a
// few seconds once the plug-in has settled. A timer thread that wakes for nothing, a message
// loop that polls, or a window repainting on a fixed clock shows up here by thread name.

#include "XvfbEnvironment.h"
#include "host/Vst3TestHost.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <dirent.h>
#include <dlfcn.h>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>

using namespace Steinberg;

namespace
{
const auto* const xvfb = ::testing::AddGlobalTestEnvironment (new XvfbEnvironment);

struct ThreadSwitches
{
    std::string name;
    long long switches = 0;
};

/** Context switches so far of each of this process's threads, by thread id. */
std::map<int, ThreadSwitches> threadSwitches()
{
    std::map<int, ThreadSwitches> result;
    DIR* tasks = opendir ("/proc/self/task");
    if (tasks == nullptr)
        return result;

    while (const dirent* entry = readdir (tasks))
    {
        if (entry->d_name[0] == '.')
            continue;

        const std::string folder = std::string ("/proc/self/task/") + entry->d_name;
        ThreadSwitches thread;
        std::getline (std::ifstream (folder + "/comm"), thread.name);

        std::ifstream status (folder + "/status");
        for (std::string line; std::getline (status, line);)
            if (line.rfind ("voluntary_ctxt_switches:", 0) == 0 || line.rfind ("nonvoluntary_ctxt_switches:", 0) == 0)
                thread.switches += std::stoll (line.substr (line.find (':') + 1));

        result[std::stoi (entry->d_name)] = thread;
    }
    closedir (tasks);
    return result;
}

/** Wake-ups per second of every thread over the given time, skipping the calling thread (the
    test itself, asleep meanwhile) and threads that ended or started in between. */
std::map<int, ThreadSwitches> wakeUpsOver (std::chrono::seconds period, double& total)
{
    const auto before = threadSwitches();
    std::this_thread::sleep_for (period);
    const auto after = threadSwitches();

    std::map<int, ThreadSwitches> perThread;
    total = 0;
    for (const auto& [tid, thread] : after)
    {
        const auto old = before.find (tid);
        if (tid == (int) gettid() || old == before.end())
            continue;
        const double rate = (double) (thread.switches - old->second.switches) / (double) period.count();
        perThread[tid] = { thread.name, (long long) rate };
        total += rate;
    }
    return perThread;
}

std::string describe (const std::map<int, ThreadSwitches>& perThread)
{
    std::ostringstream text;
    for (const auto& [tid, thread] : perThread)
        text << "  " << thread.name << " (" << tid << "): " << thread.switches << "/s\n";
    return text.str();
}

/** A host's top-level window on the test's X display, for the editor to embed into. Xlib is
    opened at run time, as JUCE opens it, so the test links no X library. */
struct HostWindow
{
    HostWindow()
    {
        xlib = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (xlib == nullptr)
            return;
        auto* openDisplay = reinterpret_cast<Display* (*) (const char*)> (dlsym (xlib, "XOpenDisplay"));
        auto* createWindow =
            reinterpret_cast<Window (*) (Display*, Window, int, int, unsigned, unsigned, unsigned, unsigned long,
                                         unsigned long)> (dlsym (xlib, "XCreateSimpleWindow"));
        auto* rootWindow = reinterpret_cast<Window (*) (Display*)> (dlsym (xlib, "XDefaultRootWindow"));
        auto* mapWindow = reinterpret_cast<int (*) (Display*, Window)> (dlsym (xlib, "XMapWindow"));
        auto* flush = reinterpret_cast<int (*) (Display*)> (dlsym (xlib, "XFlush"));

        display = openDisplay (nullptr);
        if (display == nullptr)
            return;

        // A bare X server has none of the window manager's atoms that a desktop has and JUCE
        // asks for only if they exist; a host's toolkit creates them, and so does this one.
        auto* internAtom = reinterpret_cast<Atom (*) (Display*, const char*, Bool)> (dlsym (xlib, "XInternAtom"));
        for (const char* name : { "WM_PROTOCOLS",
                                  "WM_TAKE_FOCUS",
                                  "WM_DELETE_WINDOW",
                                  "_NET_WM_PING",
                                  "WM_CHANGE_STATE",
                                  "WM_STATE",
                                  "_NET_WM_WINDOW_TYPE",
                                  "_NET_WM_STATE",
                                  "_NET_WM_STATE_HIDDEN",
                                  "_NET_WM_STATE_FULLSCREEN",
                                  "_NET_WM_MOVERESIZE",
                                  "_NET_FRAME_EXTENTS",
                                  "_NET_WORKAREA",
                                  "_MOTIF_WM_HINTS",
                                  "_NET_WM_ALLOWED_ACTIONS",
                                  "_NET_WM_WINDOW_TYPE_NORMAL",
                                  "_NET_WM_WINDOW_TYPE_COMBO",
                                  "_WIN_HINTS",
                                  "KWM_WIN_DECORATION",
                                  "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE" })
            internAtom (display, name, False);
        window = createWindow (display, rootWindow (display), 0, 0, 800, 400, 0, 0, 0);
        mapWindow (display, window);
        flush (display);
    }

    ~HostWindow()
    {
        if (display != nullptr)
        {
            reinterpret_cast<int (*) (Display*, Window)> (dlsym (xlib, "XDestroyWindow")) (display, window);
            reinterpret_cast<int (*) (Display*)> (dlsym (xlib, "XCloseDisplay")) (display);
        }
        // Xlib stays loaded for the rest of the process: what it keeps for the life of a
        // display (its own caches, and the plug-in's display's) is then still reported as
        // Xlib's by the leak checker, which knows to ignore it, and not as an unloaded module's.
    }

    void* xlib = nullptr;
    Display* display = nullptr;
    Window window = 0;
};

/** Wake-ups a second of the whole process once the plug-in (with its editor open, when
    asked) has settled; prints them by thread, with the process's CPU time. */
double settledWakeUps (const HostWindow& host, bool withEditor)
{
    testhost::Instance instance;
    instance.start (48000.0, 512);

    IPtr<IPlugView> view;
    if (withEditor)
    {
        view = owned (instance.controller->createView (Vst::ViewType::kEditor));
        EXPECT_NE (view, nullptr);
        if (view == nullptr)
            return -1;
        EXPECT_EQ (view->attached (reinterpret_cast<void*> (host.window), kPlatformTypeX11EmbedWindowID), kResultOk);
    }

    // The editor paints, the back-buffer image is released three seconds later and the
    // parameter tree's checks slow down to their idle pace.
    std::this_thread::sleep_for (std::chrono::seconds (8));

    rusage before{}, after{};
    getrusage (RUSAGE_SELF, &before);
    double total = 0;
    const auto period = std::chrono::seconds (8);
    const auto perThread = wakeUpsOver (period, total);
    getrusage (RUSAGE_SELF, &after);

    const auto cpuSeconds = [] (const rusage& r) {
        return (double) (r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
               (double) (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };
    std::cout << (withEditor ? "editor open" : "no editor") << ": " << total << " wake-ups a second, "
              << 100.0 * (cpuSeconds (after) - cpuSeconds (before)) / (double) period.count() << " % of one core\n"
              << describe (perThread);

    if (view != nullptr)
        view->removed();
    return total;
}
} // namespace

// The plug-in in a host that gives it no run loop (so it runs its own message thread), with
// and without its editor open in the host's window: at most five wake-ups a second in all.
TEST (Idle, ThePluginWithNothingChangingWakesTheProcessAtMostFiveTimesASecond)
{
    // The host's window (and the window manager's atoms) exist before the plug-in is loaded,
    // as in a desktop session: JUCE reads those atoms once, when its window system starts.
    const HostWindow host;
    ASSERT_NE (host.display, nullptr);

    for (const bool withEditor : { false, true })
    {
        SCOPED_TRACE (withEditor ? "editor open" : "no editor");
        const double wakeUps = settledWakeUps (host, withEditor);
        EXPECT_GE (wakeUps, 0.0);
        EXPECT_LE (wakeUps, 5.0);
    }
}
