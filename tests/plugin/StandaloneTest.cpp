// The Standalone application as a user starts it: on an X display (Xvfb) with no sound
// card, it opens its window with the editor, and closes cleanly on SIGINT or SIGTERM,
// saving the plug-in state to its settings file on the way out. A first start leaves the
// input unmuted. A damaged settings file is kept aside, and saving replaces the file whole.
// Without a display it answers --help and --version, and says in one line
// that it cannot open its window. On a desktop that sets a scale it opens at that scale.

#include "XvfbEnvironment.h"
// After GoogleTest: Xlib defines names such as None and Bool as macros.
#include "WindowPixels.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

// The first window under `window` whose class (WM_CLASS) is `name`, or 0.
Window findWindow (Display* display, Window window, const char* name)
{
    XClassHint hint{};
    if (XGetClassHint (display, window, &hint) != 0)
    {
        const bool matches = hint.res_class != nullptr && std::string (hint.res_class) == name;
        if (hint.res_name != nullptr)
            XFree (hint.res_name);
        if (hint.res_class != nullptr)
            XFree (hint.res_class);
        if (matches)
            return window;
    }

    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree (display, window, &root, &parent, &children, &count) != 0)
    {
        for (unsigned int i = 0; i < count && found == 0; ++i)
            found = findWindow (display, children[i], name);
        if (children != nullptr)
            XFree (children);
    }
    return found;
}

