// The editor window: layout, texts, value boxes, knobs, the painted face, and opening and
// closing it while the host automates.

#include "MessageThread.h"

#include <editor/PluginEditor.h>
#include <plugin/PluginProcessor.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

namespace
{
// Gives each test its own processor with an open editor. Both are created, used and destroyed on
// the message thread while the test body runs elsewhere, so every touch of a component goes
// through onMessageThread. The tests read results straight after that call and capture locals by
// reference, so they rely on the work being finished when it returns.
struct EditorFixture : ::testing::Test
{
    void SetUp() override
    {
        onMessageThread (
            [this]
            {
                processor = std::make_unique<TWKestruneAudioProcessor>();
                // createEditor hands over a raw pointer that the fixture now owns. The cast gives
                // null if the editor is of another type.
                editor.reset (dynamic_cast<TWKestruneAudioProcessorEditor*> (processor->createEditor()));
            });
        // Checked here and not inside the lambda, where a failed ASSERT would leave only the
        // lambda. A fatal failure in SetUp keeps the test body from running with a null editor.
        ASSERT_NE (editor, nullptr);
    }

    void TearDown() override
    {
        onMessageThread (
            [this]
            {
                // The editor goes first because its attachments refer to the processor's
                // parameters. Emptying both pointers here also means nothing is left to be
                // destroyed on the test's own thread.
                editor.reset();
                processor.reset();
            });
    }

    juce::RangedAudioParameter& parameter (const juce::String& id) { return *processor->parameters.getParameter (id); }

