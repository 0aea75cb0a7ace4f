// The editor at a VST3 host's content scale, in a host window on an X screen (Xvfb): the
// host calls IPlugViewContentScaleSupport::setContentScaleFactor before the view is
// attached, after it, and again while it is open. The view then measures 800 x 400 times
// the scale in the host's pixels, asks the host's frame for that size, draws the artwork one
// to one at 2, and a knob dragged or a value box typed into at the scale's positions moves
// its own parameter by the editor's logical distances.

#include "XvfbEnvironment.h"
#include "host/ViewHost.h"

#include <gtest/gtest.h>

// After GoogleTest and the SDK: Xlib defines names such as None and Bool as macros.
#include "WindowPixels.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <string>

using namespace Steinberg;

namespace
{
// The screen is large enough for the editor at 2 (1600 x 800) to lie on it whole.
const auto* const xvfb = ::testing::AddGlobalTestEnvironment (new XvfbEnvironment ("2560x1600x24"));

/** The host's top-level X window, and the frame through which the view asks to be resized:
    the host resizes its window and tells the view its new size, as DAWs do. */
struct HostWindow final : public testhost::HostFrame
{
    HostWindow()
    {
        display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return;
        // The plug-in creates, maps and resizes its window on its own thread: a window read
        // while it changes is read again, not a fatal X error.
        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
        // The window manager's atoms a desktop has and JUCE looks up (see IdleTest.cpp).
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_STATE",
                                  "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WORKAREA",
                                  "_NET_FRAME_EXTENTS", "_MOTIF_WM_HINTS", "_NET_WM_WINDOW_TYPE_NORMAL" })
            XInternAtom (display, name, False);
        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 800, 400, 0, 0, 0);
        XMapWindow (display, window);
        XSync (display, False);
    }

    ~HostWindow() override
    {
        if (display != nullptr)
        {
            XDestroyWindow (display, window);
            XCloseDisplay (display);
        }
    }

    tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* newSize) override
    {
        if (view == nullptr || newSize == nullptr)
            return kInvalidArgument;
        requested = *newSize;
        XResizeWindow (display, window, (unsigned) newSize->getWidth(), (unsigned) newSize->getHeight());
        XSync (display, False);
        return view->onSize (newSize);
    }

    /** The editor's own X window, the host window's child, once it exists. */
    Window editorWindow() const
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        Window found = 0;
        if (XQueryTree (display, window, &root, &parent, &children, &count) != 0 && count > 0)
            found = children[0];
        if (children != nullptr)
            XFree (children);
        return found;
    }

    /** The editor window's size in the screen's pixels (0 x 0 while it has none). */
    std::pair<int, int> editorSize() const
    {
        XWindowAttributes attributes{};
        const auto editor = editorWindow();
        if (editor == 0 || XGetWindowAttributes (display, editor, &attributes) == 0)
            return { 0, 0 };
        return { attributes.width, attributes.height };
    }

    Display* display = nullptr;
    Window window = 0;
    ViewRect requested{};
};

/** An editor view of a fresh instance in the host's X window. */
struct OpenView final : public testhost::OpenView
{
    explicit OpenView (HostWindow& host)
        : testhost::OpenView (host, reinterpret_cast<void*> (host.window), kPlatformTypeX11EmbedWindowID)
    {
    }
};

std::pair<int, int> scaled (double scale)
{
    return { (int) std::lround (800 * scale), (int) std::lround (400 * scale) };
}

/** Pointer and keys as a user moves them, through the XTEST extension (opened at run time:
    only its run-time library is needed). */
