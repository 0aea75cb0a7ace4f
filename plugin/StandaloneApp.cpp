// Kestrune as a desktop application: JUCE's standalone window (audio/MIDI settings dialog,
// the editor, the plug-in state kept in ~/.config/Kestrune.settings) with two choices of
// our own. The audio input passes through the effect unless the user has muted it in the
// settings dialog, because turning incoming audio into risers is the whole point; and
// SIGINT or SIGTERM close the application the same way its close button does, saving the
// state first. A settings file it cannot use is kept as Kestrune.settings.bad and the
// application starts with the defaults. On a terminal it answers --help and --version without opening a window, and
// without a display it says so in one line and exits with code 1.
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_plugin_client/detail/juce_CheckSettingMacros.h>
#include <juce_audio_plugin_client/detail/juce_IncludeModuleHeaders.h>
#include <juce_audio_plugin_client/detail/juce_IncludeSystemHeaders.h>
#include <juce_audio_plugin_client/detail/juce_PluginUtilities.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <plugin/StandaloneSettings.h>

#include <atomic>
#include <csignal>
#include <iostream>

#if JUCE_LINUX || JUCE_BSD
#include <fcntl.h>
#include <unistd.h>
#endif

namespace
{
#if JUCE_LINUX || JUCE_BSD
// SIGINT and SIGTERM write a byte into this pipe; the message loop sleeps on its other end
// and closes the application, so an idle window needs no timer to notice a signal.
int quitPipe[2] = { -1, -1 };

extern "C" void requestQuit (int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write (quitPipe[1], &byte, 1);
}
#else
std::atomic<bool> quitRequested{ false };

extern "C" void requestQuit (int)
{
    quitRequested.store (true);
}
#endif

const char* const muteInputKey = "shouldMuteInput";

// What the application says and where it keeps its settings, on each system.
#if JUCE_WINDOWS
// %APPDATA%\Kestrune\Kestrune.settings: JUCE names the folder after the application when
// none is given (the installer's uninstaller removes it when asked).
const char* const settingsFolder = "";
const char* const settingsFile = "%APPDATA%\\Kestrune\\Kestrune.settings";
const char* const audioSystems = "Windows Audio (WASAPI) or DirectSound";
const char* const noDisplay = "no display to open the window on";
const char* const needsDisplay = "It needs a display.";
const char* const exitNoDisplay = "no display to open the window on";
#else
const char* const settingsFolder = "~/.config";
const char* const settingsFile = "~/.config/Kestrune.settings";
const char* const audioSystems = "ALSA, or JACK when a JACK server runs";
const char* const noDisplay = "no display to open the window on (is DISPLAY set, and the X server running?)";
const char* const needsDisplay = "It needs an X display.";
const char* const exitNoDisplay = "no X display to open the window on";
#endif

const juce::String helpText = juce::String (R"(usage: kestrune [--help] [--version]

Kestrune, the noise-riser effect, as a desktop application: the editor in a window, the
effect running on your audio interface through )") +
                              audioSystems + R"(. Pick
the device, rate and buffer in Options > Audio/MIDI Settings. The window, the device and the
plug-in settings are kept in )" +
                              settingsFile + R"(. SIGINT or SIGTERM close it as its
close button does, saving them. )" +
                              needsDisplay + R"(

  --help     this text
  --version  the version

Exit codes: 0 closed normally, 1 )" +
                              exitNoDisplay + R"(, 2 unknown option.
)";
} // namespace

class KestruneStandaloneApp final : public juce::JUCEApplication, private juce::Timer
{
public:
    KestruneStandaloneApp()
    {
        options.applicationName = JucePlugin_Name;
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
        options.folderName = settingsFolder;
        properties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String& commandLine) override
    {
        for (const auto& argument : juce::StringArray::fromTokens (commandLine, true))
        {
            if (argument == "--help" || argument == "-h")
                std::cout << helpText;
            else if (argument == "--version")
                std::cout << getApplicationName() << " " << getApplicationVersion() << "\n";
            else
                std::cerr << "kestrune: unknown option '" << argument << "' (try kestrune --help)\n";
            setApplicationReturnValue (argument == "--help" || argument == "-h" || argument == "--version" ? 0 : 2);
            quit();
            return;
        }

        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            std::cerr << "kestrune: " << noDisplay << "\n";
            setApplicationReturnValue (1);
            quit();
            return;
        }

        // A settings file that cannot be used is set aside before JUCE reads it, and the
        // application starts with the defaults. JUCE saves the settings to a temporary file
        // renamed over the old one, so a crash while saving never leaves a damaged file.
        if (const auto message = StandaloneSettings::setAsideIfDamaged (options.getDefaultFile()); message.isNotEmpty())
            std::cerr << "Kestrune: " << message << "\n";

        watchQuitSignals();

        auto* settings = properties.getUserSettings();
        const bool muteChosen = settings->containsKey (muteInputKey);

        auto holder = std::make_unique<juce::StandalonePluginHolder> (settings, false);
        if (! muteChosen)
            holder->getMuteInputValue().setValue (false);

        window = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            std::move (holder));
        window->setVisible (true);
    }

    void shutdown() override
    {
        stopWatchingQuitSignals();
        window = nullptr;
        properties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (window != nullptr)
            window->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            // A dialog was open: let it close, then ask again.
            juce::Timer::callAfterDelay (100,
                                         []
                                         {
                                             if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                 app->systemRequestedQuit();
                                         });
            return;
        }

        quit();
    }

private:
#if JUCE_LINUX || JUCE_BSD
    void watchQuitSignals()
    {
        if (::pipe2 (quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;

        juce::LinuxEventLoop::registerFdCallback (quitPipe[0],
                                                  [this] (int fd)
                                                  {
                                                      char bytes[16];
                                                      while (::read (fd, bytes, sizeof (bytes)) > 0)
                                                      {
                                                      }
                                                      systemRequestedQuit();
                                                  });
        std::signal (SIGINT, requestQuit);
        std::signal (SIGTERM, requestQuit);
    }

    void stopWatchingQuitSignals()
    {
        if (quitPipe[0] < 0)
            return;

        std::signal (SIGINT, SIG_DFL);
        std::signal (SIGTERM, SIG_DFL);
        juce::LinuxEventLoop::unregisterFdCallback (quitPipe[0]);
        ::close (quitPipe[0]);
        ::close (quitPipe[1]);
        quitPipe[0] = quitPipe[1] = -1;
    }

    void timerCallback() override {}
#else
    void watchQuitSignals()
    {
        std::signal (SIGINT, requestQuit);
        std::signal (SIGTERM, requestQuit);
        startTimer (50);
    }

    void stopWatchingQuitSignals()
    {
        stopTimer();
    }

    void timerCallback() override
    {
        if (quitRequested.exchange (false))
            systemRequestedQuit();
    }
#endif

    juce::PropertiesFile::Options options;
    juce::ApplicationProperties properties;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
};

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new KestruneStandaloneApp();
}
