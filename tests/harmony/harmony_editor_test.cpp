#include "harmony/HarmonyEngineEditor.h"
#include "harmony/HarmonyEngineProcessor.h"
#include "tests/support/EditorUser.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <map>
#include <set>
#include <sys/stat.h>
#include <thread>

// The harmony editor on a real processor: its component tree (bounds in design units, visibility,
// texts) and its rendered pixels. Expected rectangles and colours are the design's own numbers.
namespace
{
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

void setParameter (HarmonyEngineProcessor& p, const char* id, float plainValue)
{
    auto* parameter = p.parameters.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

struct EditorFixture : ::testing::Test
{
    HarmonyEngineProcessor processor;
    std::unique_ptr<HarmonyEngineEditor> editor;

    HarmonyEngineEditor& open()
    {
        editor = std::make_unique<HarmonyEngineEditor> (processor);
        return *editor;
    }

    void setMode (int mode)
    {
        setParameter (processor, "mode", (float) mode);
        editor->timerCallback();
    }

    juce::Image render() { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }
};

juce::uint32 argb (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y).getARGB(); }

bool near (const juce::Image& image, int x, int y, juce::uint32 expected, int tolerance = 2)
{
    const auto c = image.getPixelAt (x, y);
    const juce::Colour e (expected);
    return std::abs (c.getRed() - e.getRed()) <= tolerance && std::abs (c.getGreen() - e.getGreen()) <= tolerance
           && std::abs (c.getBlue() - e.getBlue()) <= tolerance;
}

// Stands in for a component's cached image to see the repaints asked of it: the framework hands
// every repaint of the component, and of its children, to the cached image first.
struct RepaintRecorder : juce::CachedComponentImage
{
    juce::Array<juce::Rectangle<int>> areas;
    int wholeRepaints = 0;

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        ++wholeRepaints;
        return false;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.add (area);
        return false;
    }
    void releaseResources() override {}

    bool anyTouches (juce::Rectangle<int> area) const
    {
        for (const auto& a : areas)
            if (a.intersects (area))
                return true;
        return wholeRepaints > 0;
    }
    void clear()
    {
        areas.clear();
        wholeRepaints = 0;
    }
};

// Draws as usual and notes every glyph put down, with its origin and the font it is drawn in.
struct GlyphRecorder : juce::LowLevelGraphicsSoftwareRenderer
{
    struct Glyph
    {
        int number;
        float x;
        juce::Font font;
    };

    explicit GlyphRecorder (const juce::Image& image) : juce::LowLevelGraphicsSoftwareRenderer (image) {}

    void drawGlyph (int number, const juce::AffineTransform& t) override
    {
        glyphs.push_back ({ number, t.getTranslationX(), getFont() });
        juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (number, t);
    }

    std::vector<Glyph> glyphs;
};

// Paints the label with the text as the editor shows it, and checks what its look-and-feel drew:
// every glyph of the text, on one line and not shortened with dots, between the label's borders.
// `right` receives where the text's last advance ends.
::testing::AssertionResult showsInFull (juce::Label& label, const juce::String& text, float& right)
{
    label.setText (text, juce::dontSendNotification);
    juce::Image image (juce::Image::ARGB, label.getWidth(), label.getHeight(), true);
    GlyphRecorder recorder (image);
    {
        juce::Graphics g (recorder);
        label.paintEntireComponent (g, false);
    }

    const auto font = label.getLookAndFeel().getLabelFont (label);
    juce::Array<int> numbers;
    juce::Array<float> offsets;
    font.getGlyphPositions (text, numbers, offsets);
    std::vector<int> inked; // indices of the characters that leave ink
    for (int i = 0; i < numbers.size(); ++i)
        if (! juce::CharacterFunctions::isWhitespace (text[i]))
            inked.push_back (i);

    auto& drawn = recorder.glyphs;
    bool same = drawn.size() == inked.size();
    for (size_t i = 0; same && i < inked.size(); ++i)
        same = drawn[i].number == numbers[inked[i]];
    if (! same)
        return ::testing::AssertionFailure() << "\"" << text << "\" is drawn as " << drawn.size() << " glyphs, not "
                                             << inked.size();

    const float horizontalScale = drawn.back().font.getHorizontalScale() / font.getHorizontalScale();
    const auto area = label.getBorderSize().subtractedFrom (label.getLocalBounds()).toFloat();
    const float left = drawn.front().x;
    right = drawn.back().x + (offsets[inked.back() + 1] - offsets[inked.back()]) * horizontalScale;
    if (left < area.getX() - 0.01f || right > area.getRight() + 0.01f)
        return ::testing::AssertionFailure() << "\"" << text << "\" runs from " << left << " to " << right
                                             << ", outside " << area.getX() << " to " << area.getRight();
    return ::testing::AssertionSuccess();
}

// The module's last-write time as the C library formats it in local time, "%d %b %H:%M".
juce::String moduleDate()
{
    struct stat info {};
    if (stat ("/proc/self/exe", &info) != 0)
        return {};
    std::tm local {};
    localtime_r (&info.st_mtime, &local);
    char text[32] {};
    std::strftime (text, sizeof (text), "%d %b %H:%M", &local);
    return text;
}
} // namespace