struct User
{
    explicit User (Display* displayIn)
        : display (displayIn)
    {
        library = dlopen ("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        motion = reinterpret_cast<decltype (motion)> (dlsym (library, "XTestFakeMotionEvent"));
        button = reinterpret_cast<decltype (button)> (dlsym (library, "XTestFakeButtonEvent"));
        key = reinterpret_cast<decltype (key)> (dlsym (library, "XTestFakeKeyEvent"));
    }

    bool available() const { return motion != nullptr && button != nullptr && key != nullptr; }

    void moveTo (int x, int y)
    {
        motion (display, -1, x, y, 0);
        settle();
    }

    void press (bool down)
    {
        button (display, 1, down ? True : False, 0);
        settle();
    }

    void drag (int x, int y, int dy)
    {
        moveTo (x, y);
        press (true);
        for (int step = 1; step <= 6; ++step)
            moveTo (x, y + dy * step / 6);
        press (false);
    }

    void type (KeySym symbol)
    {
        const auto code = XKeysymToKeycode (display, symbol);
        key (display, code, True, 0);
        key (display, code, False, 0);
        settle();
    }

    void settle()
    {
        XSync (display, False);
        std::this_thread::sleep_for (std::chrono::milliseconds (30));
    }

    Display* display;
    void* library = nullptr;
    int (*motion) (Display*, int, int, int, unsigned long) = nullptr;
    int (*button) (Display*, unsigned int, Bool, unsigned long) = nullptr;
    int (*key) (Display*, unsigned int, Bool, unsigned long) = nullptr;
};

/** Whether the artwork reaches every edge of the editor's window (corners and the middles of
    its sides): nothing of it cut off, no part left to the black behind it. The artwork's edge
    is near-black violet, never plain black. */
bool drawnToTheEdges (const HostWindow& host)
{
    const auto shot = pixels::capture (host.display, host.editorWindow());
    if (shot.width < 8 || shot.height < 8)
        return false;
    for (const int x : { 2, shot.width / 2, shot.width - 3 })
        for (const int y : { 2, shot.height / 2, shot.height - 3 })
            if ((x != shot.width / 2 || y != shot.height / 2) && shot.at (x, y)[2] < 8)
                return false;
    return true;
}

constexpr Vst::ParamID noiseId = testhost::parameterIds[0], mixId = testhost::parameterIds[2],
                       freqId = testhost::parameterIds[3], peakId = testhost::parameterIds[5],
                       inputId = testhost::parameterIds[6];
} // namespace

