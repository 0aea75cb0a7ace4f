// Kestrune's LV2 binary: the processor behind LV2's plain C interface, with the eight
// parameters as input control ports, the state blob kept through LV2 state, and the editor
// as an X11 UI that talks to the processor directly (instance access).
//
// Control ports follow the host: when a port's value differs from the one last applied,
// the parameter takes it. A value the parameter got elsewhere (the editor, a restored
// state) therefore stands until the host moves the port, and the UI writes every editor
// change back to its port, so the host's view and the processor agree.
//
// Only a URID map is needed for state; a host without one (a command-line renderer, say)
// still runs the effect with its control ports.
//
// The UI draws at the scale the host passes as the ui:scaleFactor option (when it opens,
// or later through the options interface): the editor keeps its 800 x 400 layout and its
// window measures 800 x 400 times the scale in the host's pixels.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "Lv2Description.h"

#include <plugin/PluginProcessor.h>

#include <juce_audio_plugin_client/detail/juce_LinuxMessageThread.h>
#include <juce_audio_plugin_client/detail/juce_PluginUtilities.h>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

// JUCE's X11 declarations leave this name defined as a macro; the code below names
// juce::Component in full.
#undef Component

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
// Blocks longer than the host announced (or this, when it announces nothing) are
// processed in pieces of this size; announcements above the limit are taken as the limit.
constexpr int fallbackMaxBlock = 4096;
constexpr int maxBlockLimit = 65536;

const void* findFeature (const LV2_Feature* const* features, const char* uri)
{
    if (features != nullptr)
        for (auto* const* f = features; *f != nullptr; ++f)
            if (std::strcmp ((*f)->URI, uri) == 0)
                return (*f)->data;

    return nullptr;
}

int findMaxBlockLength (const LV2_Feature* const* features, const LV2_URID_Map* map)
{
    const auto* options = static_cast<const LV2_Options_Option*> (findFeature (features, LV2_OPTIONS__options));
    if (map == nullptr || options == nullptr)
        return fallbackMaxBlock;

    const auto maxBlockKey = map->map (map->handle, LV2_BUF_SIZE__maxBlockLength);
    const auto intType = map->map (map->handle, LV2_ATOM__Int);

    for (auto* option = options; option->key != 0; ++option)
        if (option->key == maxBlockKey && option->type == intType && option->size == sizeof (int32_t))
            if (const auto length = *static_cast<const int32_t*> (option->value); length > 0)
                return std::min (length, maxBlockLimit);

    return fallbackMaxBlock;
}

//==============================================================================
class Instance
{
public:
    Instance (const Lv2::Variant& variantIn, double sampleRateIn, int maxBlockIn, const LV2_URID_Map* map)
        : variant (variantIn)
        , sampleRate (sampleRateIn)
        , maxBlock (maxBlockIn)
        , stateKey (map != nullptr ? map->map (map->handle, Lv2::stateUri) : 0)
        , chunkType (map != nullptr ? map->map (map->handle, LV2_ATOM__Chunk) : 0)
    {
        const auto set = juce::AudioChannelSet::canonicalChannelSet (variant.channels);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        processor.setBusesLayout (layout);
        processor.setRateAndBufferSizeDetails (sampleRate, maxBlock);

        scratch.setSize (variant.channels, maxBlock);
        inputs.resize ((size_t) variant.channels, nullptr);
        outputs.resize ((size_t) variant.channels, nullptr);

        const auto& params = processor.getParameters();
        jassert (params.size() == (int) Lv2::numControlPorts);
        for (size_t i = 0; i < Lv2::numControlPorts; ++i)
        {
            parameters[i] = dynamic_cast<juce::RangedAudioParameter*> (params[(int) i]);
            lastApplied[i] = parameters[i]->convertFrom0to1 (parameters[i]->getValue());
        }
    }

    void connect (uint32_t port, void* data)
    {
        if (port < Lv2::numControlPorts)
            controls[port] = static_cast<const float*> (data);
        else if (port < Lv2::audioOutputPort (variant, 0))
            inputs[port - Lv2::audioInputPort (0)] = static_cast<const float*> (data);
        else if (port < Lv2::numPorts (variant))
            outputs[port - Lv2::audioOutputPort (variant, 0)] = static_cast<float*> (data);
    }