//==============================================================================
TEST_F (EditorFixture, ScaleSourceRowFollowsTheMode)
{
    struct Row
    {
        int mode;
        bool rootShown, scaleCaptionShown, keySourceShown;
        juce::Rectangle<int> rootCaption, rootBox, scaleCaption, scaleBox;
        const char* rootText;
    };
    const Row rows[] {
        { 0, true, false, true, { 456, 398, 64, 24 }, { 524, 398, 62, 24 }, { 456, 398, 0, 24 }, { 590, 398, 158, 24 }, "FALLBACK" },
        { 1, true, true, false, { 216, 398, 38, 24 }, { 256, 398, 62, 24 }, { 332, 398, 42, 24 }, { 376, 398, 168, 24 }, "ROOT" },
        { 2, false, false, false, { 216, 398, 38, 24 }, { 256, 398, 62, 24 }, { 332, 398, 42, 24 }, { 376, 398, 168, 24 }, "ROOT" },
        { 3, false, false, false, { 216, 398, 38, 24 }, { 256, 398, 62, 24 }, { 332, 398, 42, 24 }, { 376, 398, 168, 24 }, "ROOT" },
    };
    auto& e = open();
    // Go through the modes twice in a changing order, so that every row is reached from another mode.
    for (int mode : { 0, 1, 2, 3, 1, 0, 3, 2, 0 })
    {
        setMode (mode);
        const auto& r = rows[mode];
        SCOPED_TRACE (mode);
        EXPECT_TRUE (e.modeCaption.isVisible() && e.modeBox.isVisible());
        EXPECT_EQ (e.modeCaption.getBounds(), juce::Rectangle<int> (16, 398, 40, 24));
        EXPECT_EQ (e.modeBox.getBounds(), juce::Rectangle<int> (60, 398, 140, 24));
        EXPECT_EQ (e.rootCaption.isVisible(), r.rootShown);
        EXPECT_EQ (e.rootBox.isVisible(), r.rootShown);
        EXPECT_EQ (e.scaleBox.isVisible(), r.rootShown);
        EXPECT_EQ (e.scaleCaption.isVisible(), r.scaleCaptionShown);
        EXPECT_EQ (e.keySourceCaption.isVisible(), r.keySourceShown);
        EXPECT_EQ (e.keySourceBox.isVisible(), r.keySourceShown);
        EXPECT_EQ (e.resetKeyButton.isVisible(), r.keySourceShown);
        EXPECT_EQ (e.rootCaption.getBounds(), r.rootCaption);
        EXPECT_EQ (e.rootBox.getBounds(), r.rootBox);
        EXPECT_EQ (e.scaleCaption.getBounds(), r.scaleCaption);
        EXPECT_EQ (e.scaleBox.getBounds(), r.scaleBox);
        EXPECT_EQ (e.rootCaption.getText(), r.rootText);
        EXPECT_EQ (e.rootCaption.getTooltip(),
                   mode == 0 ? "Key the harmonies use until one is detected.\nChords on a routed MIDI track, or audio "
                               "on the sidechain, take\nover as soon as they arrive."
                             : "Root note of the preset scale.");
        EXPECT_EQ (e.keySourceBox.getBounds(), juce::Rectangle<int> (276, 398, 148, 24));
        EXPECT_EQ (e.keySourceDot, juce::Rectangle<int> (434, 406, 8, 8));
    }
}

TEST_F (EditorFixture, FixedControlsSitAtTheirDesignPositions)
{
    auto& e = open();
    struct Place
    {
        const char* what;
        juce::Component* component;
        juce::Rectangle<int> bounds;
    };
    const Place places[] {
        { "previous", &e.presetBar.previousButton, { 16, 58, 24, 24 } },
        { "next", &e.presetBar.nextButton, { 42, 58, 24, 24 } },
        { "preset box", &e.presetBar.presetBox, { 72, 58, 232, 24 } },
        { "save", &e.presetBar.saveButton, { 310, 58, 60, 24 } },
        { "delete", &e.presetBar.deleteButton, { 374, 58, 64, 24 } },
        { "KEY", &e.keyLabel, { 384, 21, 128, 20 } },
        { "CHORD", &e.chordLabel, { 512, 21, 128, 20 } },
        { "INPUT", &e.inputLabel, { 640, 21, 128, 20 } },
        { "scope", &e.voiceScope, { 16, 96, 752, 96 } },
        { "strip 1 number", &e.voiceStrips[0].numberLabel, { 18, 233, 18, 24 } },
        { "strip 3 interval", &e.voiceStrips[2].intervalBox, { 42, 301, 148, 24 } },
        { "strip 3 level", &e.voiceStrips[2].levelSlider, { 202, 301, 498, 24 } },
        { "strip 4 pan", &e.voiceStrips[3].panKnob, { 726, 328, 38, 38 } },
        { "stability caption", &e.keyStabilityCaption, { 16, 430, 88, 24 } },
        { "stability", &e.keyStabilitySlider, { 108, 430, 476, 24 } },
        { "hold", &e.holdButton, { 600, 430, 76, 24 } },
        { "reset key", &e.resetKeyButton, { 676, 430, 92, 24 } },
        // Knob cells: 72 wide, centred in 104-wide columns; caption 11 high, knob 62 high 13 below.
        { "MIX caption", &e.mixCaption, { 32, 490, 72, 11 } },
        { "MIX", &e.mixKnob, { 32, 503, 72, 62 } },
        { "LEAD", &e.leadKnob, { 136, 503, 72, 62 } },
        { "GLIDE", &e.glideKnob, { 264, 503, 72, 62 } },
        { "HUMANIZE caption", &e.humanizeCaption, { 680, 490, 72, 11 } },
        { "HUMANIZE", &e.humanizeKnob, { 680, 503, 72, 62 } },
        { "WIDTH caption", &e.widthCaption, { 32, 597, 72, 11 } },
        { "SIZE", &e.sizeKnob, { 240, 610, 72, 62 } },
        { "autotune", &e.autotuneButton, { 16, 686, 108, 24 } },
        { "freeze", &e.freezeButton, { 138, 686, 96, 24 } },
        { "VOICE caption", &e.voiceCaption, { 256, 686, 46, 24 } },
        { "voice", &e.voiceBox, { 304, 686, 92, 24 } },
        { "status", &e.statusLabel, { 404, 686, 120, 24 } },
        { "ENGINE caption", &e.engineCaption, { 528, 686, 52, 24 } },
        { "engine", &e.engineBox, { 584, 686, 184, 24 } },
    };
    for (const auto& p : places)
    {
        EXPECT_EQ (p.component->getBounds(), p.bounds) << p.what;
        EXPECT_EQ (p.component->getParentComponent(), &e.content) << p.what;
        EXPECT_TRUE (p.component->isVisible()) << p.what;
    }
    EXPECT_EQ (e.presetBar.presetBand, juce::Rectangle<int> (0, 54, 784, 32));

    const juce::Rectangle<int> readoutCaptions[3] { { 384, 9, 128, 10 }, { 512, 9, 128, 10 }, { 640, 9, 128, 10 } };
    const juce::Rectangle<int> sectionCaptions[5] {
        { 16, 208, 752, 12 }, { 16, 378, 752, 12 }, { 16, 470, 200, 12 }, { 248, 470, 512, 12 }, { 16, 577, 304, 12 }
    };
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ (e.readoutCaptionAreas[k], readoutCaptions[k]) << k;
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ (e.sectionCaptionAreas[k], sectionCaptions[k]) << k;
}