    void setFromHost (const juce::String& id, float value)
    {
        auto& p = parameter (id);
        // Hosts speak in values from 0 to 1, so the plain value is converted first. On the message
        // thread an attachment moves its slider within this call; from another thread it posts the
        // update for later.
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

    // Reads the parameter in its own units, not the 0 to 1 value the host sees.
    float value (const juce::String& id) { return processor->parameters.getRawParameterValue (id)->load(); }

    static juce::String knobText (juce::Slider& slider) { return slider.getTextFromValue (slider.getValue()); }

    /** Types text into a value box the way a user does, then presses Return or Escape. */
    static void type (juce::Label& box, const juce::String& text, bool escape = false)
    {
        box.showEditor();
        auto* field = box.getCurrentTextEditor();
        // A failed ASSERT returns from type alone, so the calling test would go on; the checks
        // that follow it must catch the missing edit.
        ASSERT_NE (field, nullptr);
        field->setText (text, false); // as typed while the box has the keyboard focus
        field->keyPressed (juce::KeyPress (escape ? juce::KeyPress::escapeKey : juce::KeyPress::returnKey));
    }

    std::unique_ptr<TWKestruneAudioProcessor> processor;
    std::unique_ptr<TWKestruneAudioProcessorEditor> editor;
};

// Listed in the order the first test expects the children: noise, tone, mix, freq, width and peak
// knobs, then the input and output boxes.
const juce::Rectangle<int> layout[] = { { 65, 82, 170, 170 },  { 17, 271, 80, 80 },  { 205, 271, 80, 80 },
                                        { 565, 82, 170, 170 }, { 516, 271, 80, 80 }, { 703, 271, 80, 80 },
                                        { 256, 175, 65, 20 },  { 480, 175, 65, 20 } };
} // namespace

TEST_F (EditorFixture, FixedSizeEightChildrenAtTheirBoundsAndSixAttachments)
{
    onMessageThread (
        [this]
        {
            EXPECT_EQ (editor->getWidth(), 800);
            EXPECT_EQ (editor->getHeight(), 400);
            EXPECT_FALSE (editor->isResizable());

            juce::Component* expected[] = { &editor->noiseSlider, &editor->toneSlider,  &editor->mixSlider,
                                            &editor->freqSlider,  &editor->widthSlider, &editor->peakSlider,
                                            &editor->inputLabel,  &editor->outputLabel };
            // Fatal on a wrong count, so the loop below does not go on to dereference a child that
            // is not there.
            ASSERT_EQ (editor->getNumChildComponents(), 8);
            for (int i = 0; i < 8; ++i)
            {
                EXPECT_EQ (editor->getChildComponent (i), expected[i]) << i;
                EXPECT_TRUE (expected[i]->isVisible()) << i;
                EXPECT_EQ (expected[i]->getBounds(), layout[i]) << i;
            }

            for (auto* attachment :
                 { editor->noiseAttachment.get(), editor->toneAttachment.get(), editor->mixAttachment.get(),
                   editor->freqAttachment.get(), editor->widthAttachment.get(), editor->peakAttachment.get() })
                EXPECT_NE (attachment, nullptr);
        });
}

TEST_F (EditorFixture, DefaultTexts)
{
    onMessageThread (
        [this]
        {
            EXPECT_EQ (knobText (editor->noiseSlider), "-6.00 dB");
            EXPECT_EQ (knobText (editor->toneSlider), "W");
            EXPECT_EQ (knobText (editor->mixSlider), "50.00 %");
            EXPECT_EQ (knobText (editor->freqSlider), "800.00");
            EXPECT_EQ (knobText (editor->widthSlider), "1.00");
            EXPECT_EQ (knobText (editor->peakSlider), "0");
            EXPECT_EQ (editor->inputLabel.getText(), "0.00 dB");
            EXPECT_EQ (editor->outputLabel.getText(), "0.00 dB");
        });
}

TEST_F (EditorFixture, ValueBoxesTakeTypedGains)
{
    struct Case
    {
        const char* typed;
        const char* shown;
        float value;
    };
    // Numbers outside -24 to 24 are held at the limit, so 30 becomes 24. Two decimals are kept in
    // the parameter as well as in the text: 1.234 is stored as 1.23, and -0.004 becomes 0 with no
    // minus sign. A comma works as a decimal point, a trailing unit is accepted, and text without
    // a number counts as 0.
    const Case cases[] = {
        { "3", "3.00 dB", 3.0f },       { "3 dB", "3.00 dB", 3.0f },   { "30", "24.00 dB", 24.0f },
        { "1.234", "1.23 dB", 1.23f },  { "-0.004", "0.00 dB", 0.0f }, { "loud", "0.00 dB", 0.0f },
        { "-30", "-24.00 dB", -24.0f }, { "1,5", "1.50 dB", 1.5f },    { "-2,25 dB", "-2.25 dB", -2.25f },
    };

    // The text editor hands Return and Escape to the box as messages, so each edit is
    // checked in a later message.
    for (auto* box : { &editor->inputLabel, &editor->outputLabel })
    {
        const auto& id = box == &editor->inputLabel ? Parameters::inputID : Parameters::outputID;
        for (const auto& c : cases)
        {
            onMessageThread (
                [&]
                {
                    // No case expects 7, so a parameter that still holds it shows that the typed
                    // text was never taken over. Without this, the case for "loud" could pass on
                    // the 0 left by the case before it.
                    setFromHost (id, 7.0f);
                    type (*box, c.typed);
                });
            onMessageThread (
                [&]
                {
                    EXPECT_EQ (box->getText(), c.shown) << c.typed;
                    EXPECT_NEAR (value (id), c.value, 1e-4f) << c.typed;
                });
        }

        // Escape discards the typed text: nothing changes.
        onMessageThread ([&] { type (*box, "5"); });
        onMessageThread ([&] { type (*box, "12", true); });
        onMessageThread (
            [&]
            {
                EXPECT_EQ (box->getText(), "5.00 dB");
                EXPECT_EQ (value (id), 5.0f);
            });
    }
}

TEST_F (EditorFixture, DoubleClickReturnsAKnobToItsDefault)
{
    onMessageThread (
        [this]
        {
            const std::pair<juce::Slider*, const juce::String*> knobs[] = {
                { &editor->noiseSlider, &Parameters::noiseID }, { &editor->toneSlider, &Parameters::toneID },
                { &editor->mixSlider, &Parameters::mixID },     { &editor->freqSlider, &Parameters::freqID },
                { &editor->widthSlider, &Parameters::widthID }, { &editor->peakSlider, &Parameters::peakID },
            };
            for (const auto& [slider, id] : knobs)
            {
                auto& p = parameter (*id);
                // The stored default is a 0 to 1 value and has to be converted before it can be
                // compared with the plain one.
                const float defaultValue = p.convertFrom0to1 (p.getDefaultValue());
                p.setValueNotifyingHost (0.9f);
                // Makes sure the knob has left its default; otherwise the check after the double
                // click would pass without the click doing anything.
                ASSERT_NE (value (*id), defaultValue) << *id;

                const auto centre = slider->getLocalBounds().getCentre().toFloat();
                // The event is built by hand, with a click count of 2 and no drag, and passed
                // straight to the slider, so no window or real mouse is needed.
                const juce::MouseEvent click (juce::Desktop::getInstance().getMainMouseSource(), centre, {},
                                              juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, slider,
                                              slider, juce::Time::getCurrentTime(), centre,
                                              juce::Time::getCurrentTime(), 2, false);
                slider->mouseDoubleClick (click);
                EXPECT_EQ (value (*id), defaultValue) << *id;
            }
        });
}

TEST_F (EditorFixture, HostChangesMoveKnobsButNotTheValueBoxes)
{
    onMessageThread (
        [this]
        {
            setFromHost (Parameters::freqID, 5015.0f);
            setFromHost (Parameters::toneID, 2.0f);
            setFromHost (Parameters::inputID, -12.0f);
            // Slider and parameter can be read in the same message because the attachments have
            // already reacted. The input box still shows its old text although the parameter now
            // holds -12.
            EXPECT_EQ (editor->freqSlider.getValue(), 5015.0);
            EXPECT_EQ (knobText (editor->toneSlider), "B");
            EXPECT_EQ (editor->inputLabel.getText(), "0.00 dB");
        });

    // Reopening shows the current gain.
    onMessageThread (
        [this]
        {
            // The new editor is built before reset deletes the old one, so for a moment two
            // editors are attached to the same processor.
            editor.reset (dynamic_cast<TWKestruneAudioProcessorEditor*> (processor->createEditor()));
            EXPECT_EQ (editor->inputLabel.getText(), "-12.00 dB");
        });
}

//==============================================================================
// In a snapshot of the window, each knob's white thumb sits on its circle around the
// painted disc's centre at the angle of its value, and the discs carry their fills.
TEST_F (EditorFixture, ThumbsOrbitThePaintedDiscs)
{
    // Describes a knob as it is painted. The centres lie 10 pixels below the middle of the
    // slider's bounds: the noise knob spans 65 to 235 by 82 to 252, with its middle at (150, 167),
    // but its disc is centred on (150, 177).
    struct Knob
    {
        juce::Slider TWKestruneAudioProcessorEditor::*slider;
        juce::Point<float> centre;
        float orbit;
        juce::Colour fill;
    };
    const juce::Colour large (33, 187, 62), small (0, 109, 31);
    const Knob knobs[] = {
        { &TWKestruneAudioProcessorEditor::noiseSlider, { 150, 177 }, 61, large },
        { &TWKestruneAudioProcessorEditor::freqSlider, { 650, 177 }, 61, large },
        { &TWKestruneAudioProcessorEditor::toneSlider, { 57, 321 }, 16, small },
        { &TWKestruneAudioProcessorEditor::mixSlider, { 245, 321 }, 16, small },
        { &TWKestruneAudioProcessorEditor::widthSlider, { 556, 321 }, 16, small },
        { &TWKestruneAudioProcessorEditor::peakSlider, { 743, 321 }, 16, small },
    };

    for (float position : { 0.0f, 0.3f, 1.0f })
    {
        onMessageThread (
            [&]
            {
                // Position 0 leaves the parameters alone, so the first round looks at the knobs in
                // their default places.
                if (position > 0.0f)
                    for (auto* id : { &Parameters::noiseID, &Parameters::toneID, &Parameters::mixID,
                                      &Parameters::freqID, &Parameters::widthID, &Parameters::peakID })
                        parameter (*id).setValueNotifyingHost (position);

                // Drawn at twice the size, which is why the width is 1600 and the coordinates
                // below are doubled before a pixel is read.
                const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds(), true, 2.0f);
                ASSERT_EQ (snapshot.getWidth(), 1600);

                for (const auto& knob : knobs)
                {
                    auto& slider = (*editor).*knob.slider;
                    // Angles run clockwise from the top, from 1.2 pi at the lower left to 2.8 pi
                    // at the lower right. A noise knob halfway along stands at 2 pi, straight up,
                    // so its thumb is at (150, 116) and pixel (300, 232) is read. The proportion
                    // comes from the slider itself, since a knob's value need not match the
                    // position sent.
                    const auto angle = 1.2f * juce::MathConstants<float>::pi +
                                       (float) slider.valueToProportionOfLength (slider.getValue()) * 1.6f *
                                           juce::MathConstants<float>::pi;
                    const auto thumb =
                        knob.centre + juce::Point<float> (std::sin (angle), -std::cos (angle)) * knob.orbit;
                    const auto pixel =
                        snapshot.getPixelAt (juce::roundToInt (thumb.x * 2), juce::roundToInt (thumb.y * 2));
                    EXPECT_GT (pixel.getBrightness(), 0.95f) << slider.getName() << " at " << position;

                    // Opposite the thumb, inside the disc: the flat fill.
                    const auto across = knob.centre - (thumb - knob.centre) * 0.6f;
                    const auto fill =
                        snapshot.getPixelAt (juce::roundToInt (across.x * 2), juce::roundToInt (across.y * 2));
                    // The colour must match exactly, so the sample is taken well inside the disc,
                    // at 0.6 of the orbit, away from the thumb and the smoothed edge.
                    EXPECT_EQ (fill.getRed(), knob.fill.getRed());
                    EXPECT_EQ (fill.getGreen(), knob.fill.getGreen());
                    EXPECT_EQ (fill.getBlue(), knob.fill.getBlue());
                }
            });
    }
}

