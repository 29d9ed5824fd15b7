/*
 * Tests the tuner's editor against a live processor: the layout in the 560 x 660 design space,
 * what each mode shows or lets the user edit, the text and colour of the three footer read-outs,
 * the parameter attachments, tooltips, stored-width scaling, painted colours and header spacing.
 * Most tests set processor fields directly and call timerCallback by hand, so the effect of one
 * tick is checked at once; two tests instead run the message loop so the editor's own timer does
 * the work. HostRecorder listens on the processor to check the order of gestures and changes a
 * host would see. The last test opens and closes editors while a second thread keeps calling
 * processBlock.
 */
#include "tuner/TunerEditor.h"
#include "tuner/TunerProcessor.h"

#include "tests/support/EditorUser.h"
#include "tests/tuner/TunerEditorTestSupport.h"
#include "tests/tuner/TunerTestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using editortest::render;

namespace
{
// Colours the editor is expected to paint and set on labels. They are compared exactly, so a
// change to the editor's palette must be copied here.
const juce::Colour textColour (0xffe8eaed), dimText (0xff7a828f), accent (0xffffb627), window (0xff14161a),
    scope (0xff1c1f26), outline (0xff2e333d), track (0xff474d58);

// Builds a string from UTF-8 bytes, so a multibyte character such as the middle dot in the status
// line becomes one character in the comparison.
juce::String utf8 (const char* s) { return juce::String::fromUTF8 (s); }

// Owns a processor and an editor over it. The processor is declared first, so it is destroyed
// after the editor that refers to it.
struct Editor
{
    // A positive storedWidth goes into the state's "editorWidth" property before the editor is
    // built, so the constructor sees it as a restored width; zero or less leaves the property
    // unset.
    explicit Editor (int storedWidth = 0)
    {
        if (storedWidth > 0)
            processor.parameters.state.setProperty ("editorWidth", storedWidth, nullptr);
        editor = std::make_unique<TunerEditor> (processor);
    }

    // Sets the mode through its parameter in plain units, the path a host or automation uses, not
    // through the processor's mode field.
    void setMode (int mode) { tunertest::setPlain (processor, "mode", (float) mode); }

    TunerProcessor processor;
    std::unique_ptr<TunerEditor> editor;
};

juce::Colour textColourOf (juce::Label& label) { return label.findColour (juce::Label::textColourId); }
} // namespace

TEST (TunerEditor, ControlsSitAtTheirDesignRectangles)
{
    Editor e;
    auto& ed = *e.editor;

    // Expected bounds of each control in design pixels, relative to the content component that the
    // editor scales as a whole.
    const struct { juce::Component* c; int x, y, w, h; } places[] = {
        { &ed.presetBar.previousButton, 16, 58, 24, 24 }, { &ed.presetBar.nextButton, 42, 58, 24, 24 },
        { &ed.presetBar.presetBox, 72, 58, 232, 24 },     { &ed.presetBar.saveButton, 310, 58, 60, 24 },
        { &ed.presetBar.deleteButton, 374, 58, 64, 24 },  { &ed.pitchScope, 16, 98, 528, 96 },
        { &ed.retuneCaption, 68, 230, 72, 11 },           { &ed.retuneKnob, 68, 243, 72, 58 },
        { &ed.flexTuneCaption, 244, 230, 72, 11 },        { &ed.flexTuneKnob, 244, 243, 72, 58 },
        { &ed.humanizeCaption, 420, 230, 72, 11 },        { &ed.humanizeKnob, 420, 243, 72, 58 },
        { &ed.throatCaption, 68, 311, 72, 11 },           { &ed.throatKnob, 68, 324, 72, 58 },
        { &ed.vibratoCaption, 244, 311, 72, 11 },         { &ed.vibratoKnob, 244, 324, 72, 58 },
        { &ed.trackingCaption, 420, 311, 72, 11 },        { &ed.trackingKnob, 420, 324, 72, 58 },
        { &ed.modeCaption, 16, 416, 40, 24 },             { &ed.modeBox, 58, 416, 120, 24 },
        { &ed.voiceCaption, 186, 416, 44, 24 },           { &ed.voiceBox, 232, 416, 70, 24 },
        { &ed.engineCaption, 312, 416, 50, 24 },          { &ed.engineBox, 362, 416, 182, 24 },
        { &ed.rootCaption, 16, 448, 40, 24 },             { &ed.rootBox, 58, 448, 66, 24 },
        { &ed.scaleCaption, 136, 448, 44, 24 },           { &ed.scaleBox, 184, 448, 360, 24 },
        { &ed.keyStabilityCaption, 16, 480, 88, 24 },     { &ed.keyStabilitySlider, 108, 480, 256, 24 },
        { &ed.holdButton, 380, 480, 72, 24 },             { &ed.resetKeyButton, 452, 480, 92, 24 },
        { &ed.keyboardCaption, 26, 520, 200, 12 },        { &ed.keyboard, 26, 536, 508, 64 },
        { &ed.keyLabel, 16, 633, 176, 20 },               { &ed.statusLabel, 192, 633, 176, 20 },
        { &ed.pitchLabel, 368, 633, 176, 20 },
    };

    for (const auto& p : places)
    {
        // Every control must be a child of content, not of the editor, or it would not scale with
        // the rest.
        EXPECT_EQ (p.c->getParentComponent(), &ed.content) << p.c->getName();
        EXPECT_EQ (p.c->getBounds(), juce::Rectangle<int> (p.x, p.y, p.w, p.h))
            << "at " << p.x << ", " << p.y;
    }

    // content keeps its design size at any window size; only its transform changes (see the resize
    // tests).
    EXPECT_EQ (ed.content.getBounds(), juce::Rectangle<int> (0, 0, 560, 660));
    // The preset band and the other areas below are the rectangles the paint code fills; the
    // painted-band test checks their colours.
    EXPECT_EQ (ed.presetBar.presetBand, juce::Rectangle<int> (0, 54, 560, 32));
    EXPECT_EQ (ed.tuneCaptionArea, juce::Rectangle<int> (16, 210, 528, 12));
    EXPECT_EQ (ed.scaleSourceCaptionArea, juce::Rectangle<int> (16, 396, 528, 12));
    EXPECT_EQ (ed.keyboardPanel, juce::Rectangle<int> (16, 514, 528, 96));
    EXPECT_EQ (ed.footerTop, 626);
}