TEST_F (EditorFixture, ControlsAreBoundAndDescribed)
{
    auto& e = open();
    // A few bindings, seen from both ends.
    setParameter (processor, "voice2_interval", 3.0f);
    EXPECT_EQ (e.voiceStrips[1].intervalBox.getSelectedId(), 4);
    EXPECT_EQ (e.voiceStrips[1].intervalBox.getNumItems(), 5);
    e.sizeKnob.setValue (0.25, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("reverb_size")->load(), 0.25f);
    e.freezeButton.setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (processor.parameters.getRawParameterValue ("freeze_pitch")->load() > 0.5f);
    EXPECT_EQ (e.engineBox.getNumItems(), 4);
    EXPECT_EQ (e.keySourceBox.getItemText (2), "MIDI + Audio");

    // Texts the user sees.
    EXPECT_EQ (e.mixCaption.getText(), "MIX");
    EXPECT_EQ (e.sensitivityCaption.getText(), "SENS");
    EXPECT_EQ (e.keySourceCaption.getText(), "KEY FROM");
    EXPECT_EQ (e.keyStabilityCaption.getText(), "KEY STABILITY");
    EXPECT_EQ (e.voiceStrips[2].numberLabel.getText(), "3");
    EXPECT_EQ (e.voiceStrips[2].intervalBox.getTooltip(),
               "Interval for voice 3, snapped to the key.\nClose = 3rds/4ths.  Wide = 6ths/5ths.  Off silences the voice.");
    EXPECT_EQ (e.voiceStrips[3].panKnob.getTooltip(),
               "Stereo position of voice 4.\nCentre is neutral; spreading voices widens the stack.");
    EXPECT_EQ (e.reverbKnob.getTooltip(),
               utf8 ("Reverb on the harmonies only \xe2\x80\x94 the lead stays dry.\nThat contrast is what sets the "
                     "stack behind the lead rather than\non top of it. Only ever adds, so the harmonies do not get "
                     "quieter\nas you turn it up."));
    EXPECT_EQ (e.voiceScope.getTooltip(),
               "Lead pitch (white) and the harmony targets (amber).\nLit lanes are notes in the detected key.");
    EXPECT_TRUE ((bool) e.voiceStrips[0].panKnob.getProperties()["centred"]);
    EXPECT_FALSE (e.mixKnob.getProperties().contains ("centred"));
    EXPECT_TRUE (e.mixKnob.isTextBoxEditable());
    EXPECT_TRUE (e.voiceStrips[0].levelSlider.isTextBoxEditable());

    // The version text: "v0.9.4", then " · " and the module's last-write time, such as "07 Mar 14:05".
    // The module here is the test program, whose time is always known.
    const auto date = moduleDate();
    ASSERT_EQ (date.length(), 12);
    EXPECT_EQ (e.versionText, "v0.9.4" + utf8 (" \xc2\xb7 ") + date);
    const juce::StringArray months { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    EXPECT_TRUE (months.contains (e.versionText.fromLastOccurrenceOf (utf8 ("\xc2\xb7 "), false, false).substring (3, 6)))
        << e.versionText;
}

// Each control moved as a user moves it reaches its own parameter and no other.
TEST_F (EditorFixture, EveryControlMovesItsOwnParameter)
{
    auto& e = open();
    // Every parameter has a control here, but for the custom notes (none in this editor) and the
    // key reset (a button action of its own).
    editoruser::expectEachControlMovesItsOwnParameter (
        processor.parameters,
        {
            { "voice1_interval", &e.voiceStrips[0].intervalBox }, { "voice1_level", &e.voiceStrips[0].levelSlider },
            { "voice1_pan", &e.voiceStrips[0].panKnob },          { "voice2_interval", &e.voiceStrips[1].intervalBox },
            { "voice2_level", &e.voiceStrips[1].levelSlider },    { "voice2_pan", &e.voiceStrips[1].panKnob },
            { "voice3_interval", &e.voiceStrips[2].intervalBox }, { "voice3_level", &e.voiceStrips[2].levelSlider },
            { "voice3_pan", &e.voiceStrips[2].panKnob },          { "voice4_interval", &e.voiceStrips[3].intervalBox },
            { "voice4_level", &e.voiceStrips[3].levelSlider },    { "voice4_pan", &e.voiceStrips[3].panKnob },
            { "mix", &e.mixKnob },                                { "lead_gain", &e.leadKnob },
            { "glide", &e.glideKnob },                            { "pitch_thresh", &e.sensitivityKnob },
            { "throat", &e.throatKnob },                          { "detune", &e.detuneKnob },
            { "humanize", &e.humanizeKnob },                      { "harmony_width", &e.widthKnob },
            { "harmony_reverb", &e.reverbKnob },                  { "reverb_size", &e.sizeKnob },
            { "mode", &e.modeBox },                               { "root_note", &e.rootBox },
            { "scale_type", &e.scaleBox },                        { "key_source", &e.keySourceBox },
            { "voice_range", &e.voiceBox },                       { "engine", &e.engineBox },
            { "key_stability", &e.keyStabilitySlider },           { "key_hold", &e.holdButton },
            { "autotune_on", &e.autotuneButton },                 { "freeze_pitch", &e.freezeButton },
        },
        { "custom_notes", "key_reset" });
}

TEST_F (EditorFixture, KnobCellsSitInTheirColumns)
{
    // Columns 104 wide from x 16 (Mix, Space) and 248 (Character); a cell is 72 wide in the middle
    // of its column, its caption 72 x 11 at the row top and its knob 72 x 62 from 13 below.
    auto& e = open();
    const struct
    {
        const char* caption;
        juce::Slider* knob;
        juce::Label* label;
        int x, rowTop;
    } cells[] {
        { "MIX", &e.mixKnob, &e.mixCaption, 32, 490 },
        { "LEAD", &e.leadKnob, &e.leadCaption, 136, 490 },
        { "GLIDE", &e.glideKnob, &e.glideCaption, 264, 490 },
        { "SENS", &e.sensitivityKnob, &e.sensitivityCaption, 368, 490 },
        { "THROAT", &e.throatKnob, &e.throatCaption, 472, 490 },
        { "DETUNE", &e.detuneKnob, &e.detuneCaption, 576, 490 },
        { "HUMANIZE", &e.humanizeKnob, &e.humanizeCaption, 680, 490 },
        { "WIDTH", &e.widthKnob, &e.widthCaption, 32, 597 },
        { "REVERB", &e.reverbKnob, &e.reverbCaption, 136, 597 },
        { "SIZE", &e.sizeKnob, &e.sizeCaption, 240, 597 },
    };
    for (const auto& c : cells)
    {
        EXPECT_EQ (c.label->getText(), c.caption);
        EXPECT_EQ (c.label->getBounds(), juce::Rectangle<int> (c.x, c.rowTop, 72, 11)) << c.caption;
        EXPECT_EQ (c.knob->getBounds(), juce::Rectangle<int> (c.x, c.rowTop + 13, 72, 62)) << c.caption;
        EXPECT_EQ (c.knob->getParentComponent(), &e.content) << c.caption;
        EXPECT_EQ (c.label->getParentComponent(), &e.content) << c.caption;
    }
}

// The editor is not driven by hand here: its own timer, on the real message loop, brings the
// processor's values to the read-outs.
TEST_F (EditorFixture, TimerTicksEvery33msOnTheMessageLoop)
{
    auto& e = open();
    EXPECT_TRUE (e.isTimerRunning());
    EXPECT_EQ (e.getTimerInterval(), 33);

    processor.detectedHz.store (440.0f);
    processor.detectedConfidence.store (0.9f);
    processor.chordMaskBits.store (1 << 0 | 1 << 4 | 1 << 7);
    EXPECT_TRUE (editoruser::runLoopUntil ([&] { return e.inputLabel.getText() == "A4  440.0 Hz"; }));
    EXPECT_EQ (e.chordLabel.getText(), "C");

    processor.detectedConfidence.store (0.0f);
    EXPECT_TRUE (editoruser::runLoopUntil ([&] { return e.inputLabel.getText() == "--"; }));
}

//==============================================================================
TEST_F (EditorFixture, StatusLine)
{
    struct Case
    {
        double sampleRate;
        int latency;
        int engineType;
        const char* text;
    };
    const Case cases[] {
        { 44100.0, 2047, 3, "running Studio \xc2\xb7 46 ms" },
        { 48000.0, 1500, 2, "running Live \xc2\xb7 31 ms" },
        { 48000.0, 1440, 1, "running Signalsmith \xc2\xb7 30 ms" },
        { 44100.0, 0, 0, "running Rubber Band \xc2\xb7 0 ms" },
        { 44100.0, 100, 9, "running ? \xc2\xb7 2 ms" },
        { 0.0, 2047, 3, "--" },
    };
    auto& e = open();
    for (const auto& c : cases)
    {
        // What the processor last prepared for and told the host.
        processor.lifecycle.preparedRate = c.sampleRate;
        processor.lifecycle.latency = c.latency;
        processor.currentEngineType.store (c.engineType);
        e.timerCallback();
        EXPECT_EQ (e.statusLabel.getText(), utf8 (c.text));
        EXPECT_EQ (e.statusLabel.findColour (juce::Label::textColourId).getARGB(), 0xff474d58u);
    }
}

TEST_F (EditorFixture, StatusLineRoundsARealEngineLatency)
{
    // The PSOLA engine on High waits 2.5 periods of 150 Hz: 735 samples at 44100 Hz, 16.67 ms.
    setParameter (processor, "engine", 2.0f);
    setParameter (processor, "voice_range", 2.0f);
    processor.setPlayConfigDetails (2, 2, 44100.0, 512);
    processor.prepareToPlay (44100.0, 512);
    ASSERT_EQ (processor.getLatencySamples(), 735);
    auto& e = open();
    e.timerCallback();
    EXPECT_EQ (e.statusLabel.getText(), utf8 ("running Live \xc2\xb7 17 ms"));
    processor.releaseResources();
}

TEST_F (EditorFixture, InputReadout)
{
    struct Case
    {
        float hz, confidence;
        const char* text;
        juce::uint32 colour;
    };
    const Case cases[] {
        { 440.0f, 0.9f, "A4  440.0 Hz", 0xffe8eaed },   { 261.63f, 0.9f, "C4  261.6 Hz", 0xffe8eaed },
        { 452.0f, 0.01f, "A4  452.0 Hz", 0xffe8eaed },  { 453.5f, 0.5f, "A#4  453.5 Hz", 0xffe8eaed },
        { 8.0f, 0.5f, "C-1  8.0 Hz", 0xffe8eaed },      { 20000.0f, 0.5f, "G9  20000.0 Hz", 0xffe8eaed },
        { 440.0f, 0.0f, "--", 0xff7a828f },             { 0.0f, 0.9f, "--", 0xff7a828f },
    };
    auto& e = open();
    for (const auto& c : cases)
    {
        processor.detectedHz.store (c.hz);
        processor.detectedConfidence.store (c.confidence);
        e.timerCallback();
        EXPECT_EQ (e.inputLabel.getText(), c.text) << c.hz;
        EXPECT_EQ (e.inputLabel.findColour (juce::Label::textColourId).getARGB(), c.colour) << c.hz;
    }
}

TEST_F (EditorFixture, KeyReadoutAndScopeMask)
{
    struct Case
    {
        int mode;
        int keyCode;
        bool hasKey, reDetecting, hold;
        int publishedScaleBits;
        const char* text;
        juce::uint32 colour;
        int scopeMask;
    };
    constexpr juce::uint32 text = 0xffe8eaed, dim = 0xff7a828f;
    // C major and A minor share C D E F G A B (bits 0, 2, 4, 5, 7, 9, 11); A major is A B C# D E F# G#.
    constexpr int cMajor = 0xab5, aMinor = 0xab5, aMajor = 0xb56;
    const Case cases[] {
        // No key yet and nothing published: the fallback key, dim, and its scale on the scope.
        { 0, 256, false, false, false, 0, "C Major  (default)", dim, cMajor },
        { 0, 265, true, false, false, aMajor, "A major", text, aMajor },
        { 0, 9, true, false, false, aMinor, "A minor", text, aMinor },
        { 0, 9, true, false, true, aMinor, "A minor  (held)", text, aMinor },
        // Re-detecting after a reset: the old key stays, and no fallback scale is substituted.
        { 0, 9, false, true, false, 0, "A minor  (re-detecting)", text, 0 },
        { 0, 9, false, true, true, 0, "A minor  (re-detecting)", text, 0 },
        { 1, 9, true, false, true, cMajor, "Scale Preset", text, cMajor },
        { 2, 9, false, false, false, 0, "Custom", text, 0 },
        { 3, 256, false, false, false, 0xfff, "Chromatic", text, 0xfff },
    };
    auto& e = open();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        setParameter (processor, "mode", (float) c.mode);
        processor.keyTracker.keyCode.store (c.keyCode);
        processor.keyTracker.hasKey.store (c.hasKey);
        processor.keyTracker.reDetecting.store (c.reDetecting);
        processor.keyTracker.hold.store (c.hold);
        processor.scaleMaskBits.store (c.publishedScaleBits);
        e.timerCallback();
        EXPECT_EQ (e.keyLabel.getText(), c.text);
        EXPECT_EQ (e.keyLabel.findColour (juce::Label::textColourId).getARGB(), c.colour);
        EXPECT_EQ (e.voiceScope.mask, c.scopeMask);
        EXPECT_EQ (e.voiceScope.hasNotes, c.scopeMask != 0);
    }

    // The fallback follows ROOT and SCALE: D major is D E F# G A B C#, bits 1, 2, 4, 6, 7, 9, 11.
    setParameter (processor, "mode", 0.0f);
    processor.keyTracker.hasKey.store (false);
    processor.keyTracker.reDetecting.store (false);
    processor.scaleMaskBits.store (0);
    setParameter (processor, "root_note", 2.0f);
    setParameter (processor, "scale_type", 0.0f);
    e.timerCallback();
    EXPECT_EQ (e.keyLabel.getText(), "D Major  (default)");
    EXPECT_EQ (e.voiceScope.mask, 0xad6);
}

