#include "tuner/PitchScope.h"
#include "tuner/TunerProcessor.h"

#include "tests/tuner/TunerEditorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using editortest::countPixelsNot;
using editortest::render;

namespace
{
const juce::Colour scopeColour (0xff1c1f26), laneColour (0xff23272f), accent (0xffffb627);

// A scope at the editor's size (528 x 96: 6 pixels a semitone) over a processor whose rings
// the test fills; the scale is valid unless a test says otherwise.
struct Scope
{
    Scope()
    {
        fill (processor.sungHistory, [] (int) { return -1.0f; });
        fill (processor.outputHistory, [] (int) { return -1.0f; });
        processor.scaleValid = true;
        scope.setSize (528, 96);
    }

    // Entry i of a ring, counted from the oldest with the write index at 0.
    static void fill (std::atomic<float> (&ring)[TunerProcessor::historySize], std::function<float (int)> value)
    {
        for (int i = 0; i < TunerProcessor::historySize; ++i)
            ring[i] = value (i);
    }

    TunerProcessor processor;
    PitchScope scope { processor };
};

// x of ring entry i at width 528.
int xOf (int i) { return (int) std::lround ((double) i / 511.0 * 528.0); }
} // namespace

TEST (PitchScope, CentreDriftsTowardsTheMeanSungNote)
{
    Scope s;
    Scope::fill (s.processor.sungHistory, [] (int) { return 69.0f; });

    // 15 % of the way per paint: 9 x 0.85^27 = 0.1123, 9 x 0.85^28 = 0.0954.
    for (int n = 1; n <= 27; ++n)
        render (s.scope);
    EXPECT_GT (69.0f - s.scope.centreNote, 0.1f);

    render (s.scope);
    EXPECT_LT (69.0f - s.scope.centreNote, 0.1f);
    EXPECT_NEAR (s.scope.centreNote, 69.0f - 9.0f * std::pow (0.85f, 28.0f), 1.0e-3f);
}

TEST (PitchScope, CentreFollowsOnlyEntriesWithAPitch)
{
    Scope s;
    render (s.scope);
    EXPECT_EQ (s.scope.centreNote, 60.0f);

    // Half the ring at 64, the rest silent: the mean of the voiced entries is 64.
    Scope::fill (s.processor.sungHistory, [] (int i) { return i % 2 == 0 ? 64.0f : -1.0f; });
    render (s.scope);
    EXPECT_NEAR (s.scope.centreNote, 60.6f, 1.0e-4f);
}

TEST (PitchScope, LanesOfTheMaskAreLitOneSemitoneTall)
{
    // Window 52..68 with the centre at 60: note n sits at y = 96 - (n - 52) x 6, its lane 3 above and below.
    Scope s;
    s.scope.mask = (1 << 2) | (1 << 4); // D and E

    const auto image = render (s.scope);

    // D4 (62) at y 36: rows 33 to 38, columns 2 to 525.
    EXPECT_EQ (image.getPixelAt (264, 33), laneColour);
    EXPECT_EQ (image.getPixelAt (264, 38), laneColour);
    EXPECT_EQ (image.getPixelAt (264, 32), scopeColour);
    EXPECT_EQ (image.getPixelAt (264, 39), scopeColour);
    EXPECT_EQ (image.getPixelAt (2, 36), laneColour);
    EXPECT_EQ (image.getPixelAt (525, 36), laneColour);
    EXPECT_EQ (image.getPixelAt (1, 36), scopeColour);
    EXPECT_EQ (image.getPixelAt (526, 36), scopeColour);

    // E3 (52) on the bottom edge shows its upper half; E4 (64) at y 24.
    EXPECT_EQ (image.getPixelAt (264, 93), laneColour);
    EXPECT_EQ (image.getPixelAt (264, 95), laneColour);
    EXPECT_EQ (image.getPixelAt (264, 92), scopeColour);
    EXPECT_EQ (image.getPixelAt (264, 21), laneColour);

    // C#4 (61, y 42) is not in the mask.
    EXPECT_EQ (image.getPixelAt (264, 42), scopeColour);

    // No C in the mask: no label anywhere.
    EXPECT_EQ (countPixelsNot (image, { 5, 42, 24, 12 }, scopeColour), 0);
}

TEST (PitchScope, OnlyLitCLanesAreLabelled)
{
    Scope s;
    s.scope.mask = 1; // C: only C4 (60) lies in 52..68, at y 48

    const auto image = render (s.scope);
    const juce::Rectangle<int> label (5, 42, 24, 12);
    EXPECT_GT (countPixelsNot (image, label, laneColour), 4);
    EXPECT_EQ (countPixelsNot (image, { 40, 45, 480, 6 }, laneColour), 0); // the rest of the lane is plain

    // The label is drawn in the track colour: its brightest pixel is no brighter than that.
    float brightest = 0.0f;
    for (int y = label.getY(); y < label.getBottom(); ++y)
        for (int x = label.getX(); x < label.getRight(); ++x)
            brightest = juce::jmax (brightest, image.getPixelAt (x, y).getPerceivedBrightness());
    EXPECT_GT (brightest, laneColour.getPerceivedBrightness() + 0.05f);
    EXPECT_LE (brightest, juce::Colour (0xff474d58).getPerceivedBrightness() + 0.01f);
}