TEST (TunerEditor, ModeDecidesWhatIsShownAndEditable)
{
    // Only MIDI Scale (0) shows the reset-key button, only Scale Preset (1) shows root and scale,
    // and only Custom (2) makes the keyboard editable and extends its caption; mode 3 and an
    // out-of-range 7 show none of these.
    const struct
    {
        int mode;
        bool rootAndScale, resetKey, editable;
        const char* caption;
    } cases[] = {
        { 0, false, true, false, "SCALE NOTES" },
        { 1, true, false, false, "SCALE NOTES" },
        { 2, false, false, true, "SCALE NOTES  -  CLICK TO EDIT" },
        { 3, false, false, false, "SCALE NOTES" },
        { 7, false, false, false, "SCALE NOTES" }, // out of range: all hidden, read-only
    };

    Editor e;
    auto& ed = *e.editor;

    // Built in MIDI Scale.
    EXPECT_FALSE (ed.rootBox.isVisible());
    // The editor starts in MIDI Scale layout because that is the mode parameter's value when it is
    // built.
    EXPECT_TRUE (ed.resetKeyButton.isVisible());

    for (const auto& c : cases)
    {
        // Writes the processor's mode field directly; the next tick applies the rules for it.
        e.processor.mode = c.mode;
        ed.timerCallback();

        for (auto* comp : { (juce::Component*) &ed.rootCaption, (juce::Component*) &ed.rootBox,
                            (juce::Component*) &ed.scaleCaption, (juce::Component*) &ed.scaleBox })
            EXPECT_EQ (comp->isVisible(), c.rootAndScale) << "mode " << c.mode;
        EXPECT_EQ (ed.resetKeyButton.isVisible(), c.resetKey) << "mode " << c.mode;
        EXPECT_EQ (ed.keyboard.editable, c.editable) << "mode " << c.mode;
        EXPECT_EQ (ed.keyboardCaption.getText(), c.caption) << "mode " << c.mode;
        // lastMode records the mode as read, even the out-of-range 7.
        EXPECT_EQ (ed.lastMode, c.mode);

        // Always there.
        for (auto* comp : { (juce::Component*) &ed.keyStabilitySlider, (juce::Component*) &ed.holdButton,
                            (juce::Component*) &ed.modeBox, (juce::Component*) &ed.voiceBox,
                            (juce::Component*) &ed.engineBox, (juce::Component*) &ed.keyboard,
                            (juce::Component*) &ed.pitchScope, (juce::Component*) &ed.retuneKnob })
            EXPECT_TRUE (comp->isVisible()) << "mode " << c.mode;
    }
}

TEST (TunerEditor, ModeFromTheParameterReachesTheControls)
{
    Editor e;
    e.setMode (1);
    e.editor->timerCallback();
    EXPECT_TRUE (e.editor->scaleBox.isVisible());

    // A new editor applies the current mode at once.
    e.setMode (2);
    // f first builds an editor while the mode is still at its default; the replacement built after
    // setMode (2) must show Custom's editable keyboard without any tick.
    Editor f;
    f.setMode (2);
    f.editor = std::make_unique<TunerEditor> (f.processor);
    EXPECT_TRUE (f.editor->keyboard.editable);
    EXPECT_EQ (f.editor->keyboardCaption.getText(), "SCALE NOTES  -  CLICK TO EDIT");
}

TEST (TunerEditor, ModeRulesRunOnlyOnAChange)
{
    Editor e;
    auto& ed = *e.editor;
    e.processor.mode = 1;
    ed.timerCallback();

    // Something else hid the box; the same mode on the next tick leaves it alone.
    ed.rootBox.setVisible (false);
    // The mode rules run only when the mode differs from lastMode, so a tick with the same mode
    // does not restore the box that was hidden.
    ed.timerCallback();
    EXPECT_FALSE (ed.rootBox.isVisible());
}

TEST (TunerEditor, StatusLineNamesTheEngineAndItsDelay)
{
    Editor e;
    auto& ed = *e.editor;

    // Nothing has been prepared yet, so there is no rate to turn the latency into milliseconds and
    // the label shows "--".
    ed.timerCallback();
    EXPECT_EQ (ed.statusLabel.getText(), "--"); // no sample rate yet

    const auto dot = utf8 ("\xc2\xb7");
    // The delay is latency / rate x 1000, rounded to the nearest whole number with ties to even:
    // 2028/44100 = 45.99 gives 46, 1380/44100 = 31.29 gives 31, 1320/48000 = 27.5 gives 28 and
    // 1272/48000 = 26.5 gives 26. An engine index with no name, such as 7, is shown as "?".
    const struct { double rate; int latency, engine; juce::String expected; } cases[] = {
        { 44100.0, 2028, 3, "running Studio " + dot + " 46 ms" },
        { 44100.0, 2028, 0, "running Rubber Band " + dot + " 46 ms" },
        { 44100.0, 2028, 7, "running ? " + dot + " 46 ms" },
        { 44100.0, 1380, 2, "running Live " + dot + " 31 ms" },
        { 48000.0, 1320, 1, "running Signalsmith " + dot + " 28 ms" }, // 27.5 to the even 28
        { 48000.0, 1272, 1, "running Signalsmith " + dot + " 26 ms" }, // 26.5 to the even 26
    };

    for (const auto& c : cases)
    {
        // What the processor last prepared for and told the host.
        e.processor.lifecycle.preparedRate = c.rate;
        e.processor.lifecycle.latency = c.latency;
        e.processor.currentEngineType = c.engine;
        ed.timerCallback();
        EXPECT_EQ (ed.statusLabel.getText(), c.expected);
        // The status line keeps the track colour in every case.
        EXPECT_EQ (textColourOf (ed.statusLabel), track);
    }
}