// Every text the KEY read-out can show, gathered from the editor over all modes, keys, roots,
// scales and suffixes, shows in full inside the read-out at the design size.
TEST_F (EditorFixture, EveryKeyTextShowsInFull)
{
    auto& e = open();
    auto& tracker = processor.keyTracker;
    std::set<juce::String> texts;
    auto show = [&]
    {
        e.timerCallback();
        texts.insert (e.keyLabel.getText());
    };

    for (int mode = 1; mode < 4; ++mode)
    {
        setParameter (processor, "mode", (float) mode);
        show();
    }

    setParameter (processor, "mode", 0.0f);
    for (int root = 0; root < 12; ++root)
        for (int scale = 0; scale < getNumScales(); ++scale)
        {
            setParameter (processor, "root_note", (float) root);
            setParameter (processor, "scale_type", (float) scale);
            show();
        }

    const struct
    {
        bool hasKey, reDetecting, hold;
    } states[] { { true, false, false }, { true, false, true }, { false, true, false }, { false, true, true } };
    for (int code = 0; code < 16; ++code)
        for (int major : { 0, 256 })
            for (const auto& s : states)
            {
                tracker.keyCode.store (code | major);
                tracker.hasKey.store (s.hasKey);
                tracker.reDetecting.store (s.reDetecting);
                tracker.hold.store (s.hold);
                show();
            }

    EXPECT_EQ (texts.count ("A# Harmonic Minor  (default)"), 1u);
    EXPECT_EQ (texts.count ("A# minor  (re-detecting)"), 1u);
    EXPECT_EQ (texts.size(), 3u + 12u * (size_t) getNumScales() + 24u * 3u);

    for (const auto& text : texts)
    {
        float right = 0.0f;
        EXPECT_TRUE (showsInFull (e.keyLabel, text, right));
        // Clear of the CHORD column that starts where the label ends.
        EXPECT_LE (right, (float) e.keyLabel.getWidth() - 10.0f) << text;
    }
}