// Waits up to `seconds` for the child to exit; its wait status, or -1 if it did not.
int waitForExit (pid_t child, int seconds)
{
    for (int i = 0; i < seconds * 20; ++i)
    {
        int status = 0;
        if (waitpid (child, &status, WNOHANG) == child)
            return status;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    return -1;
}

// The application under test: this build's, or the one KESTRUNE_STANDALONE names (the
// release checks point it at the packaged program).
const char* standalonePath()
{
    const char* path = std::getenv ("KESTRUNE_STANDALONE");
    return path != nullptr && *path != '\0' ? path : KESTRUNE_STANDALONE;
}

// Starts the application with HOME at `home` (and stderr into `errors`, when given) and
// returns its pid. It starts as on a machine with no sound card and no sound server, also
// on a desktop: the sound servers' names lead nowhere (it must neither play through the
// user's speakers nor open their microphone), and its settings and the desktop settings it
// reads (the scale, through dconf) are the ones in `home`.
pid_t startStandalone (const fs::path& home, const fs::path* errors = nullptr)
{
    const auto runtime = home / "run";
    fs::create_directories (runtime);
    fs::permissions (runtime, fs::perms::owner_all);
    const pid_t child = fork();
    if (child == 0)
    {
        setenv ("HOME", home.c_str(), 1);
        setenv ("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        setenv ("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        setenv ("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
        setenv ("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv ("PULSE_SERVER", ("unix:" + (runtime / "no-sound-server").string()).c_str(), 1);
        setenv ("PIPEWIRE_REMOTE", "kestrune-no-sound-server", 1);
        setenv ("JACK_DEFAULT_SERVER", "kestrune-no-sound-server", 1);
        setenv ("GSETTINGS_BACKEND", "memory", 1);
#if KESTRUNE_SANITIZED
        // JUCE loads Xlib at run time and unloads it at exit, so LeakSanitizer would report
        // Xlib's process-lifetime caches without the library name its suppressions match.
        // Loaded from the start, Xlib stays and keeps its name.
        setenv ("LD_PRELOAD", "libX11.so.6", 1);
#endif
        if (errors != nullptr && std::freopen (errors->c_str(), "w", stderr) == nullptr)
            _exit (126);
        execl (standalonePath(), standalonePath(), (char*) nullptr);
        _exit (127);
    }
    return child;
}

TEST (Standalone, OpensItsWindowAndQuitsCleanlyOnRequest)
{
    for (const int signal : { SIGINT, SIGTERM })
    {
        SCOPED_TRACE (signal == SIGINT ? "SIGINT" : "SIGTERM");
        const fs::path home = fs::temp_directory_path() / ("kestrune-standalone-" + std::to_string (getpid()));
        fs::remove_all (home);
        fs::create_directories (home);

        const pid_t child = startStandalone (home);
        ASSERT_GE (child, 0);

        // The window appears, is shown, and takes the editor's size (it starts smaller and
        // is resized once the editor is in), within 30 s.
        Display* display = XOpenDisplay (nullptr);
        ASSERT_NE (display, nullptr);
        // The application creates and destroys windows while the tree is walked; a window
        // gone between listing and reading it is skipped, not a fatal X error.
        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
        Window window = 0;
        XWindowAttributes attributes{};
        for (int i = 0; i < 600; ++i)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            window = findWindow (display, DefaultRootWindow (display), "Kestrune");
            if (window != 0 && XGetWindowAttributes (display, window, &attributes) != 0 &&
                attributes.map_state == IsViewable && attributes.width >= 800 && attributes.height >= 400)
                break;
        }

        EXPECT_NE (window, 0u) << "no Kestrune window appeared";
        EXPECT_EQ (attributes.map_state, IsViewable);
        EXPECT_GE (attributes.width, 800);
        EXPECT_GE (attributes.height, 400);
        XCloseDisplay (display);

        kill (child, signal);
        const int status = waitForExit (child, 30);
        if (status == -1)
        {
            kill (child, SIGKILL);
            waitpid (child, nullptr, 0);
        }
        ASSERT_NE (status, -1) << "still running 30 s after the request";
        EXPECT_TRUE (WIFEXITED (status)) << "ended by signal " << (WIFSIGNALED (status) ? WTERMSIG (status) : 0);
        EXPECT_EQ (WEXITSTATUS (status), 0);

        // The plug-in state is saved with the application's settings on the way out, and
        // the input, never muted by the user, passes through the effect.
        std::ifstream in (home / ".config" / "Kestrune.settings");
        const std::string settings ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        EXPECT_NE (settings.find ("name=\"filterState\""), std::string::npos) << settings;
        EXPECT_NE (settings.find ("name=\"shouldMuteInput\" val=\"0\""), std::string::npos) << settings;
        fs::remove_all (home);
    }
}

// Starts the application with HOME at `home` and stderr into `errors`, waits for its window,
// asks it to quit with SIGTERM and returns its wait status (-1: it did not end in 30 s).
int runAndQuit (const fs::path& home, const fs::path& errors)
{
    const pid_t child = startStandalone (home, &errors);
    Display* display = XOpenDisplay (nullptr);
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    for (int i = 0; i < 600 && display != nullptr && findWindow (display, DefaultRootWindow (display), "Kestrune") == 0;
         ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    if (display != nullptr)
        XCloseDisplay (display);
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    kill (child, SIGTERM);
    const int status = waitForExit (child, 30);
    if (status == -1)
    {
        kill (child, SIGKILL);
        waitpid (child, nullptr, 0);
    }
    return status;
}

std::string contentsOf (const fs::path& file)
{
    std::ifstream in (file, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

// A settings file the application cannot use is kept beside it as Kestrune.settings.bad,
// byte for byte, and the application says so in one line, starts with the defaults and saves
// fresh settings on the way out. Settings are saved to a temporary file renamed over the old
// one: a sound file is replaced (a new inode), with nothing left beside it.
TEST (Standalone, DamagedSettingsAreKeptAsideAndSavingReplacesTheFileWhole)
{
    const fs::path home = fs::temp_directory_path() / ("kestrune-settings-" + std::to_string (getpid()));
    const auto config = home / ".config", settings = config / "Kestrune.settings",
               bad = config / "Kestrune.settings.bad";
    const auto errors = home / "stderr.txt";

    // A sound file first: the one the application writes.
    fs::remove_all (home);
    fs::create_directories (config);
    ASSERT_EQ (WEXITSTATUS (runAndQuit (home, errors)), 0);
    const auto sound = contentsOf (settings);
    ASSERT_NE (sound.find ("filterState"), std::string::npos) << sound;

    struct Case
    {
        const char* name;
        std::string bytes;
    };
    const auto filterState = sound.find ("val=\"", sound.find ("name=\"filterState\"")) + 5;
    // The sound file less a setting the application adds, so that it has to save.
    const auto muteAt = sound.find ("  <VALUE name=\"shouldMuteInput\"");
    ASSERT_NE (muteAt, std::string::npos) << sound;
    const auto soundButOld = sound.substr (0, muteAt) + sound.substr (sound.find ('\n', muteAt) + 1);
    const Case cases[] = {
        { "sound", soundButOld },
        { "binary junk", std::string ("\x00\x01\xfe not settings", 16) },
        { "cut in half", sound.substr (0, sound.size() / 2) },
        { "state declaring 2 GB",
          sound.substr (0, filterState) + "2000000000.AAAA" + sound.substr (sound.find ('"', filterState)) },
        { "comment in the XML", "<?xml version=\"1.0\"?><!-- --><PROPERTIES/>" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        fs::remove_all (config);
        fs::create_directories (config);
        std::ofstream (settings, std::ios::binary) << c.bytes;
        struct stat before
        {
        };
        ::stat (settings.c_str(), &before);

        const int status = runAndQuit (home, errors);
        ASSERT_NE (status, -1) << "still running 30 s after the request";
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << status;

        const auto said = contentsOf (errors);
        const bool damaged = c.bytes != soundButOld;
        EXPECT_EQ (fs::exists (bad), damaged);
        // Once, on one line (the sound system may add lines of its own without a sound card).
        const std::string message = "Kestrune: cannot use the settings in " + settings.string() + " (";
        const auto at = said.find (message);
        EXPECT_EQ (at != std::string::npos, damaged) << said;
        if (at != std::string::npos)
        {
            EXPECT_EQ (said.find (message, at + 1), std::string::npos) << said;
            EXPECT_NE (said.find ("kept as " + bad.string() + ")\n", at), std::string::npos) << said;
        }
        EXPECT_EQ (contentsOf (bad), damaged ? c.bytes : "");

        // Fresh settings, written whole under a new inode, and no temporary file left over.
        struct stat after
        {
        };
        ASSERT_EQ (::stat (settings.c_str(), &after), 0);
        EXPECT_NE (after.st_ino, before.st_ino);
        EXPECT_NE (contentsOf (settings).find ("filterState"), std::string::npos);
        // Only the application's own files count: on a desktop other programs write beside
        // them (the ALSA plug-in of PulseAudio makes ~/.config/pulse when a device opens).
        const auto own = std::count_if (fs::directory_iterator (config), fs::directory_iterator(),
                                        [] (const fs::directory_entry& entry)
                                        { return entry.path().filename().string().rfind ("Kestrune", 0) == 0; });
        EXPECT_EQ (own, damaged ? 2 : 1);
    }
    fs::remove_all (home);
}

// The Standalone on a desktop that sets a scale, as GNOME and KDE publish it: through an
// XSETTINGS manager (xsettingsd here, as GNOME's and KDE's settings daemons do) or Xft.dpi
// in the X resources. The window takes the desktop's scale: its size in the screen's pixels
// is its size at scale 1 times the scale, and at 2 a screenshot of it holds the whole
// 1600 x 800 artwork one to one.
struct DesktopScale
{
    const char* name;
    const char* xsettings;  // xsettingsd's configuration, or nullptr for no XSETTINGS manager
    const char* xresources; // the X resources (RESOURCE_MANAGER), or nullptr for none
    double scale;
};

// Runs xsettingsd with `configuration` until destroyed.
struct SettingsManager
{
    SettingsManager (const fs::path& folder, const char* configuration, Display* display)
    {
        if (configuration == nullptr)
            return;
        const auto file = folder / "xsettingsd.conf";
        std::ofstream (file) << configuration;
        process = fork();
        if (process == 0)
        {
            prctl (PR_SET_PDEATHSIG, SIGTERM);
            execlp ("xsettingsd", "xsettingsd", "-c", file.c_str(), (char*) nullptr);
            _exit (127);
        }
        const Atom selection = XInternAtom (display, "_XSETTINGS_S0", False);
        for (int i = 0; i < 100 && XGetSelectionOwner (display, selection) == None; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        running = XGetSelectionOwner (display, selection) != None;
    }

    ~SettingsManager()
    {
        if (process > 0)
        {
            kill (process, SIGTERM);
            waitpid (process, nullptr, 0);
        }
    }

    pid_t process = -1;
    bool running = false;
};

// Starts the application with HOME at `home`, waits for its window to be shown at least
// `minimum` wide, and returns its pid; the window is left in `window`.
pid_t startAndFindWindow (const fs::path& home, Display* display, int minimum, Window& window)
{
    const pid_t child = startStandalone (home);
    window = 0;
    for (int i = 0; i < 600; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        window = findWindow (display, DefaultRootWindow (display), "Kestrune");
        XWindowAttributes attributes{};
        if (window != 0 && XGetWindowAttributes (display, window, &attributes) != 0 &&
            attributes.map_state == IsViewable && attributes.width >= minimum)
            break;
    }
    return child;
}

// Where in `shot` the artwork lies one to one (away from the controls), or {-1, -1}.
std::pair<int, int> findArtwork (const pixels::Picture& shot, const pixels::Picture& art)
{
    for (int top = 0; top + art.height <= shot.height; ++top)
        for (int left = 0; left + art.width <= shot.width; ++left)
        {
            // A few pixels of the title and the brand first, then the whole face.
            bool candidate = true;
            for (int x = 40; x < 1560 && candidate; x += 97)
                for (int c = 0; c < 3; ++c)
                    candidate =
                        candidate && std::abs ((int) art.at (x, 100)[c] - (int) shot.at (left + x, top + 100)[c]) <= 1;
            if (candidate && pixels::artworkMismatches (shot, art, left, top) == 0)
                return { left, top };
        }
    return { -1, -1 };
}

TEST (Standalone, OpensAtTheScaleTheDesktopSets)
{
    const DesktopScale cases[] = {
        { "no scale set", nullptr, nullptr, 1.0 },
        { "GNOME at 2 (XSETTINGS)", "Gdk/WindowScalingFactor 2\nGdk/UnscaledDPI 98304\nXft/DPI 196608\n", nullptr,
          2.0 },
        { "1.5 (XSETTINGS, whole-number GTK scale 1)", "Gdk/WindowScalingFactor 1\nXft/DPI 147456\n", nullptr, 1.5 },
        { "1.25 (XSETTINGS Xft/DPI only)", "Xft/DPI 122880\n", nullptr, 1.25 },
        { "Xft.dpi 192 in the X resources", nullptr, "Xft.dpi:\t192\n", 2.0 },
    };

    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    const auto art = pixels::artwork();
    ASSERT_EQ (art.width, 1600);

    const fs::path home = fs::temp_directory_path() / ("kestrune-scale-" + std::to_string (getpid()));
    int baseWidth = 0, baseHeight = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        fs::remove_all (home);
        fs::create_directories (home);

        const SettingsManager settings (home, c.xsettings, display);
        if (c.xsettings != nullptr)
        {
            ASSERT_TRUE (settings.running) << "xsettingsd did not start (is it installed?)";
        }
        const Window root = DefaultRootWindow (display);
        if (c.xresources != nullptr)
            XChangeProperty (display, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                             reinterpret_cast<const unsigned char*> (c.xresources), (int) std::strlen (c.xresources));
        XSync (display, False);

        Window window = 0;
        const pid_t child = startAndFindWindow (home, display, (int) (800 * c.scale), window);
        XWindowAttributes attributes{};
        EXPECT_NE (window, 0u);
        XGetWindowAttributes (display, window, &attributes);
        if (c.scale == 1.0)
        {
            baseWidth = attributes.width;
            baseHeight = attributes.height;
            EXPECT_GE (baseWidth, 800);
            EXPECT_GE (baseHeight, 400);
        }
        else
        {
            EXPECT_NEAR (attributes.width, baseWidth * c.scale, 1.0);
            EXPECT_NEAR (attributes.height, baseHeight * c.scale, 1.0);
        }

        if (c.scale == 2.0 && window != 0)
        {
            // The window may be shown before its first paint has reached the screen (an
            // AddressSanitizer build paints slowly): look until the artwork is there.
            pixels::Picture shot;
            std::pair<int, int> at{ -1, -1 };
            pixels::waitFor (
                [&]
                {
                    shot = pixels::capture (display, window);
                    at = findArtwork (shot, art);
                    return at.first != -1;
                },
                30);
            EXPECT_NE (at.first, -1) << "the artwork is not in the window one to one";
            // KESTRUNE_SCREENSHOT names a file for the window's picture (docs/standalone@2x.png).
            if (const char* path = std::getenv ("KESTRUNE_SCREENSHOT"); path != nullptr && at.first != -1)
            {
                EXPECT_TRUE (pixels::writePng (shot, path)) << path;
            }
            if (at.first == -1)
                pixels::writePng (shot, (fs::temp_directory_path() / "kestrune-standalone-2.png").string());
        }

        kill (child, SIGTERM);
        if (waitForExit (child, 30) == -1)
        {
            kill (child, SIGKILL);
            waitpid (child, nullptr, 0);
        }
        if (c.xresources != nullptr)
            XDeleteProperty (display, root, XA_RESOURCE_MANAGER);
        XSync (display, False);
    }
    XCloseDisplay (display);
    fs::remove_all (home);
}

struct Captured
{
    int exitCode;
    std::string output;
};

// Runs the application with no display, capturing one of its streams; a run that does not
// end within 30 s is stopped and reported as exit code 124.
Captured runWithoutDisplay (const std::string& arguments, bool wantStderr)
{
    const fs::path home = fs::temp_directory_path() / ("kestrune-standalone-" + std::to_string (getpid()));
    fs::create_directories (home);
    const std::string command = "timeout 30 env -u DISPLAY HOME='" + home.string() + "' '" + KESTRUNE_STANDALONE +
                                "' " + arguments + (wantStderr ? " 2>&1 >/dev/null" : " 2>/dev/null");
    FILE* pipe = popen (command.c_str(), "r");
    std::string output;
    char chunk[256];
    while (pipe != nullptr && fgets (chunk, sizeof (chunk), pipe) != nullptr)
        output += chunk;
    const int status = pipe != nullptr ? pclose (pipe) : -1;
    fs::remove_all (home);
    return { WIFEXITED (status) ? WEXITSTATUS (status) : -1, output };
}

// With no display it says so in one line and ends; --help and --version need no window.
TEST (Standalone, AnswersOnTheTerminalWithoutADisplay)
{
    const auto noDisplay = runWithoutDisplay ("", true);
    EXPECT_EQ (noDisplay.exitCode, 1) << noDisplay.output;
    EXPECT_NE (noDisplay.output.find ("kestrune: no display"), std::string::npos) << noDisplay.output;
    EXPECT_EQ (std::count (noDisplay.output.begin(), noDisplay.output.end(), '\n'), 1) << noDisplay.output;

    const auto help = runWithoutDisplay ("--help", false);
    EXPECT_EQ (help.exitCode, 0) << help.output;
    EXPECT_EQ (help.output.rfind ("usage: kestrune [--help] [--version]\n", 0), 0u) << help.output;

    const auto version = runWithoutDisplay ("--version", false);
    EXPECT_EQ (version.exitCode, 0) << version.output;
    EXPECT_EQ (version.output, "Kestrune 1.3.0\n");

    const auto unknown = runWithoutDisplay ("--fullscreen", true);
    EXPECT_EQ (unknown.exitCode, 2) << unknown.output;
    EXPECT_NE (unknown.output.find ("unknown option '--fullscreen'"), std::string::npos) << unknown.output;
}
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // Large enough for the window at 2 to lie on the screen whole.
    ::testing::AddGlobalTestEnvironment (new XvfbEnvironment ("2560x1600x24"));
    return RUN_ALL_TESTS();
}