TEST (TunerEditor, PitchReadOutShowsNoteFrequencyAndCorrection)
{
    // The read-out joins note name, Hz to one decimal and, only while correcting, signed whole
    // cents, three spaces apart. The note is 69 + 12 log2 (hz/440) rounded half away from zero:
    // 452.6 Hz is 48.9 cents above A4 and stays A4, 453.3 Hz is 51.5 cents and becomes A#4, 20000
    // Hz (about note 135) is named as 127 and 1 Hz as note 0. Confidence below tracking, or 0 Hz,
    // gives "no pitch"; confidence equal to tracking (0.55) still shows a pitch.
    const struct
    {
        float hz, confidence, tracking;
        bool correcting;
        float cents;
        const char* expected;
        juce::uint32 colour;
    } cases[] = {
        { 440.0f, 0.9f, 0.55f, false, 12.4f, "A4   440.0 Hz", 0xff7a828f },
        { 440.0f, 0.9f, 0.55f, true, 12.4f, "A4   440.0 Hz   +12 cents", 0xffffb627 },
        { 440.0f, 0.9f, 0.55f, true, -0.3f, "A4   440.0 Hz   -0 cents", 0xffffb627 },
        { 440.0f, 0.9f, 0.55f, true, 0.0f, "A4   440.0 Hz   +0 cents", 0xffffb627 },
        { 277.2f, 0.55f, 0.55f, true, -37.6f, "C#4   277.2 Hz   -38 cents", 0xffffb627 },
        { 261.63f, 0.8f, 0.3f, false, 0.0f, "C4   261.6 Hz", 0xff7a828f },
        { 452.6f, 0.8f, 0.3f, false, 0.0f, "A4   452.6 Hz", 0xff7a828f },   // 48.9 cents sharp: still A
        { 453.3f, 0.8f, 0.3f, false, 0.0f, "A#4   453.3 Hz", 0xff7a828f },  // 51.5 cents sharp
        { 427.473969f, 0.8f, 0.3f, false, 0.0f, "A4   427.5 Hz", 0xff7a828f }, // note exactly 68.5: away from zero, not to the even G#
        { 20000.0f, 0.9f, 0.3f, false, 0.0f, "G9   20000.0 Hz", 0xff7a828f }, // note 135 named as 127
        { 1.0f, 0.9f, 0.3f, false, 0.0f, "C-1   1.0 Hz", 0xff7a828f },      // below note 0
        { 440.0f, 0.5f, 0.55f, true, 5.0f, "no pitch", 0xff7a828f },
        { 0.0f, 0.9f, 0.55f, true, 5.0f, "no pitch", 0xff7a828f },
    };

    Editor e;
    for (const auto& c : cases)
    {
        // One editor serves all cases, so each case also checks that nothing of the previous one
        // is left over.
        e.processor.detectedHz = c.hz;
        e.processor.detectedConfidence = c.confidence;
        e.processor.tracking = c.tracking;
        e.processor.isCorrecting = c.correcting;
        e.processor.appliedCorrectionCents = c.cents;
        e.editor->timerCallback();
        EXPECT_EQ (e.editor->pitchLabel.getText(), c.expected) << c.hz;
        EXPECT_EQ (textColourOf (e.editor->pitchLabel), juce::Colour (c.colour)) << c.hz;
    }
}

TEST (TunerEditor, KeyReadOutFollowsScaleSourceAndKey)
{
    // keyCode holds the root pitch class in its low bits and marks major with a higher bit: 263 =
    // 256 + 7 is G major, 9 is A minor, 523 = 512 + 11 is B major. "(held)" is added only when
    // hold and hasKey are both set. Without a valid scale, modes 0 and 1 show "waiting for MIDI"
    // in the accent colour; otherwise modes 1 and 2 show their names, 3 and 9 show "Chromatic",
    // and -2 shows "MIDI".
    const struct
    {
        int mode;
        bool scaleValid;
        int keyCode;
        bool hold, hasKey;
        const char* expected;
        juce::uint32 colour;
    } cases[] = {
        { 0, false, 256, false, false, "waiting for MIDI", 0xffffb627 },
        { 1, false, 256, false, false, "waiting for MIDI", 0xffffb627 },
        { 0, true, 263, true, true, "G major  (held)", 0xffe8eaed },
        { 0, true, 9, false, true, "A minor", 0xffe8eaed },
        { 0, true, 9, true, false, "A minor", 0xffe8eaed },
        { 0, true, 256 + 1, false, true, "C# major", 0xffe8eaed },
        { 0, true, 512 + 11, false, true, "B major", 0xffe8eaed }, // any bit above the low eight
        { 1, true, 263, true, true, "Scale Preset", 0xffe8eaed },
        { 2, true, 263, true, true, "Custom", 0xffe8eaed },
        { 3, true, 263, true, true, "Chromatic", 0xffe8eaed },
        { 9, true, 263, true, true, "Chromatic", 0xffe8eaed },
        { -2, true, 263, true, true, "MIDI", 0xffe8eaed },
    };

    Editor e;
    for (const auto& c : cases)
    {
        e.processor.mode = c.mode;
        e.processor.scaleValid = c.scaleValid;
        // The key tracker's fields are written directly, with no MIDI played.
        e.processor.keyTracker.keyCode = c.keyCode;
        e.processor.keyTracker.hold = c.hold;
        e.processor.keyTracker.hasKey = c.hasKey;
        e.editor->timerCallback();
        EXPECT_EQ (e.editor->keyLabel.getText(), c.expected) << "mode " << c.mode << " key " << c.keyCode;
        EXPECT_EQ (textColourOf (e.editor->keyLabel), juce::Colour (c.colour)) << c.expected;
    }
}