TEST_F (EditorFixture, ChordReadoutAndScopePitches)
{
    struct Case
    {
        int bits;
        const char* text;
        juce::uint32 colour;
    };
    const Case cases[] {
        { 1 << 0 | 1 << 4 | 1 << 7, "C", 0xffffb627 },
        { 1 << 9 | 1 << 0 | 1 << 4, "Am", 0xffffb627 },
        { 1 << 2 | 1 << 5 | 1 << 9 | 1 << 0, "Dm7", 0xffffb627 },
        { 1 << 0 | 1 << 4, "--", 0xff7a828f },
        { 0, "--", 0xff7a828f },
    };
    auto& e = open();
    for (const auto& c : cases)
    {
        processor.chordMaskBits.store (c.bits);
        e.timerCallback();
        EXPECT_EQ (e.chordLabel.getText(), c.text);
        EXPECT_EQ (e.chordLabel.findColour (juce::Label::textColourId).getARGB(), c.colour) << c.text;
    }

    processor.leadNote.store (64.25f);
    const float targets[4] { 67.0f, -1.0f, 60.5f, 71.0f };
    for (int i = 0; i < 4; ++i)
        processor.targetNotes[i].store (targets[i]);
    e.timerCallback();
    EXPECT_EQ (e.voiceScope.leadNote, 64.25f);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (e.voiceScope.targetNotes[i], targets[i]);
}

