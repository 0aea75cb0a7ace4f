// The Standalone application as a user starts it: on an X display (Xvfb) with no sound
// card, it opens its window with the editor, and closes cleanly on SIGINT or SIGTERM,
// saving the plug-in state to its settings file on the way out. A first start leaves the
// input unmuted. A damaged settings file is kept aside, and saving replaces the file whole.
// Without a display it answers --help and --version, and says in one line
// that it cannot open its window.

#include "XvfbEnvironment.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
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

TEST (Standalone, OpensItsWindowAndQuitsCleanlyOnRequest)
{
    for (const int signal : { SIGINT, SIGTERM })
    {
        SCOPED_TRACE (signal == SIGINT ? "SIGINT" : "SIGTERM");
        const fs::path home = fs::temp_directory_path() / ("kestrune-standalone-" + std::to_string (getpid()));
        fs::remove_all (home);
        fs::create_directories (home);

        const pid_t child = fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            setenv ("HOME", home.c_str(), 1);
#if KESTRUNE_SANITIZED
            // JUCE loads Xlib at run time and unloads it at exit, so LeakSanitizer would report
            // Xlib's process-lifetime caches without the library name its suppressions match.
            // Loaded from the start, Xlib stays and keeps its name.
            setenv ("LD_PRELOAD", "libX11.so.6", 1);
#endif
            execl (standalonePath(), standalonePath(), (char*) nullptr);
            _exit (127);
        }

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
    const pid_t child = fork();
    if (child == 0)
    {
        setenv ("HOME", home.c_str(), 1);
#if KESTRUNE_SANITIZED
        setenv ("LD_PRELOAD", "libX11.so.6", 1); // as above
#endif
        if (std::freopen (errors.c_str(), "w", stderr) == nullptr)
            _exit (126);
        execl (standalonePath(), standalonePath(), (char*) nullptr);
        _exit (127);
    }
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
        EXPECT_EQ (std::distance (fs::directory_iterator (config), fs::directory_iterator()), damaged ? 2 : 1);
    }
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
    ::testing::AddGlobalTestEnvironment (new XvfbEnvironment());
    return RUN_ALL_TESTS();
}