TEST (TunerEditor, ReadOutsStartAsDashesInTheirStyles)
{
    Editor e;
    auto& ed = *e.editor;

    const struct { juce::Label* label; float height; bool bold; juce::Colour colour; juce::Justification just; } labels[] = {
        { &ed.statusLabel, 11.0f, false, track, juce::Justification::centred },
        { &ed.pitchLabel, 12.5f, true, dimText, juce::Justification::centredRight },
        { &ed.keyLabel, 12.5f, false, dimText, juce::Justification::centredLeft },
    };
    for (const auto& l : labels)
    {
        // Before any tick each read-out shows "--".
        EXPECT_EQ (l.label->getText(), "--");
        EXPECT_FLOAT_EQ (l.label->getFont().getHeight(), l.height);
        EXPECT_EQ (l.label->getFont().isBold(), l.bold);
        EXPECT_EQ (textColourOf (*l.label), l.colour);
        EXPECT_EQ (l.label->getJustificationType(), l.just);
    }

    // Captions: grey bold 10 capitals; the knob captions centred, the others centred-left.
    const struct { juce::Label* label; const char* text; juce::Justification just; } captions[] = {
        { &ed.retuneCaption, "RETUNE", juce::Justification::centred },
        { &ed.flexTuneCaption, "FLEX-TUNE", juce::Justification::centred },
        { &ed.humanizeCaption, "HUMANIZE", juce::Justification::centred },
        { &ed.throatCaption, "THROAT", juce::Justification::centred },
        { &ed.vibratoCaption, "VIBRATO", juce::Justification::centred },
        { &ed.trackingCaption, "TRACKING", juce::Justification::centred },
        { &ed.modeCaption, "MODE", juce::Justification::centredLeft },
        { &ed.rootCaption, "ROOT", juce::Justification::centredLeft },
        { &ed.scaleCaption, "SCALE", juce::Justification::centredLeft },
        { &ed.voiceCaption, "VOICE", juce::Justification::centredLeft },
        { &ed.engineCaption, "ENGINE", juce::Justification::centredLeft },
        { &ed.keyStabilityCaption, "KEY STABILITY", juce::Justification::centredLeft },
        { &ed.keyboardCaption, "SCALE NOTES", juce::Justification::centredLeft },
    };
    for (const auto& c : captions)
    {
        EXPECT_EQ (c.label->getText(), c.text);
        EXPECT_EQ (c.label->getJustificationType(), c.just) << c.text;
        EXPECT_EQ (textColourOf (*c.label), dimText) << c.text;
        EXPECT_TRUE (c.label->getFont().isBold()) << c.text;
        // Every caption shares the same style; only the text and justification differ.
        EXPECT_FLOAT_EQ (c.label->getFont().getHeight(), 10.0f) << c.text;
    }

    EXPECT_EQ (ed.holdButton.getButtonText(), "Hold");
    EXPECT_EQ (ed.resetKeyButton.getButtonText(), "Reset Key");
}

TEST (TunerEditor, KnobsAreBoundRotaryControls)
{
    Editor e;
    auto& ed = *e.editor;

    const struct { juce::Slider* knob; const char* id; } knobs[] = {
        { &ed.retuneKnob, "retune_speed" }, { &ed.flexTuneKnob, "flex_tune" }, { &ed.humanizeKnob, "humanize" },
        { &ed.throatKnob, "throat" },       { &ed.vibratoKnob, "nat_vibrato" }, { &ed.trackingKnob, "tracking" },
    };

    for (const auto& k : knobs)
    {
        auto* parameter = e.processor.parameters.getParameter (k.id);
        const auto range = parameter->getNormalisableRange();
        // Each knob is a vertical-drag rotary with a 52 x 15 value box below it.
        EXPECT_EQ (k.knob->getSliderStyle(), juce::Slider::RotaryVerticalDrag) << k.id;
        EXPECT_EQ (k.knob->getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_EQ (k.knob->getTextBoxWidth(), 52);
        EXPECT_EQ (k.knob->getTextBoxHeight(), 15);
        EXPECT_FALSE (k.knob->isTextBoxEditable() == false);
        const auto arc = k.knob->getRotaryParameters();
        // The arc runs from 1.2 pi to 2.8 pi radians, a sweep of 1.6 pi (288 degrees), and stops
        // at both ends.
        EXPECT_NEAR (arc.startAngleRadians, 3.7699115f, 1.0e-5f);
        EXPECT_NEAR (arc.endAngleRadians, 8.796459f, 1.0e-5f);
        EXPECT_TRUE (arc.stopAtEnd);
        // Transparent box outline and background, so only the value text shows over the panel.
        EXPECT_EQ (k.knob->findColour (juce::Slider::textBoxOutlineColourId), juce::Colour (0x00000000));
        EXPECT_EQ (k.knob->findColour (juce::Slider::textBoxBackgroundColourId), juce::Colour (0x00000000));
        EXPECT_EQ (k.knob->findColour (juce::Slider::textBoxTextColourId), textColour);

        // Bound both ways: the knob shows the parameter's own text and moves it.
        EXPECT_EQ (k.knob->getTextFromValue (k.knob->getValue()), parameter->getCurrentValueAsText()) << k.id;
        // Eighty per cent of the normalised range, turned into plain units, so a skewed range is
        // also checked where its skew shows.
        const float target = range.convertFrom0to1 (0.8f);
        k.knob->setValue (target, juce::sendNotificationSync);
        // Compared in plain units with a tolerance of 0.1 % of the full range.
        EXPECT_NEAR (range.convertFrom0to1 (parameter->getValue()), target, 1.0e-3f * (range.end - range.start)) << k.id;
    }

    EXPECT_EQ (ed.keyStabilitySlider.getSliderStyle(), juce::Slider::LinearHorizontal);
    EXPECT_EQ (ed.keyStabilitySlider.getTextBoxPosition(), juce::Slider::TextBoxRight);
    EXPECT_EQ (ed.keyStabilitySlider.getTextBoxWidth(), 44);
    EXPECT_EQ (ed.keyStabilitySlider.getTextBoxHeight(), 18);

    // Synchronous notification, so the attachment has updated key_hold by the next line.
    ed.holdButton.setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (tunertest::getPlain (e.processor, "key_hold"), 1.0f);
}

TEST (TunerEditor, ChoiceBoxesListTheParameterChoices)
{
    Editor e;
    auto& ed = *e.editor;

    // Item ids are the choice index plus 1, because a ComboBox id of 0 means no selection.
    ASSERT_EQ (ed.modeBox.getNumItems(), 4);
    const char* modes[] = { "MIDI Scale", "Scale Preset", "Custom", "Chromatic" };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (ed.modeBox.getItemText (i), modes[i]);
        EXPECT_EQ (ed.modeBox.getItemId (i), i + 1);
    }
    EXPECT_EQ (ed.rootBox.getNumItems(), 12);
    EXPECT_EQ (ed.rootBox.getItemText (1), "C#");
    EXPECT_EQ (ed.scaleBox.getNumItems(), 13);
    EXPECT_EQ (ed.voiceBox.getNumItems(), 3);
    EXPECT_EQ (ed.engineBox.getNumItems(), 4);

    // The attachment follows the parameter.
    tunertest::setPlain (e.processor, "voice_range", 2.0f);
    // voice_range 2 is the third choice, so the attached box selects id 3.
    EXPECT_EQ (ed.voiceBox.getSelectedId(), 3);

    // Items only for choice parameters; ids keep the choice index when a text is empty.
    juce::ComboBox box;
    // Neither a non-choice parameter nor an unknown id adds items, so the box stays empty after
    // both calls.
    fillChoiceItems (box, e.processor.parameters, "retune_speed");
    fillChoiceItems (box, e.processor.parameters, "no_such_parameter");
    EXPECT_EQ (box.getNumItems(), 0);

    juce::AudioParameterChoice withGap (juce::ParameterID { "gap", 0 }, "Gap", juce::StringArray { "A", "", "C" }, 0);
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "gap", 0 }, "Gap",
                                                              juce::StringArray { "A", "", "C" }, 0));
    // A second processor only hosts a separate state holding one choice parameter whose middle
    // text is empty.
    TunerProcessor host; // any processor can own a second state for this
    juce::AudioProcessorValueTreeState state (host, nullptr, "GAP", std::move (layout));
    fillChoiceItems (box, state, "gap");
    // The empty choice gets no item, but "C" keeps id 3 (index 2 + 1), so selecting it still maps
    // to the right choice index.
    ASSERT_EQ (box.getNumItems(), 2);
    EXPECT_EQ (box.getItemId (0), 1);
    EXPECT_EQ (box.getItemId (1), 3);
    EXPECT_EQ (box.getItemText (1), "C");
}