TEST_F (EditorFixture, DefaultMidiScaleLightsTheFallbackScale)
{
    // Default parameters: MIDI Scale with no key, falling back to C major, first before any audio
    // (nothing published yet) and then after the processor has run on silence. Either way the
    // scope lights C D E F G A B in the panel colour; the black-key lanes stay the window colour at
    // alpha 89 over the scope colour. Lanes are 752 / 30 wide from x 16; bodies from y 102 to 186.
    struct Lane
    {
        int note;
        juce::uint32 colour;
    };
    const Lane lanes[] { { 48, 0xff23272f }, { 49, 0xff191c22 }, { 50, 0xff23272f }, { 52, 0xff23272f },
                         { 53, 0xff23272f }, { 54, 0xff191c22 }, { 59, 0xff23272f }, { 60, 0xff23272f },
                         { 70, 0xff191c22 }, { 77, 0xff23272f } };
    auto& e = open();
    auto check = [&]
    {
        e.timerCallback();
        EXPECT_EQ (e.voiceScope.mask, 0xab5);
        EXPECT_TRUE (e.voiceScope.hasNotes);
        const auto image = render();
        for (const auto& lane : lanes)
        {
            const int x = (int) (16.0 + (lane.note - 48 + 0.5) * 752.0 / 30.0);
            EXPECT_TRUE (near (image, x, 144, lane.colour)) << lane.note << " at x " << x << ": "
                                                            << image.getPixelAt (x, 144).toDisplayString (true);
        }
    };
    check();

    processor.setPlayConfigDetails (2, 2, 44100.0, 512);
    processor.prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    juce::MidiBuffer midi;
    processor.processBlock (silence, midi);
    EXPECT_EQ (processor.scaleMaskBits.load(), 0xab5);
    check();
    processor.releaseResources();
}

TEST_F (EditorFixture, TickRepaintsTheScopeAndTheDotOnlyWhenTheSidechainChanges)
{
    auto& e = open();
    setMode (0);
    auto* content = new RepaintRecorder();
    auto* scope = new RepaintRecorder();
    e.content.setCachedComponentImage (content); // owned by the component from here
    e.voiceScope.setCachedComponentImage (scope);
    const auto dot = e.keySourceDot;
    e.timerCallback();
    content->clear(); // installing a cached image repaints, and so may the first tick
    scope->clear();

    e.timerCallback();
    EXPECT_EQ (scope->wholeRepaints, 1);
    e.timerCallback();
    EXPECT_EQ (scope->wholeRepaints, 2);
    EXPECT_FALSE (content->anyTouches (dot));

    processor.sidechainActive.store (true);
    e.timerCallback();
    EXPECT_TRUE (content->anyTouches (dot));
    content->clear();
    e.timerCallback();
    EXPECT_FALSE (content->anyTouches (dot));

    processor.sidechainActive.store (false);
    e.timerCallback();
    EXPECT_TRUE (content->anyTouches (dot));

    e.content.setCachedComponentImage (nullptr);
    e.voiceScope.setCachedComponentImage (nullptr);
}

TEST_F (EditorFixture, ReadoutsStartAsDashes)
{
    auto& e = open();
    for (auto* label : { &e.statusLabel, &e.keyLabel, &e.chordLabel, &e.inputLabel })
        EXPECT_EQ (label->getText(), "--");
}

TEST_F (EditorFixture, ResetKeyIsOneGestureSettingTheTrigger)
{
    struct Recorder : juce::AudioProcessorParameter::Listener
    {
        juce::StringArray events;
        void parameterValueChanged (int, float v) override { events.add ("value " + juce::String (v)); }
        void parameterGestureChanged (int, bool starting) override { events.add (starting ? "begin" : "end"); }
    } recorder;
    auto* trigger = processor.parameters.getParameter ("key_reset");
    ASSERT_NE (trigger, nullptr);
    auto& e = open();
    trigger->addListener (&recorder);
    e.resetKeyButton.onClick();
    trigger->removeListener (&recorder);
    EXPECT_EQ (recorder.events.joinIntoString (","), "begin,value 1,end");
    EXPECT_TRUE (processor.keyResetRequested.load());
}