    void activate() { processor.prepareToPlay (sampleRate, maxBlock); }
    void deactivate() { processor.releaseResources(); }

    void run (uint32_t numFrames)
    {
        applyControls();

        for (uint32_t done = 0; done < numFrames;)
        {
            const int length = (int) std::min<uint32_t> (numFrames - done, (uint32_t) maxBlock);

            for (int ch = 0; ch < variant.channels; ++ch)
            {
                auto* dest = scratch.getWritePointer (ch);
                if (const auto* source = inputs[(size_t) ch])
                    std::copy (source + done, source + done + length, dest);
                else
                    std::fill (dest, dest + length, 0.0f);
            }

            juce::AudioBuffer<float> block (scratch.getArrayOfWritePointers(), variant.channels, length);
            processor.processBlock (block, noMidi);

            for (int ch = 0; ch < variant.channels; ++ch)
                if (auto* dest = outputs[(size_t) ch])
                    std::copy (block.getReadPointer (ch), block.getReadPointer (ch) + length, dest + done);

            done += (uint32_t) length;
        }
    }

    LV2_State_Status save (LV2_State_Store_Function store, LV2_State_Handle handle)
    {
        if (stateKey == 0)
            return LV2_STATE_ERR_NO_FEATURE;

        juce::MemoryBlock blob;
        processor.getStateInformation (blob);
        return store (handle, stateKey, blob.getData(), blob.getSize(), chunkType,
                      LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    }

    LV2_State_Status restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
    {
        if (stateKey == 0)
            return LV2_STATE_ERR_NO_FEATURE;

        size_t size = 0;
        uint32_t type = 0;
        uint32_t flags = 0;
        const void* data = retrieve (handle, stateKey, &size, &type, &flags);

        if (data == nullptr)
            return LV2_STATE_ERR_NO_PROPERTY;
        if (type != chunkType || size > (size_t) INT_MAX)
            return LV2_STATE_ERR_BAD_TYPE;

        // A blob the processor refuses changes nothing, and the host hears of it.
        return processor.restoreState (data, (int) size) ? LV2_STATE_SUCCESS : LV2_STATE_ERR_UNKNOWN;
    }

    TWKestruneAudioProcessor& getProcessor() noexcept { return processor; }

private:
    // Applies the control ports the host has moved since the last block. The value goes
    // to the parameter and its listeners (the engine, the editor's attachments) without
    // a host notification; the UI, which hears of it too, reports only changes made on
    // its own thread, so the host's own moves are not echoed back.
    void applyControls() noexcept
    {
        for (size_t i = 0; i < Lv2::numControlPorts; ++i)
        {
            if (controls[i] == nullptr)
                continue;

            const float value = *controls[i];
            if (! std::isfinite (value) || value == lastApplied[i])
                continue;

            lastApplied[i] = value;
            const float normalised = parameters[i]->convertTo0to1 (value);
            parameters[i]->setValue (normalised);
            parameters[i]->sendValueChangedMessageToListeners (normalised);
        }
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
#if JUCE_LINUX || JUCE_BSD
    // JUCE's message loop runs on its own thread until a UI drives it from the host's.
    juce::SharedResourcePointer<juce::detail::MessageThread> messageThread;
#endif

    const Lv2::Variant& variant;
    const double sampleRate;
    const int maxBlock;
    const LV2_URID stateKey;
    const LV2_URID chunkType;

    TWKestruneAudioProcessor processor;
    std::array<juce::RangedAudioParameter*, Lv2::numControlPorts> parameters{};
    std::array<const float*, Lv2::numControlPorts> controls{};
    std::array<float, Lv2::numControlPorts> lastApplied{};
    std::vector<const float*> inputs;
    std::vector<float*> outputs;
    juce::AudioBuffer<float> scratch;
    juce::MidiBuffer noMidi;
};

template <int variantIndex>
LV2_Handle instantiate (const LV2_Descriptor*, double sampleRate, const char*, const LV2_Feature* const* features)
{
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return nullptr;

    const auto* map = static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map));
    return new Instance (Lv2::variants[variantIndex], sampleRate, findMaxBlockLength (features, map), map);
}

Instance& instanceOf (LV2_Handle handle)
{
    return *static_cast<Instance*> (handle);
}