// A lit C lane is labelled with its MIDI note name, middle C (60) being C4: the label matches
// that name drawn in the label's font over the lane, and no other octave's. The window is moved so
// that a C sits at its middle row (y 48) for several octaves.
TEST (PitchScope, CLabelsAreTheNotesMidiNames)
{
    const juce::Rectangle<int> label (5, 42, 24, 12);
    auto labelled = [&] (const juce::String& text)
    {
        juce::Image expected (juce::Image::ARGB, 528, 96, true);
        juce::Graphics g (expected);
        g.setColour (scopeColour);
        g.fillRoundedRectangle (0.0f, 0.0f, 528.0f, 96.0f, 6.0f);
        g.setColour (laneColour);
        g.fillRect (2.0f, 45.0f, 524.0f, 6.0f);
        g.setColour (juce::Colour (0xff474d58));
        g.setFont (juce::Font (9.0f, juce::Font::plain));
        g.drawText (text, label, juce::Justification::centredLeft, false);
        return expected;
    };
    auto differences = [&] (const juce::Image& image, const juce::Image& expected)
    {
        int count = 0;
        for (int y = label.getY(); y < label.getBottom(); ++y)
            for (int x = label.getX(); x < label.getRight(); ++x)
                count += image.getPixelAt (x, y) != expected.getPixelAt (x, y) ? 1 : 0;
        return count;
    };

    for (int note : { 36, 48, 60, 72, 84 })
    {
        Scope s;
        s.scope.mask = 1;
        s.scope.centreNote = (float) note; // no sung pitch, so it stays there
        const auto image = render (s.scope);
        const auto name = juce::MidiMessage::getMidiNoteName (note, true, true, 4);
        EXPECT_EQ (differences (image, labelled (name)), 0) << "note " << note << ", expected " << name;
        for (int other : { note - 12, note + 12 })
            EXPECT_GT (differences (image, labelled (juce::MidiMessage::getMidiNoteName (other, true, true, 4))), 10)
                << "note " << note;
    }
}

TEST (PitchScope, SilenceBreaksTheTrace)
{
    Scope s;
    // 60 (y 48) for the oldest 200 entries, nothing for 100, then 64 (y 24).
    Scope::fill (s.processor.outputHistory, [] (int i) { return i < 200 ? 60.0f : (i < 300 ? -1.0f : 64.0f); });

    const auto image = render (s.scope);
    EXPECT_EQ (image.getPixelAt (xOf (100), 48), accent);
    EXPECT_EQ (image.getPixelAt (xOf (400), 24), accent);

    // Nothing joins the two notes across the silence.
    for (int i : { 210, 250, 290 })
        EXPECT_EQ (countPixelsNot (image, { xOf (i), 0, 1, 96 }, scopeColour), 0) << "entry " << i;
}

TEST (PitchScope, OldestEntryStartsAtTheWriteIndex)
{
    Scope s;
    // Physical slots 0..99 hold the newest entries when the write index is 100.
    s.processor.historyWriteIndex = 100;
    Scope::fill (s.processor.outputHistory, [] (int slot) { return slot < 100 ? 64.0f : 60.0f; });

    const auto image = render (s.scope);
    EXPECT_EQ (image.getPixelAt (xOf (50), 48), accent);   // old: 60
    EXPECT_EQ (image.getPixelAt (xOf (460), 24), accent);  // newest: 64
    EXPECT_EQ (image.getPixelAt (xOf (460), 48), scopeColour);
}

TEST (PitchScope, SungTraceIsDimUnderTheOutput)
{
    Scope s;
    Scope::fill (s.processor.sungHistory, [] (int) { return 60.0f; });
    Scope::fill (s.processor.outputHistory, [] (int i) { return i < 256 ? 60.0f : -1.0f; });

    // The centre moves to 60 + 0 on the first paint, so both lines sit at y 48.
    const auto image = render (s.scope);
    EXPECT_EQ (image.getPixelAt (xOf (100), 48), accent);

    // Dim text at alpha 191, 1.4 thick across the boundary between rows 47 and 48: each row is
    // covered 0.7.
    const auto sung = image.getPixelAt (xOf (400), 48);
    const auto expected = scopeColour.interpolatedWith (juce::Colour (0xff7a828f), 0.7f * 191.0f / 255.0f);
    EXPECT_NEAR (sung.getRed(), expected.getRed(), 3);
    EXPECT_NEAR (sung.getGreen(), expected.getGreen(), 3);
    EXPECT_NEAR (sung.getBlue(), expected.getBlue(), 3);
}

TEST (PitchScope, PitchFarAboveRunsOffTheTop)
{
    Scope s;
    // A jump from C4 to a pitch beyond any window: the line leaves through the top edge.
    Scope::fill (s.processor.outputHistory, [] (int i) { return i < 256 ? 60.0f : 3.0e38f; });

    const auto image = render (s.scope);
    EXPECT_GT (countPixelsNot (image, { 262, 1, 4, 6 }, scopeColour), 0);
    EXPECT_GT (countPixelsNot (image, { 262, 20, 4, 6 }, scopeColour), 0);
}

TEST (PitchScope, HintOnlyWhileTheScaleIsNotValid)
{
    Scope s;
    const juce::Rectangle<int> middle (60, 36, 408, 24);

    EXPECT_EQ (countPixelsNot (render (s.scope), middle, scopeColour), 0);

    s.processor.scaleValid = false;
    const auto image = render (s.scope);
    EXPECT_GT (countPixelsNot (image, middle, scopeColour), 100);
    // Centred: the text stays clear of both ends.
    EXPECT_EQ (countPixelsNot (image, { 4, 30, 40, 36 }, scopeColour), 0);
    EXPECT_EQ (countPixelsNot (image, { 484, 30, 40, 36 }, scopeColour), 0);
}

TEST (PitchScope, BackgroundIsRoundedScopeColour)
{
    Scope s;
    const auto image = render (s.scope);
    EXPECT_EQ (image.getPixelAt (264, 90), scopeColour);
    EXPECT_EQ (image.getPixelAt (0, 48), scopeColour);
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (527, 95).getAlpha(), 0);
}