//==============================================================================
TEST_F (EditorFixture, EditorWidthIsRestoredAndWritten)
{
    const editoruser::LargeDisplay display; // one that takes every width stored here
    struct WidthWrites : juce::ValueTree::Listener
    {
        int count = 0;
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& id) override
        {
            count += id == juce::Identifier ("editorWidth") ? 1 : 0;
        }
    } writes;
    processor.parameters.state.addListener (&writes);

    // No stored width: the design size, and 784 written exactly once.
    auto& e = open();
    EXPECT_EQ (e.getWidth(), 784);
    EXPECT_EQ (e.getHeight(), 732);
    EXPECT_EQ ((int) processor.parameters.state.getProperty ("editorWidth"), 784);
    EXPECT_EQ (writes.count, 1);

    // The same width again writes nothing; a new one writes once.
    e.setSize (784, 732);
    EXPECT_EQ (writes.count, 1);
    e.setSize (1176, 1098);
    EXPECT_EQ (writes.count, 2);
    EXPECT_EQ ((int) processor.parameters.state.getProperty ("editorWidth"), 1176);
    editor.reset();

    // A stored 1000 opens at 1000 x 934 (933.67 rounded) and is not rewritten.
    processor.parameters.state.setProperty ("editorWidth", 1000, nullptr);
    writes.count = 0;
    auto& reopened = open();
    EXPECT_EQ (reopened.getWidth(), 1000);
    EXPECT_EQ (reopened.getHeight(), 934);
    EXPECT_EQ (writes.count, 0);

    // The width travels with the saved state.
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    HarmonyEngineProcessor other;
    other.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ ((int) other.parameters.state.getProperty ("editorWidth"), 1000);
    processor.parameters.state.removeListener (&writes);

    // A state replaced while the editor is open leaves the window as it is.
    HarmonyEngineProcessor narrow;
    narrow.parameters.state.setProperty ("editorWidth", 700, nullptr);
    juce::MemoryBlock narrowState;
    narrow.getStateInformation (narrowState);
    processor.setStateInformation (narrowState.getData(), (int) narrowState.getSize());
    EXPECT_EQ (reopened.getWidth(), 1000);
    EXPECT_EQ (reopened.getHeight(), 934);

    // Limits and aspect of the window's constrainer.
    auto* constrainer = reopened.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_NEAR (constrainer->getFixedAspectRatio(), 784.0 / 732.0, 1e-12);
    EXPECT_EQ (constrainer->getMinimumWidth(), 588);
    EXPECT_EQ (constrainer->getMinimumHeight(), 549);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1568);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1464);
    EXPECT_TRUE (reopened.isResizable());
}

// A stored width from a damaged project or a preset opens within the window's limits (588 to
// 1568 wide) at the design aspect; one that says nothing usable opens at the design size.
TEST (HarmonyEditorStoredWidth, OpensWithinTheLimits)
{
    editoruser::expectStoredWidthsOpen<HarmonyEngineProcessor, HarmonyEngineEditor> (
        784,
        {
            { 5000, 1568, 1464 },   { 100, 588, 549 },    { 587, 588, 549 },  { 1569, 1568, 1464 },
            { 588, 588, 549 },      { 1568, 1568, 1464 }, { "5000", 1568, 1464 }, { "wide", 784, 732 },
            { -300, 784, 732 },     { 0, 784, 732 },
        },
        1000);
}

// Save, a name typed into the save window, Return: the preset is written into this product's own
// folder, <appdata>/Sorivanta/Sorivanta/Presets, and becomes the current preset.
TEST (HarmonyEditorPresets, ReturnInTheSaveWindowSavesIntoTheProductFolder)
{
    if (! editoruser::haveDisplay())
        GTEST_SKIP() << "needs a display";
    editoruser::ignoreXErrorsLikeAHost();
    editoruser::ScopedHome home;
    const auto folder = editoruser::ScopedHome::appData().getChildFile ("Sorivanta").getChildFile ("Sorivanta")
                            .getChildFile ("Presets");

    HarmonyEngineProcessor processor;
    HarmonyEngineEditor editor (processor);
    setParameter (processor, "mix", 0.25f);
    EXPECT_EQ (editoruser::saveWithReturn (editor.presetBar.saveButton, "Kept By Return"), "");

    const auto file = folder.getChildFile ("Kept By Return.xml");
    ASSERT_TRUE (file.existsAsFile()) << "nothing in " << folder.getFullPathName();
    const auto saved = juce::XmlDocument::parse (file);
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getTagName(), "PARAMETERS");
    EXPECT_EQ (editor.presetBar.presetBox.getText(), "Kept By Return");
}

//==============================================================================
TEST_F (EditorFixture, RenderedDesignSpace)
{
    open();
    setMode (0);
    const auto image = render();
    ASSERT_EQ (image.getWidth(), 784);

    struct Spot
    {
        const char* what;
        int x, y;
        juce::uint32 colour;
    };
    const Spot spots[] {
        { "header", 300, 44, 0xff1c1f26 },
        { "header rule", 300, 53, 0xff2e333d },
        // The header colour brightened by 0.02: each channel 255 - (255 - c) / 1.02, truncated.
        { "preset band", 600, 70, 0xff20232a },
        { "preset band rule", 600, 85, 0xff2e333d },
        { "window below the band", 600, 90, 0xff14161a },
        { "strip 1", 710, 245, 0xff1c1f26 },
        // Brightened by 0.012: (30, 33, 40).
        { "strip 2", 710, 279, 0xff1e2128 },
        { "strip 3", 710, 313, 0xff1c1f26 },
        { "strip 4", 710, 347, 0xff1e2128 },
        { "left of the strips", 10, 279, 0xff14161a },
        { "key-source dot, no sidechain", 438, 410, 0xff474d58 },
        { "scope background", 400, 99, 0xff1c1f26 },
    };
    for (const auto& s : spots)
        EXPECT_EQ (argb (image, s.x, s.y), s.colour) << s.what;

    // Section rules run along the middle row of each caption area (an integer half of 12) up to
    // its right edge; Mix and Character leave a gap between x 216 and 248.
    const Spot rules[] {
        { "Voices rule", 700, 214, 0xff2e333d },      { "above the Voices rule", 700, 213, 0xff14161a },
        { "Scale Source rule", 760, 384, 0xff2e333d }, { "Mix rule", 200, 476, 0xff2e333d },
        { "between Mix and Character", 230, 476, 0xff14161a }, { "Character rule", 750, 476, 0xff2e333d },
        { "past the Character rule", 763, 476, 0xff14161a },   { "Space rule", 300, 583, 0xff2e333d },
        { "past the Space rule", 330, 583, 0xff14161a },
    };
    for (const auto& s : rules)
        EXPECT_EQ (argb (image, s.x, s.y), s.colour) << s.what;

    // The small captions are dim text in their areas: KEY at the left of its area, PAN at the
    // right of the last 44 units of the Voices caption area.
    auto dimPixels = [&] (juce::Rectangle<int> area)
    {
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                count += near (image, x, y, 0xff7a828f, 12) ? 1 : 0;
        return count;
    };
    EXPECT_GT (dimPixels ({ 384, 9, 30, 10 }), 5);
    EXPECT_EQ (dimPixels ({ 414, 9, 98, 10 }), 0);
    EXPECT_GT (dimPixels ({ 748, 208, 20, 12 }), 5);
    EXPECT_EQ (dimPixels ({ 724, 208, 20, 5 }), 0);

    // The dot's outline ring: its edge is darker than its grey middle.
    EXPECT_NE (argb (image, 434, 410), 0xff474d58u);

    // The accent dot sits 6 units after the title's last lit pixel, on rows 22..26.
    int titleEnd = -1;
    for (int x = 16; x < 276; ++x)
        for (int y = 10; y < 44; ++y)
            if (image.getPixelAt (x, y).getRed() > 150 && image.getPixelAt (x, y).getBlue() > 150)
                titleEnd = x;
    ASSERT_GT (titleEnd, 60);
    auto isAccentish = [&] (int x, int y)
    {
        const auto c = image.getPixelAt (x, y);
        return c.getRed() > 150 && c.getBlue() < 100;
    };
    int dotX = -1, dotWidth = 0;
    for (int x = titleEnd + 1; x < titleEnd + 24; ++x)
        if (isAccentish (x, 24))
        {
            dotX = dotX < 0 ? x : dotX;
            ++dotWidth;
        }
    EXPECT_NEAR (dotX, titleEnd + 1 + 6, 2);
    EXPECT_GE (dotWidth, 4);
    EXPECT_LE (dotWidth, 6);
    EXPECT_FALSE (isAccentish (dotX + 2, 20));
    EXPECT_FALSE (isAccentish (dotX + 2, 28));

    // With the sidechain active the dot turns accent; in Custom mode there is no dot at all.
    processor.sidechainActive.store (true);
    EXPECT_EQ (argb (render(), 438, 410), 0xffffb627u);
    setMode (2);
    EXPECT_EQ (argb (render(), 438, 410), 0xff14161au);
}

