// The editor in Windows' own windows, as a VST3 host and a user meet it: the view attached to
// a host's window at a content scale of 2 draws the artwork one to one and every value text
// over it; views opened and closed one after another leave no window behind and never hang;
// the Standalone application opens its window and quits when that window is closed.
// Under Wine, tests/windows/run.sh sets JUCE_WINDOWS_RENDERER=software: Wine has no
// composition swap chains for JUCE's Direct2D windows to present through.

#include "HostMessageLoop.h"
#include "host/ViewHost.h"

#include <gtest/gtest.h>

#include "WindowPixels.h"

#include <chrono>
#include <functional>
#include <string>

using namespace Steinberg;

namespace
{
/** Runs the host's message loop until `condition` holds, for up to `seconds`; whether it did. */
bool waitFor (const std::function<bool()>& condition, int seconds = 20)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (seconds);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        runHostMessageLoop (std::chrono::milliseconds (50));
    }
    return true;
}

/** The host's top-level window, and the frame through which the view asks to be resized:
    the host resizes its window's client area to the size asked for and tells the view. */
struct HostWindow final : public testhost::HostFrame
{
    HostWindow()
    {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW (nullptr);
        windowClass.lpszClassName = L"KestruneTestHost";
        RegisterClassW (&windowClass); // (fails harmlessly when a second host registers it again)
        window = CreateWindowExW (0, L"KestruneTestHost", L"Kestrune test host",
                                  WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0, 800, 400, nullptr, nullptr,
                                  windowClass.hInstance, nullptr);
        setClientSize (800, 400);
    }

    ~HostWindow() override
    {
        if (window != nullptr)
            DestroyWindow (window);
        runHostMessageLoop (std::chrono::milliseconds (10));
    }

    void setClientSize (int width, int height)
    {
        RECT bounds{ 0, 0, width, height };
        AdjustWindowRect (&bounds, WS_OVERLAPPEDWINDOW, FALSE);
        SetWindowPos (window, nullptr, 0, 0, bounds.right - bounds.left, bounds.bottom - bounds.top,
                      SWP_NOZORDER | SWP_NOACTIVATE);
    }

    tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* newSize) override
    {
        setClientSize (newSize->getWidth(), newSize->getHeight());
        return view->onSize (newSize);
    }

    /** The editor's own window, the host window's child, once it exists. */
    HWND editorWindow() const { return GetWindow (window, GW_CHILD); }

    HWND window = nullptr;
};

/** An editor view of a fresh instance in the host's window. */
struct OpenView final : public testhost::OpenView
{
    explicit OpenView (HostWindow& host)
        : testhost::OpenView (host, host.window, kPlatformTypeHWND)
    {
    }
};
} // namespace

TEST (WindowsEditor, AtTwoTheArtworkAndEveryValueTextAreDrawn)
{
    const auto art = pixels::artwork();
    ASSERT_EQ (art.width, 1600);
    ASSERT_EQ (art.height, 800);

    HostWindow host;
    ASSERT_NE (host.window, nullptr);
    OpenView open (host);
    ASSERT_NE (open.view, nullptr);
    ASSERT_NE (open.scale, nullptr) << "the view offers no content scaling";
    // (Once attached, JUCE takes the scale from the window's monitor, 1 here: the host sets
    // its scale after attaching, as it does when the user moves the window to another monitor.)
    ASSERT_TRUE (open.attach());
    EXPECT_EQ (open.scale->setContentScaleFactor (2.0f), kResultTrue);

    const auto look = pixels::lookAtTwo ([&] { return pixels::capture (host.editorWindow()); }, art,
                                         [] (auto condition) { return ::waitFor (condition); });
    EXPECT_EQ (std::make_pair (look.shot.width, look.shot.height), std::make_pair (1600, 800));
    EXPECT_EQ (look.mismatches, 0) << "pixels away from the controls that are not the artwork's";
    EXPECT_GE (look.textPixels, pixels::valueTextMinimum) << "a value text is missing";
    const auto file = ::testing::TempDir() + "kestrune-windows-editor.png";
    if (pixels::writePng (look.shot, file))
        std::cout << "the editor as drawn: " << file << "\n";
}

// Each view is attached, drawn, and removed again: its window goes with it, and no close
// waits for ever (a hang ends the test at ctest's timeout).
TEST (WindowsEditor, OpensAndClosesAgainAndAgain)
{
    HostWindow host;
    ASSERT_NE (host.window, nullptr);
    for (int i = 0; i < 10; ++i)
    {
        SCOPED_TRACE (i);
        OpenView open (host);
        ASSERT_NE (open.view, nullptr);
        ASSERT_TRUE (open.attach());
        EXPECT_TRUE (waitFor ([&] { return IsWindowVisible (host.editorWindow()) != FALSE; }));
        runHostMessageLoop (std::chrono::milliseconds (200));
        open.close();
        EXPECT_TRUE (waitFor ([&] { return host.editorWindow() == nullptr; }, 5)) << "the editor's window stayed";
    }
}

namespace
{
/** A visible top-level window of the process `id` whose title starts with "Kestrune". */
HWND findWindowOf (DWORD id)
{
    struct Search
    {
        DWORD id;
        HWND found = nullptr;
    } search{ id };
    EnumWindows (
        [] (HWND window, LPARAM data) -> BOOL
        {
            auto& s = *reinterpret_cast<Search*> (data);
            DWORD owner = 0;
            GetWindowThreadProcessId (window, &owner);
            wchar_t title[64]{};
            GetWindowTextW (window, title, 64);
            if (owner == s.id && IsWindowVisible (window) && std::wstring (title).rfind (L"Kestrune", 0) == 0)
            {
                s.found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM> (&search));
    return search.found;
}
} // namespace

TEST (WindowsStandalone, OpensItsWindowAndQuitsWhenItIsClosed)
{
    std::string command = "\"" KESTRUNE_STANDALONE "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof (startup);
    PROCESS_INFORMATION process{};
    ASSERT_TRUE (
        CreateProcessA (nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));

    HWND window = nullptr;
    pixels::Picture shot;
    const bool shown = waitFor (
        [&]
        {
            window = findWindowOf (process.dwProcessId);
            shot = pixels::capture (window);
            return shot.width >= 800 && shot.height >= 400;
        },
        60);
    EXPECT_TRUE (shown) << "no Kestrune window of at least 800 x 400 appeared";

    if (window != nullptr)
        PostMessageW (window, WM_CLOSE, 0, 0);
    const auto waited = WaitForSingleObject (process.hProcess, 30000);
    EXPECT_EQ (waited, WAIT_OBJECT_0) << "the Standalone did not quit within 30 s of its window's close";
    if (waited != WAIT_OBJECT_0)
        TerminateProcess (process.hProcess, 1);
    DWORD code = 1;
    GetExitCodeProcess (process.hProcess, &code);
    EXPECT_EQ (code, 0u);
    CloseHandle (process.hThread);
    CloseHandle (process.hProcess);
}