TEST (TunerEditor, TooltipsAreSetOnTheControls)
{
    Editor e;
    auto& ed = *e.editor;

    EXPECT_EQ (ed.keyboard.getTooltip(), "Notes the voice is corrected to.\nIn Custom mode, click or drag to toggle them.");
    EXPECT_EQ (ed.pitchScope.getTooltip(),
               "Last few seconds of pitch.\nGrey is what you sang, amber is what comes out.\n"
               "Lit lanes are the notes being corrected to.");
    EXPECT_EQ (ed.resetKeyButton.getTooltip(), "Forget the detected key and re-detect from the next chords.");
    EXPECT_TRUE (ed.rootBox.getTooltip().isEmpty());
    EXPECT_TRUE (ed.scaleBox.getTooltip().isEmpty());
    EXPECT_TRUE (ed.modeCaption.getTooltip().isEmpty());
    // Only the start or end of the longer tooltips is checked, so their middle can be reworded
    // freely.
    EXPECT_TRUE (ed.modeBox.getTooltip().endsWith ("Scale Preset and automate ROOT and SCALE."));
    EXPECT_TRUE (ed.voiceBox.getTooltip().startsWith ("Expected range of the sung part.\nLow 55-500 Hz"));

    // The dashes are single characters, not bytes.
    EXPECT_TRUE (ed.keyStabilitySlider.getTooltip().contains (utf8 ("single chord \xe2\x80\x94 hold a G in C")));
    EXPECT_TRUE (ed.engineBox.getTooltip().contains (utf8 ("it is the same\nperformance rendered better")));
    // indexOfChar finds the em dash, code point 0x2014, as a single character.
    EXPECT_EQ (ed.engineBox.getTooltip().indexOfChar ((juce::juce_wchar) 0x2014) > 0, true);
    for (auto* knob : { &ed.retuneKnob, &ed.flexTuneKnob, &ed.humanizeKnob, &ed.throatKnob, &ed.vibratoKnob,
                        &ed.trackingKnob })
        EXPECT_TRUE (knob->getTooltip().isNotEmpty());
    EXPECT_TRUE (ed.retuneKnob.getTooltip().startsWith ("How fast pitch snaps to the target.\n"));
    EXPECT_TRUE (ed.holdButton.getTooltip().startsWith ("Freeze the key"));
}

TEST (TunerEditor, NoteMaskComesFromTheProcessorOrTheCustomNotes)
{
    Editor e;
    auto& ed = *e.editor;

    // 2741 sets bits 0, 2, 4, 5, 7, 9 and 11: C, D, E, F, G, A and B.
    e.processor.activeMaskBits = 2741; // C major
    ed.timerCallback();
    EXPECT_EQ (ed.keyboard.mask, 2741);
    EXPECT_EQ (ed.pitchScope.mask, 2741);

    // Custom shows the parameter at once, before the audio thread publishes anything.
    tunertest::setPlain (e.processor, "custom_notes", 1234.0f);
    e.processor.mode = 2;
    ed.timerCallback();
    EXPECT_EQ (ed.keyboard.mask, 1234);
    EXPECT_EQ (ed.pitchScope.mask, 1234);

    // Leaving Custom returns both views to the processor's published mask.
    e.processor.mode = 3;
    e.processor.activeMaskBits = 4095;
    ed.timerCallback();
    EXPECT_EQ (ed.keyboard.mask, 4095);
}

namespace
{
// What a host hears about parameters: gestures and value changes in order.
struct HostRecorder : juce::AudioProcessorListener
{
    // Values are recorded to six decimals, so a whole sequence compares as one vector of strings.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        events.push_back ("change " + juce::String (index) + " " + juce::String (value, 6));
    }
    // Not needed for these checks; left empty.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.push_back ("begin " + juce::String (index));
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.push_back ("end " + juce::String (index));
    }

    std::vector<juce::String> events;
};
} // namespace

TEST (TunerEditor, KeyboardEditIsOneUndoStepForTheHost)
{
    Editor e;
    auto& ed = *e.editor;
    // 2741 + 2 is C major with C# (bit 1) added.
    tunertest::setPlain (e.processor, "custom_notes", 2741.0f + 2.0f); // C major and C#
    e.processor.mode = 2;
    ed.timerCallback();
    ASSERT_TRUE (ed.keyboard.editable);

    HostRecorder host;
    e.processor.addListener (&host);

    // A click on the lit C# (keyboard pixels) clears it.
    ed.keyboard.mouseDown (editortest::mouseAt (ed.keyboard, 73, 13));
    e.processor.removeListener (&host);

    const int index = e.processor.parameters.getParameter ("custom_notes")->getParameterIndex();
    // Exactly one begin, one change and one end for the same parameter, a single undo step. The
    // change is 2741/4095 normalised, as custom_notes spans 0..4095.
    const std::vector<juce::String> expected { "begin " + juce::String (index),
                                               "change " + juce::String (index) + " " + juce::String (2741.0f / 4095.0f, 6),
                                               "end " + juce::String (index) };
    EXPECT_EQ (host.events, expected);
    EXPECT_EQ (tunertest::getPlain (e.processor, "custom_notes"), 2741.0f);

    // The next tick shows the edited mask in both views.
    ed.timerCallback();
    EXPECT_EQ (ed.keyboard.mask, 2741);
    EXPECT_EQ (ed.pitchScope.mask, 2741);
}