TEST_F (EditorFixture, ScaledWindows)
{
    // Twice the design size (on a display that takes it): every design unit is two pixels.
    const editoruser::LargeDisplay display;
    processor.parameters.state.setProperty ("editorWidth", 1568, nullptr);
    auto& e = open();
    setMode (0);
    ASSERT_EQ (e.getHeight(), 1464);
    auto image = render();
    EXPECT_EQ (argb (image, 876, 820), 0xff474d58u); // the key-source dot
    EXPECT_EQ (argb (image, 1420, 558), 0xff1e2128u); // strip 2

    // Taller than the aspect: scaled by the width (1.5), anchored at the top left; window colour below.
    e.setSize (1176, 1200);
    image = render();
    EXPECT_EQ (argb (image, 657, 615), 0xff474d58u);
    EXPECT_EQ (argb (image, 600, 1150), 0xff14161au);
    EXPECT_EQ (argb (image, 600, 1090), 0xff14161au); // last design row, window colour
    const auto t = e.content.getTransform();
    EXPECT_FLOAT_EQ (t.mat00, 1.5f);
    EXPECT_FLOAT_EQ (t.mat11, 1.5f);
    EXPECT_EQ (t.mat01, 0.0f);
    EXPECT_EQ (t.mat02, 0.0f);
    EXPECT_EQ (t.mat12, 0.0f);
    EXPECT_EQ (e.content.getBounds(), juce::Rectangle<int> (0, 0, 784, 732));
}

//==============================================================================
TEST (HarmonyEditorLifetime, OpenAndCloseWhileAudioRuns)
{
    HarmonyEngineProcessor processor;
    constexpr int blockSize = 256;
    processor.setPlayConfigDetails (2, 2, 44100.0, blockSize);
    processor.prepareToPlay (44100.0, blockSize);

    std::atomic<bool> running { true };
    std::atomic<long> blocks { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        double phase = 0.0;
        while (running.load())
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const float s = 0.3f * (float) std::sin (phase);
                phase += 2.0 * juce::MathConstants<double>::pi * 220.0 / 44100.0;
                buffer.setSample (0, i, s);
                buffer.setSample (1, i, s);
            }
            processor.processBlock (buffer, midi);
            blocks.fetch_add (1);
        }
    });

    // As a host's wrapper closes an editor: the processor forgets it, then it is deleted.
    auto close = [&processor] (std::unique_ptr<juce::AudioProcessorEditor>& editor)
    {
        processor.editorBeingDeleted (editor.get());
        editor.reset();
    };

    for (int round = 0; round < 40; ++round)
    {
        auto editor = std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditorIfNeeded());
        ASSERT_NE (dynamic_cast<HarmonyEngineEditor*> (editor.get()), nullptr);
        auto& e = static_cast<HarmonyEngineEditor&> (*editor);
        for (int tick = 0; tick < 3; ++tick)
            e.timerCallback();
        if (round % 8 == 0)
            (void) e.createComponentSnapshot (e.getLocalBounds());
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        close (editor);
    }

    // Closing with the save window still open (it needs a display): the window goes with the
    // editor and its completion never reaches the destroyed editor.
    if (editoruser::haveDisplay())
    {
        editoruser::ignoreXErrorsLikeAHost();
        auto editor = std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditorIfNeeded());
        auto& e = static_cast<HarmonyEngineEditor&> (*editor);
        e.presetBar.showSavePresetDialog();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        ASSERT_NE (e.presetBar.getSaveWindow(), nullptr);
        EXPECT_TRUE (e.presetBar.getSaveWindow()->isCurrentlyModal());
        close (editor);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    }

    running.store (false);
    audio.join();
    EXPECT_GT (blocks.load(), 10);
    processor.releaseResources();
}
