// Kestrune as a desktop application: JUCE's standalone window (audio/MIDI settings dialog,
// the editor, the plug-in state kept in ~/.config/Kestrune.settings) with two choices of
// our own. The audio input passes through the effect unless the user has muted it in the
// settings dialog, because turning incoming audio into risers is the whole point; and
// SIGINT or SIGTERM close the application the same way its close button does, saving the
// state first.
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_plugin_client/detail/juce_CheckSettingMacros.h>
#include <juce_audio_plugin_client/detail/juce_IncludeModuleHeaders.h>
#include <juce_audio_plugin_client/detail/juce_IncludeSystemHeaders.h>
#include <juce_audio_plugin_client/detail/juce_PluginUtilities.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <atomic>
#include <csignal>

namespace
{
std::atomic<bool> quitRequested{ false };

extern "C" void requestQuit (int)
{
    quitRequested.store (true);
}

const char* const muteInputKey = "shouldMuteInput";
} // namespace

class KestruneStandaloneApp final : public juce::JUCEApplication, private juce::Timer
{
public:
    KestruneStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = JucePlugin_Name;
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
        options.folderName = "~/.config";
        properties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        std::signal (SIGINT, requestQuit);
        std::signal (SIGTERM, requestQuit);
        startTimer (50);

        auto* settings = properties.getUserSettings();
        const bool muteChosen = settings->containsKey (muteInputKey);

        auto holder = std::make_unique<juce::StandalonePluginHolder> (settings, false);
        if (! muteChosen)
            holder->getMuteInputValue().setValue (false);

        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            // No display: the effect still runs on the audio device, without a window.
            headlessHolder = std::move (holder);
            return;
        }

        window = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            std::move (holder));
        window->setVisible (true);
    }

    void shutdown() override
    {
        stopTimer();
        headlessHolder = nullptr;
        window = nullptr;
        properties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (headlessHolder != nullptr)
            headlessHolder->savePluginState();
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
    void timerCallback() override
    {
        if (quitRequested.exchange (false))
            systemRequestedQuit();
    }

    juce::ApplicationProperties properties;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
    std::unique_ptr<juce::StandalonePluginHolder> headlessHolder;
};

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new KestruneStandaloneApp();
}