TEST (TunerEditor, ResetKeyPulsesTheTriggerInOneGesture)
{
    Editor e;
    HostRecorder host;
    e.processor.addListener (&host);
    // Calls the click handler directly, without a mouse event.
    e.editor->resetKeyButton.onClick();
    e.processor.removeListener (&host);

    const int index = e.processor.parameters.getParameter ("key_reset")->getParameterIndex();
    // Only the first three events are checked: begin, a change to 1, end. Anything after them is
    // not examined.
    ASSERT_GE (host.events.size(), 3u);
    EXPECT_EQ (host.events.front(), "begin " + juce::String (index));
    EXPECT_EQ (host.events[1], "change " + juce::String (index) + " 1.000000");
    EXPECT_EQ (host.events[2], "end " + juce::String (index));
}

TEST (TunerEditor, StoredWidthSetsTheWindowAndTheScale)
{
    const editoruser::LargeDisplay display; // one that takes every width stored here
    // Scale is width / 560 and height is width x 660 / 560, rounded: 840 gives 1.5 and 990, 700
    // gives 1.25 and 825, 434 gives 0.775 and 511.5, shown as 512. No stored width opens at the
    // design size.
    const struct { int stored, width, height; float scale; } cases[] = {
        { 840, 840, 990, 1.5f }, { 700, 700, 825, 1.25f }, { 434, 434, 512, 0.775f }, { 0, 560, 660, 1.0f },
    };

    for (const auto& c : cases)
    {
        Editor e (c.stored);
        EXPECT_EQ (e.editor->getWidth(), c.width) << c.stored;
        EXPECT_EQ (e.editor->getHeight(), c.height) << c.stored;
        EXPECT_EQ (e.editor->content.getTransform(), juce::AffineTransform::scale (c.scale)) << c.stored;
        EXPECT_EQ (e.editor->content.getBounds(), juce::Rectangle<int> (0, 0, 560, 660));
        // The width in use is written back to the state, even when none was stored.
        EXPECT_EQ ((int) e.processor.parameters.state.getProperty ("editorWidth"), c.width);
    }
}

// A stored width from a damaged project or a preset opens within the window's limits (420 to
// 1120 wide) at the design aspect; one that says nothing usable opens at the design size.
TEST (TunerEditor, StoredWidthOpensWithinTheLimits)
{
    // Widths are held to 420..1120 with the height at the 560:660 aspect (420 gives 495, 1120
    // gives 1320). A numeric string such as "5000" is read as a number; a non-numeric, negative or
    // zero width opens at the 560 design width.
    editoruser::expectStoredWidthsOpen<TunerProcessor, TunerEditor> (
        560,
        {
            { 5000, 1120, 1320 },   { 100, 420, 495 },      { 419, 420, 495 },  { 1121, 1120, 1320 },
            { 420, 420, 495 },      { 1120, 1120, 1320 },   { "5000", 1120, 1320 }, { "wide", 560, 660 },
            { -300, 560, 660 },     { 0, 560, 660 },
        },
        700);
}

// Each control moved as a user moves it reaches its own parameter and no other.
TEST (TunerEditor, EveryControlMovesItsOwnParameter)
{
    Editor e;
    auto& ed = *e.editor;
    // The custom notes follow the keyboard and the key reset its button, each tested on its own.
    editoruser::expectEachControlMovesItsOwnParameter (e.processor.parameters,
                                                       {
                                                           { "retune_speed", &ed.retuneKnob },
                                                           { "flex_tune", &ed.flexTuneKnob },
                                                           { "humanize", &ed.humanizeKnob },
                                                           { "throat", &ed.throatKnob },
                                                           { "nat_vibrato", &ed.vibratoKnob },
                                                           { "tracking", &ed.trackingKnob },
                                                           { "mode", &ed.modeBox },
                                                           { "root_note", &ed.rootBox },
                                                           { "scale_type", &ed.scaleBox },
                                                           { "voice_range", &ed.voiceBox },
                                                           { "engine", &ed.engineBox },
                                                           { "key_stability", &ed.keyStabilitySlider },
                                                           { "key_hold", &ed.holdButton },
                                                       },
                                                       { "custom_notes", "key_reset" });
}

// The editor is not driven by hand here: its own timer, on the real message loop, brings the
// processor's values to the read-outs and repaints the scope.
TEST (TunerEditor, TimerTicksEvery33msOnTheMessageLoop)
{
    Editor e;
    auto& ed = *e.editor;
    // A 33 ms interval gives about 30 ticks a second.
    EXPECT_TRUE (ed.isTimerRunning());
    EXPECT_EQ (ed.getTimerInterval(), 33);

    e.processor.detectedHz = 440.0f;
    e.processor.detectedConfidence = 0.9f;
    e.processor.tracking = 0.55f;
    e.processor.activeMaskBits = 2741;
    // Values are set only on the processor; the label can change only through the editor's own
    // timer on the message loop.
    EXPECT_TRUE (editoruser::runLoopUntil ([&] { return ed.pitchLabel.getText() == "A4   440.0 Hz"; }));
    EXPECT_EQ (ed.keyboard.mask, 2741);

    e.processor.detectedHz = 0.0f;
    EXPECT_TRUE (editoruser::runLoopUntil ([&] { return ed.pitchLabel.getText() == "no pitch"; }));
}