//==============================================================================
// While the host automates one knob, the window repaints that knob's area only (its dot and
// its value text), never the artwork behind the rest of the face.
TEST_F (EditorFixture, AutomationRepaintsOnlyTheMovingKnob)
{
    // Told of every area of the editor that needs painting again.
    struct RepaintRecorder : juce::CachedComponentImage
    {
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override
        {
            whole = true;
            // Returning true lets the repaint continue as it would without the recorder.
            return true;
        }
        bool invalidate (const juce::Rectangle<int>& area) override
        {
            areas.add (area);
            return true;
        }
        void releaseResources() override {}

        juce::RectangleList<int> areas;
        bool whole = false;
    };

    const std::pair<const juce::String*, juce::Slider TWKestruneAudioProcessorEditor::*> knobs[] = {
        { &Parameters::freqID, &TWKestruneAudioProcessorEditor::freqSlider },
        { &Parameters::noiseID, &TWKestruneAudioProcessorEditor::noiseSlider },
        { &Parameters::toneID, &TWKestruneAudioProcessorEditor::toneSlider },
        { &Parameters::peakID, &TWKestruneAudioProcessorEditor::peakSlider },
    };

    for (const auto& [id, slider] : knobs)
    {
        // The copies in the capture list are there because C++17 does not let a lambda capture
        // structured bindings by reference.
        onMessageThread (
            [&, id = id, slider = slider]
            {
                // A hidden component ignores repaint requests, and the recorder would hear of
                // none.
                editor->setVisible (true);
                auto* recorder = new RepaintRecorder();
                editor->setCachedComponentImage (recorder); // the editor owns it, and repaints
                recorder->whole = false;                    // whole once on taking it
                recorder->areas.clear();

                // Several positions are sent so that the knob has to move at least once, whatever
                // value it started from.
                for (float position : { 0.1f, 0.4f, 0.7f, 1.0f })
                    parameter (*id).setValueNotifyingHost (position);

                // The knob's bounds and the recorded areas are both in the editor's coordinates.
                // The check uses the smallest rectangle around all the areas, so one stray repaint
                // outside the knob is enough to fail it.
                const auto knobArea = ((*editor).*slider).getBounds();
                EXPECT_FALSE (recorder->whole) << *id;
                EXPECT_FALSE (recorder->areas.isEmpty()) << *id << ": the knob did not repaint";
                EXPECT_TRUE (knobArea.contains (recorder->areas.getBounds()))
                    << *id << " repainted " << recorder->areas.getBounds().toString() << " outside "
                    << knobArea.toString();

                // This deletes the recorder, so the pointer must not be used after this line.
                editor->setCachedComponentImage (nullptr);
            });
    }
}