const void* extensionData (const char* uri)
{
    static const LV2_State_Interface state{ [] (LV2_Handle handle, LV2_State_Store_Function store,
                                                LV2_State_Handle stateHandle, uint32_t, const LV2_Feature* const*)
                                            { return instanceOf (handle).save (store, stateHandle); },
                                            [] (LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                                                LV2_State_Handle stateHandle, uint32_t, const LV2_Feature* const*)
                                            { return instanceOf (handle).restore (retrieve, stateHandle); } };

    return std::strcmp (uri, LV2_STATE__interface) == 0 ? &state : nullptr;
}

template <int variantIndex>
constexpr LV2_Descriptor makeDescriptor()
{
    return { Lv2::variants[variantIndex].uri,
             instantiate<variantIndex>,
             [] (LV2_Handle handle, uint32_t port, void* data) { instanceOf (handle).connect (port, data); },
             [] (LV2_Handle handle) { instanceOf (handle).activate(); },
             [] (LV2_Handle handle, uint32_t numFrames) { instanceOf (handle).run (numFrames); },
             [] (LV2_Handle handle) { instanceOf (handle).deactivate(); },
             [] (LV2_Handle handle) { delete &instanceOf (handle); },
             extensionData };
}

const LV2_Descriptor descriptors[] = { makeDescriptor<0>(), makeDescriptor<1>() };
static_assert (std::size (descriptors) == Lv2::numVariants);

//==============================================================================
// ui:scaleFactor, as the URIDs of a host's map.
struct ScaleOption
{
    explicit ScaleOption (const LV2_URID_Map* map)
        : key (map != nullptr ? map->map (map->handle, LV2_UI__scaleFactor) : 0)
        , floatType (map != nullptr ? map->map (map->handle, LV2_ATOM__Float) : 0)
    {
    }

    // The scale an option carries, or 0 when it is not a usable ui:scaleFactor.
    float scaleIn (const LV2_Options_Option& option) const
    {
        if (key == 0 || option.key != key || option.type != floatType || option.size != sizeof (float) ||
            option.value == nullptr)
            return 0.0f;

        const float scale = *static_cast<const float*> (option.value);
        return std::isfinite (scale) && scale >= minScale && scale <= maxScale ? scale : 0.0f;
    }

    // The scale a list of options (ended by a zero key) asks for, or 0.
    float scaleIn (const LV2_Options_Option* options) const
    {
        float scale = 0.0f;
        for (auto* option = options; option != nullptr && option->key != 0; ++option)
            if (const float found = scaleIn (*option); found > 0.0f)
                scale = found;
        return scale;
    }

    static constexpr float minScale = 0.25f, maxScale = 8.0f;
    LV2_URID key, floatType;
};

//==============================================================================
// The editor inside the host's window. The host calls every UI function on its UI thread,
// which drives JUCE's message loop through the idle callback while the UI is open.
class Ui final : private juce::Component, private juce::AudioProcessorListener
{
public:
    Ui (Instance& instance, void* parentWindow, LV2UI_Write_Function writeIn, LV2UI_Controller controllerIn,
        const LV2UI_Resize* resizeIn, const ScaleOption& scaleOptionIn, float scale)
        : processor (instance.getProcessor())
        , write (writeIn)
        , controller (controllerIn)
        , resize (resizeIn != nullptr ? *resizeIn : LV2UI_Resize{ nullptr, nullptr })
        , scaleOption (scaleOptionIn)
        , editor (processor.createEditorIfNeeded())
    {
        setOpaque (true);
        if (editor != nullptr)
        {
            editor->setScaleFactor (scale);
            fitEditor();
            addAndMakeVisible (*editor);
        }

        addToDesktop (juce::detail::PluginUtilities::getDesktopFlags (editor.get()), parentWindow);
        setVisible (true);
        tellHostTheSize();

        processor.addListener (this);
    }

    ~Ui() override
    {
        processor.removeListener (this);
        if (editor != nullptr)
            processor.editorBeingDeleted (editor.get());
        editor = nullptr;
    }

    LV2UI_Widget getWidget() { return getWindowHandle(); }

    void idle() { eventLoop->processPendingEvents(); }

    bool hasEditor() const noexcept { return editor != nullptr; }