// The traces move with the history even while the notes stay the same, so every tick repaints the
// scope, not only a tick that changes the mask.
TEST (TunerEditor, EveryTickRepaintsTheScope)
{
    // Counts repaint requests instead of painting: a repaint of the scope reaches invalidate or
    // invalidateAll on its cached image, and each call adds one.
    struct RepaintCounter : juce::CachedComponentImage
    {
        int repaints = 0;
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { ++repaints; return false; }
        bool invalidate (const juce::Rectangle<int>&) override { ++repaints; return false; }
        void releaseResources() override {}
    };

    Editor e;
    auto& ed = *e.editor;
    e.processor.activeMaskBits = 2741;
    // A first tick publishes the mask, so the ticks below never change it.
    ed.timerCallback();
    // The scope owns the counter once it is set and deletes it when it is replaced.
    auto* counter = new RepaintCounter(); // owned by the scope from here
    ed.pitchScope.setCachedComponentImage (counter);
    // Setting the image may itself count, so the count starts from 0 after it is attached.
    counter->repaints = 0;

    for (int tick = 1; tick <= 3; ++tick)
    {
        // Only the history changes; each tick must still repaint exactly once.
        e.processor.sungHistory[tick] = 60.0f + (float) tick;
        ed.timerCallback();
        EXPECT_EQ (counter->repaints, tick);
    }
    EXPECT_EQ (ed.pitchScope.mask, 2741);
    // Detaches the counter while the editor still exists; the scope deletes it.
    ed.pitchScope.setCachedComponentImage (nullptr);
}

TEST (TunerEditor, StatusLineRoundsARealEngineLatency)
{
    // The PSOLA engine on High waits 2.5 periods of 150 Hz: 735 samples at 44100 Hz, 16.67 ms.
    TunerProcessor processor;
    tunertest::setPlain (processor, "engine", 2.0f);
    tunertest::setPlain (processor, "voice_range", 2.0f);
    // The rate is also set on the processor before prepareToPlay, as a host does.
    processor.setRateAndBufferSizeDetails (44100.0, 512);
    processor.prepareToPlay (44100.0, 512);
    ASSERT_EQ (processor.getLatencySamples(), 735);
    TunerEditor editor (processor);
    editor.timerCallback();
    // 735 / 44100 = 16.67 ms, rounded to 17.
    EXPECT_EQ (editor.statusLabel.getText(), "running Live " + utf8 ("\xc2\xb7") + " 17 ms");
    processor.releaseResources();
}

// Save, a name typed into the save window, Return: the preset is written into this product's own
// folder, <appdata>/Sorivanta/Sorivanta Tune/Presets, and becomes the current preset.
TEST (TunerEditor, ReturnInTheSaveWindowSavesIntoTheProductFolder)
{
    if (! editoruser::haveDisplay())
        GTEST_SKIP() << "needs a display";
    // X errors are ignored as a host would, so a failing window call does not end the test.
    editoruser::ignoreXErrorsLikeAHost();
    // The home folder is scoped to this test, so the preset is written outside the user's own
    // folders.
    editoruser::ScopedHome home;
    const auto folder = editoruser::ScopedHome::appData().getChildFile ("Sorivanta").getChildFile ("Sorivanta Tune")
                            .getChildFile ("Presets");

    Editor e;
    tunertest::setPlain (e.processor, "retune_speed", 0.5f);
    // The test expects an empty result from saving with Return.
    EXPECT_EQ (editoruser::saveWithReturn (e.editor->presetBar.saveButton, "Kept By Return"), "");

    const auto file = folder.getChildFile ("Kept By Return.xml");
    ASSERT_TRUE (file.existsAsFile()) << "nothing in " << folder.getFullPathName();
    const auto saved = juce::XmlDocument::parse (file);
    ASSERT_NE (saved, nullptr);
    // The saved file's root tag is the state's tag.
    EXPECT_EQ (saved->getTagName(), "TUNER_PARAMETERS");
    EXPECT_EQ (e.editor->presetBar.presetBox.getText(), "Kept By Return");
}

TEST (TunerEditor, ResizingRescalesAndRemembersTheWidth)
{
    Editor e;
    auto& ed = *e.editor;
    auto* constrainer = ed.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    // Resizing keeps the 560:660 design aspect between 420 x 495 and 1120 x 1320.
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 560.0 / 660.0);
    EXPECT_EQ (constrainer->getMinimumWidth(), 420);
    EXPECT_EQ (constrainer->getMinimumHeight(), 495);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1120);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1320);
    EXPECT_TRUE (ed.isResizable());

    struct Writes : juce::ValueTree::Listener
    {
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& id) override
        {
            if (id == juce::Identifier ("editorWidth"))
                ++count;
        }
        int count = 0;
    } writes;
    e.processor.parameters.state.addListener (&writes);

    ed.setSize (560, 660);
    // Setting the size the editor already has writes nothing to the state.
    EXPECT_EQ (writes.count, 0); // the stored width already

    // 1120 x 1000 is off the design aspect. The content scales by the height's ratio, 1000/660 =
    // 1.515, the smaller of the two (the width's is 2), so it is drawn 848.5 wide, while the
    // stored width is the editor's 1120.
    ed.setSize (1120, 1000);
    EXPECT_EQ (writes.count, 1);
    EXPECT_EQ ((int) e.processor.parameters.state.getProperty ("editorWidth"), 1120);
    const float s = 1000.0f / 660.0f;
    EXPECT_EQ (ed.content.getTransform(), juce::AffineTransform::scale (s));
    EXPECT_EQ (ed.content.getBounds(), juce::Rectangle<int> (0, 0, 560, 660));
    e.processor.parameters.state.removeListener (&writes);

    // Right of the scaled content (848.5 wide) the editor shows its window colour.
    const auto image = render (ed);
    EXPECT_EQ (image.getPixelAt (1000, 400), window);
    EXPECT_EQ (image.getPixelAt (860, 40), window);
    // (800, 40) lies inside the scaled header, so it shows the scope colour there.
    EXPECT_EQ (image.getPixelAt (800, 40), scope); // header band, scaled
}