// The scale set before the view is attached, after it, and changed while it is open: the
// view reports, requests and has the editor's size times the scale, and draws the artwork
// out to its edges.
TEST (Scale, TheViewMeasuresTheEditorTimesTheHostsScale)
{
    HostWindow host;
    ASSERT_NE (host.display, nullptr);

    struct Case
    {
        const char* name;
        double beforeAttaching; // 0: the host sets none before attaching
        std::vector<double> whileOpen;
    };
    const Case cases[] = {
        { "1 before attaching", 1.0, {} },
        { "1.5 before attaching", 1.5, {} },
        { "2 before attaching", 2.0, {} },
        { "none, then 2 once attached", 0.0, { 2.0 } },
        { "2, then 1.25, 1.5 and 1 while open", 2.0, { 1.25, 1.5, 1.0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        OpenView open (host);
        ASSERT_NE (open.view, nullptr);
        ASSERT_NE (open.scale, nullptr) << "the view offers no content scaling";

        double scale = 1.0;
        if (c.beforeAttaching > 0.0)
        {
            scale = c.beforeAttaching;
            EXPECT_EQ (open.scale->setContentScaleFactor ((float) scale), kResultTrue);
            EXPECT_EQ (open.reportedSize(), scaled (scale));
        }
        ASSERT_TRUE (open.attach());
        EXPECT_TRUE (pixels::waitFor ([&] { return host.editorSize() == scaled (scale); }))
            << host.editorSize().first << " x " << host.editorSize().second << " at " << scale;
        EXPECT_TRUE (pixels::waitFor ([&] { return drawnToTheEdges (host); })) << scale;

        for (const double next : c.whileOpen)
        {
            scale = next;
            EXPECT_EQ (open.scale->setContentScaleFactor ((float) scale), kResultTrue);
            EXPECT_EQ (open.reportedSize(), scaled (scale)) << scale;
            EXPECT_EQ (std::make_pair (host.requested.getWidth(), host.requested.getHeight()), scaled (scale)) << scale;
            EXPECT_TRUE (pixels::waitFor ([&] { return host.editorSize() == scaled (scale); }))
                << host.editorSize().first << " x " << host.editorSize().second << " at " << scale;
            EXPECT_TRUE (pixels::waitFor ([&] { return drawnToTheEdges (host); })) << scale;
        }
    }
}

// At 2 every device pixel of the window away from the controls is the artwork's own pixel:
// the 1600 x 800 artwork is drawn one to one, neither halved and doubled nor resampled; and
// every value text is drawn over it.
TEST (Scale, AtTwoTheArtworkIsDrawnPixelForPixel)
{
    HostWindow host;
    ASSERT_NE (host.display, nullptr);
    const auto art = pixels::artwork();
    ASSERT_EQ (art.width, 1600);
    ASSERT_EQ (art.height, 800);

    OpenView open (host);
    ASSERT_NE (open.scale, nullptr);
    open.scale->setContentScaleFactor (2.0f);
    ASSERT_TRUE (open.attach());

    const auto look = pixels::lookAtTwo ([&] { return pixels::capture (host.display, host.editorWindow()); }, art,
                                         [] (auto condition) { return pixels::waitFor (condition); });
    EXPECT_EQ (std::make_pair (look.shot.width, look.shot.height), std::make_pair (1600, 800));
    EXPECT_EQ (look.mismatches, 0) << "pixels away from the controls that are not the artwork's";
    EXPECT_GE (look.textPixels, pixels::valueTextMinimum) << "a value text is missing";
    if (! look.right())
        pixels::writePng (look.shot, ::testing::TempDir() + "kestrune-scale-2.png");
}

// At each scale a knob dragged by 60 of the editor's pixels (60 times the scale on the
// screen) moves its own parameter, and nothing else, as far as at scale 1: for a linear
// knob by 60/250 of its range (the knobs' drag sensitivity); a click on the IN box and a typed value set the input
// gain.
TEST (Scale, KnobDragsAndValueBoxesLandOnTheirParametersAtEveryScale)
{
    HostWindow host;
    ASSERT_NE (host.display, nullptr);
    User user (host.display);
    ASSERT_TRUE (user.available()) << "no XTEST extension library (libXtst.so.6)";

    struct Knob
    {
        const char* name;
        Vst::ParamID id;
        double x, y; // the knob's centre in the editor's pixels
        int dy;      // the drag in the editor's pixels: down lowers the value, up raises it
        bool linear; // the knob's travel is the parameter's normalised value (freq's is skewed)
    };
    const Knob knobs[] = {
        { "noise", noiseId, 150, 177, 60, true },
        { "freq", freqId, 650, 177, 60, false },
        { "mix", mixId, 245, 321, -60, true },
        { "peak", peakId, 743, 321, -60, true },
    };
    std::map<std::string, double> movedAtOne;

    for (const double scale : { 1.0, 1.5, 2.0 })
    {
        SCOPED_TRACE ("scale " + std::to_string (scale));
        OpenView open (host);
        ASSERT_NE (open.scale, nullptr);
        open.scale->setContentScaleFactor ((float) scale);
        ASSERT_TRUE (open.attach());
        ASSERT_TRUE (pixels::waitFor ([&] { return host.editorSize() == scaled (scale); }));
        // Shown and painted to its edges before the first press (a busy machine paints late).
        ASSERT_TRUE (pixels::waitFor ([&] { return drawnToTheEdges (host); }));
        std::this_thread::sleep_for (std::chrono::milliseconds (300));

        auto& controller = *open.instance.controller;
        for (const auto& knob : knobs)
        {
            SCOPED_TRACE (knob.name);
            std::vector<double> before;
            for (auto id : testhost::parameterIds)
                before.push_back (controller.getParamNormalized (id));

            user.drag ((int) std::lround (knob.x * scale), (int) std::lround (knob.y * scale),
                       (int) std::lround (knob.dy * scale));

            const auto index =
                (size_t) (std::find (std::begin (testhost::parameterIds), std::end (testhost::parameterIds), knob.id) -
                          std::begin (testhost::parameterIds));
            // The drag lands in steps, as the editor works through the pointer's motion (late
            // on a busy machine): the value is read once it has held still for 0.3 s.
            pixels::waitFor ([&] { return controller.getParamNormalized (knob.id) != before[index]; }, 10);
            auto last = controller.getParamNormalized (knob.id);
            int stillFor = 0;
            pixels::waitFor (
                [&]
                {
                    const auto now = controller.getParamNormalized (knob.id);
                    stillFor = now == last ? stillFor + 1 : 0;
                    last = now;
                    return stillFor >= 6;
                },
                5);
            const double moved = last - before[index];
            // The same drag in the editor's pixels moves a knob as far at every scale.
            if (scale == 1.0)
                movedAtOne[knob.name] = moved;
            EXPECT_NEAR (moved, movedAtOne[knob.name], 0.005);
            if (knob.linear)
            {
                EXPECT_NEAR (moved, -knob.dy / 250.0, 0.02);
            }
            else
            {
                EXPECT_LT (moved * knob.dy, 0.0);
            }
            for (size_t i = 0; i < before.size(); ++i)
            {
                if (i != index)
                {
                    EXPECT_EQ (controller.getParamNormalized (testhost::parameterIds[i]), before[i]) << i;
                }
            }
        }

        // The IN box: a click opens it, the typed value goes to the input gain (-24 ... 24 dB).
        user.moveTo ((int) std::lround (288 * scale), (int) std::lround (185 * scale));
        user.press (true);
        user.press (false);
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        for (const KeySym symbol : { XK_minus, XK_6, XK_Return })
            user.type (symbol);
        EXPECT_TRUE (
            pixels::waitFor ([&] { return std::abs (controller.getParamNormalized (inputId) - 0.375) < 1e-6; }, 5))
            << controller.getParamNormalized (inputId);
    }
}