//==============================================================================
// The host opens and closes the window again and again while automation runs on another
// thread: nothing may reach a destroyed knob.
TEST_F (EditorFixture, OpenAndCloseTwoHundredTimesUnderAutomation)
{
    // The fixture's own editor is closed first, so that the loop starts with no window open.
    onMessageThread ([this] { editor.reset(); });

    std::atomic<bool> running{ true };
    // The thread reaches the parameters through the processor, which therefore has to outlive it.
    // Nothing between here and join may return early, because destroying a thread that is still
    // joinable ends the program.
    std::thread automation (
        [&]
        {
            const juce::String* ids[] = { &Parameters::noiseID, &Parameters::toneID,  &Parameters::mixID,
                                          &Parameters::freqID,  &Parameters::widthID, &Parameters::peakID };
            for (int step = 0; running; ++step)
                for (auto* id : ids)
                    parameter (*id).setValueNotifyingHost ((float) ((step * 7) % 100) / 100.0f);
        });

    for (int i = 0; i < 200; ++i)
    {
        onMessageThread (
            [this]
            {
                editor.reset (dynamic_cast<TWKestruneAudioProcessorEditor*> (processor->createEditor()));
                // The editor is not shown on the desktop here, so the snapshot is what makes its
                // paint code run.
                editor->createComponentSnapshot (editor->getLocalBounds()); // paint it once
            });
        // Closing is a separate message, which leaves room for updates posted by the automation
        // thread to arrive while the window is open and after it has gone.
        onMessageThread ([this] { editor.reset(); });
    }

    running = false;
    // Joined before the final empty message, so no new update can be posted behind it.
    automation.join();
    onMessageThread ([] {}); // let pending knob updates run out
    // There is no value to compare: the test passes by getting here without a crash.
    SUCCEED();
}

// The tests hand their work to the message thread and wait for it, so they are started through a
// helper that pairs them with a message loop; its result becomes the exit code.
int main (int argc, char** argv)
{
    return runTestsBesideMessageLoop (argc, argv);
}