TEST (TunerEditor, DesignSpaceIsPaintedInItsBands)
{
    Editor e;
    const auto image = render (*e.editor);

    const juce::Colour presetBandColour (0xff20232a); // 0xff1c1f26 brightened by 0.02, channels truncated
    const struct { int x, y; juce::Colour colour; } pixels[] = {
        { 500, 10, scope },  { 500, 52, scope }, { 500, 53, outline }, { 2, 53, outline },
        { 500, 54, presetBandColour }, { 450, 84, presetBandColour }, { 450, 85, outline }, { 450, 86, window },
        { 540, 216, outline }, { 540, 215, window }, { 540, 217, window },   // rule of "TUNE"
        { 540, 402, outline }, { 540, 401, window },                         // rule of "SCALE SOURCE"
        { 20, 605, scope },  { 540, 560, scope }, { 545, 560, window },      // keyboard panel
        { 10, 625, window }, { 10, 626, outline }, { 10, 627, scope }, { 500, 659, scope }, // footer
    };
    for (const auto& p : pixels)
        EXPECT_EQ (image.getPixelAt (p.x, p.y), p.colour) << p.x << ", " << p.y;

    // The panel's top-left corner pixel is rounded off, so it is not the panel colour.
    EXPECT_NE (image.getPixelAt (16, 514), scope); // rounded corner of the panel
}

TEST (TunerEditor, HeaderSpacesDotTuneAndVersionAfterTheTitle)
{
    Editor e;
    const auto image = render (*e.editor);

    // Columns of the header from x0 on holding pixels of a colour. Anti-aliased edges pass through
    // many greys, so each search starts past the text before it.
    auto columnsWith = [&image] (std::function<bool (juce::Colour)> match, int y0, int y1, int x0 = 0)
    {
        // For each column from x0 the column is recorded once if any pixel in rows y0..y1 matches,
        // so the list is in ascending x.
        std::vector<int> xs;
        for (int x = x0; x < 560; ++x)
            for (int y = y0; y < y1; ++y)
                if (match (image.getPixelAt (x, y)))
                {
                    xs.push_back (x);
                    break;
                }
        return xs;
    };
    auto close = [] (juce::Colour a, juce::Colour b, int tol)
    {
        // Each colour channel is compared within the tolerance; alpha is ignored.
        return std::abs (a.getRed() - b.getRed()) <= tol && std::abs (a.getGreen() - b.getGreen()) <= tol
               && std::abs (a.getBlue() - b.getBlue()) <= tol;
    };

    const auto title = columnsWith ([&] (juce::Colour c) { return close (c, textColour, 40); }, 5, 50);
    const auto dot = columnsWith ([&] (juce::Colour c) { return close (c, accent, 30); }, 20, 28);
    ASSERT_FALSE (title.empty());
    ASSERT_FALSE (dot.empty());
    // The title box starts at 16; its first ink column lies between 16 and 19.
    EXPECT_GE (title.front(), 16); // the box of the title starts at 16
    EXPECT_LE (title.front(), 19);

    // Dot 6 past the title's advance; the ink of the final "a" ends a little before that.
    const int gapToDot = dot.front() - title.back();
    EXPECT_GE (gapToDot, 6);
    EXPECT_LE (gapToDot, 9);
    EXPECT_LE (dot.back() - dot.front(), 5);

    // "TUNE" 12 past the dot in dim text, the version 44 past "TUNE" in the track colour.
    const auto tune = columnsWith ([&] (juce::Colour c) { return close (c, dimText, 12); }, 18, 36, dot.back() + 1);
    ASSERT_FALSE (tune.empty());
    EXPECT_GE (tune.front() - dot.front(), 12);
    EXPECT_LE (tune.front() - dot.front(), 14);

    // tuneEnd is the last dim column within 40 of the start of "TUNE", so the version search
    // begins after its ink and not on later grey pixels.
    int tuneEnd = tune.front();
    for (int x : tune)
        if (x < tune.front() + 40)
            tuneEnd = x;
    const auto version = columnsWith ([&] (juce::Colour c) { return close (c, track, 10); }, 20, 32, tuneEnd + 2);
    ASSERT_FALSE (version.empty());
    EXPECT_GE (version.front() - tune.front(), 44);
    EXPECT_LE (version.front() - tune.front(), 46);
}

TEST (TunerEditor, VersionTextCarriesTheModuleDate)
{
    Editor e;
    const auto module = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    // "%d %b %H:%M" gives two-digit day, month abbreviation, hours and minutes, e.g. 12 characters
    // with the colon at index 9.
    const auto expected = "v0.9.4 " + utf8 ("\xc2\xb7") + " " + module.getLastModificationTime().formatted ("%d %b %H:%M");
    EXPECT_EQ (e.editor->versionText, expected);

    // Day, abbreviated month, 24-hour time.
    const auto date = e.editor->versionText.fromFirstOccurrenceOf (utf8 (" \xc2\xb7 "), false, false);
    EXPECT_EQ (date.length(), 12);
    EXPECT_TRUE (date.substring (0, 2).containsOnly ("0123456789"));
    EXPECT_EQ (date[9], ':');
}

TEST (TunerEditor, OpensAndClosesRepeatedlyWhileAudioRuns)
{
    TunerProcessor processor;
    processor.setRateAndBufferSizeDetails (44100.0, 256);
    processor.prepareToPlay (44100.0, 256);

    // The audio thread feeds a 233 Hz sine at 0.3 into processBlock, block after block, until this
    // is cleared.
    std::atomic<bool> running { true };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        double phase = 0.0;
        while (running)
        {
            for (int i = 0; i < 256; ++i)
            {
                const float v = 0.3f * (float) std::sin (phase);
                phase += 2.0 * juce::MathConstants<double>::pi * 233.0 / 44100.0;
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);
            }
            processor.processBlock (buffer, midi);
        }
    });

    for (int round = 0; round < 12; ++round)
    {
        // The editor comes from the processor, as a host would get it, and the test owns it.
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        auto* tuner = dynamic_cast<TunerEditor*> (editor.get());
        ASSERT_NE (tuner, nullptr);
        for (int tick = 0; tick < 3; ++tick)
        {
            tuner->timerCallback();
            // Paints at half scale so each round also draws the whole editor.
            render (*tuner, 0.5f);
        }
        // The editor's own timer ticks too, up to the moment it is closed.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (40);
        // A new mode each round (0..3), so every new editor starts in a different mode.
        tunertest::setPlain (processor, "mode", (float) (round % 4));
        // The processor hears of the deletion before the editor is destroyed, in the order a host
        // uses.
        processor.editorBeingDeleted (editor.get());
        editor.reset();
    }

    running = false;
    // The audio thread is joined before releaseResources, so processBlock is no longer running
    // when resources are released.
    audio.join();
    processor.releaseResources();
}