    // A host's later ui:scaleFactor (through the options interface) redraws the editor at
    // that scale and resizes the window; other options are not ours.
    uint32_t setOptions (const LV2_Options_Option* options)
    {
        const float scale = scaleOption.scaleIn (options);
        if (scale > 0.0f && editor != nullptr)
        {
            editor->setScaleFactor (scale);
            fitEditor();
            tellHostTheSize();
        }
        return LV2_OPTIONS_SUCCESS;
    }

private:
    // This component takes the size of the editor as drawn, its scale included.
    void fitEditor()
    {
        const auto area = getLocalArea (editor.get(), editor->getLocalBounds());
        setSize (area.getWidth(), area.getHeight());
    }

    void tellHostTheSize()
    {
        if (resize.ui_resize != nullptr)
            resize.ui_resize (resize.handle, getWidth(), getHeight());
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    // Editor changes, and states restored while the UI is open, reach the host as writes to
    // the parameters' control ports. Changes on other threads come from the host already.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        if (! juce::MessageManager::existsAndIsCurrentThread() ||
            ! juce::isPositiveAndBelow (index, (int) Lv2::numControlPorts))
            return;

        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]))
        {
            const float value = parameter->convertFrom0to1 (parameter->getValue());
            write (controller, (uint32_t) index, sizeof (float), 0, &value);
        }
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

#if JUCE_LINUX || JUCE_BSD
    juce::SharedResourcePointer<juce::detail::HostDrivenEventLoop> eventLoop;
#endif
    TWKestruneAudioProcessor& processor;
    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    LV2UI_Resize resize;
    ScaleOption scaleOption;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

LV2UI_Handle instantiateUi (const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function write,
                            LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features)
{
#if JUCE_LINUX || JUCE_BSD
    juce::SharedResourcePointer<juce::detail::HostDrivenEventLoop> eventLoop;
#endif
    auto* instance = static_cast<Instance*> (const_cast<void*> (findFeature (features, LV2_INSTANCE_ACCESS_URI)));
    auto* parent = const_cast<void*> (findFeature (features, LV2_UI__parent));

    if (instance == nullptr || parent == nullptr || write == nullptr || widget == nullptr)
        return nullptr;

    // One editor per plug-in instance: a second UI for the same instance is refused rather
    // than given the editor the first one owns.
    if (instance->getProcessor().getActiveEditor() != nullptr)
        return nullptr;

    const auto* resize = static_cast<const LV2UI_Resize*> (findFeature (features, LV2_UI__resize));
    const ScaleOption scaleOption (static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map)));
    const float scale =
        scaleOption.scaleIn (static_cast<const LV2_Options_Option*> (findFeature (features, LV2_OPTIONS__options)));
    auto ui =
        std::make_unique<Ui> (*instance, parent, write, controller, resize, scaleOption, scale > 0.0f ? scale : 1.0f);
    if (! ui->hasEditor())
        return nullptr;

    *widget = ui->getWidget();
    return ui.release();
}

const void* uiExtensionData (const char* uri)
{
    static const LV2UI_Idle_Interface idle{ [] (LV2UI_Handle handle)
                                            {
                                                static_cast<Ui*> (handle)->idle();
                                                return 0;
                                            } };

    static const LV2_Options_Interface options{ [] (LV2UI_Handle, LV2_Options_Option*)
                                                { return (uint32_t) LV2_OPTIONS_ERR_UNKNOWN; },
                                                [] (LV2UI_Handle handle, const LV2_Options_Option* list)
                                                { return static_cast<Ui*> (handle)->setOptions (list); } };

    if (std::strcmp (uri, LV2_UI__idleInterface) == 0)
        return &idle;
    return std::strcmp (uri, LV2_OPTIONS__interface) == 0 ? &options : nullptr;
}

const LV2UI_Descriptor uiDescriptor{ Lv2::uiUri, instantiateUi,
                                     [] (LV2UI_Handle handle)
                                     {
#if JUCE_LINUX || JUCE_BSD
                                         juce::SharedResourcePointer<juce::detail::HostDrivenEventLoop> eventLoop;
#endif
                                         delete static_cast<Ui*> (handle);
                                     },
                                     nullptr, uiExtensionData };
} // namespace

extern "C"
{
    LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
    {
        return index < Lv2::numVariants ? &descriptors[index] : nullptr;
    }

    LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
    {
        return index == 0 ? &uiDescriptor : nullptr;
    }
}
