#include "harmony/VoiceScope.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

// The scope is checked on rendered pixels. Colours below are the palette's ARGB values; blends
// are worked out by hand from the alpha each layer is drawn with.
namespace
{
constexpr juce::uint32 scopeBg = 0xff1c1f26, panel = 0xff23272f, white = 0xffe8eaed, accent = 0xffffb627;

// Paints the scope into an image `margin` pixels wider on each side, with the scope's origin at
// x = margin and no clipping to its bounds, so that markers drawn past its ends can be seen.
juce::Image render (VoiceScope& scope, int width, int height, int margin = 0)
{
    scope.setBounds (0, 0, width, height);
    juce::Image image (juce::Image::ARGB, width + 2 * margin, height, true);
    juce::Graphics g (image);
    g.setOrigin (margin, 0);
    scope.paint (g);
    return image;
}

juce::uint32 argb (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y).getARGB(); }

::testing::AssertionResult near (const juce::Image& image, int x, int y, juce::uint32 expected, int tolerance = 2)
{
    const auto c = image.getPixelAt (x, y);
    const juce::Colour e (expected);
    const int d = juce::jmax (std::abs (c.getRed() - e.getRed()), std::abs (c.getGreen() - e.getGreen()),
                              std::abs (c.getBlue() - e.getBlue()), std::abs (c.getAlpha() - e.getAlpha()));
    if (d <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is "
                                         << c.toDisplayString (true) << ", expected " << e.toDisplayString (true);
}

// Pixels bright enough to be text or a marker (the lanes and background stay below red 40).
int brightPixels (const juce::Image& image, juce::Rectangle<int> area)
{
    area = area.getIntersection (image.getBounds());
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getRed() > 60)
                ++count;
    return count;
}
} // namespace

TEST (VoiceScope, LeadBarOnA300By96Strip)
{
    // W = 300 gives 10-pixel lanes: MIDI 60 is centred at x = 125, 4.4 wide (122.8..127.2);
    // the marker band is 80 high and the lead bar 0.8 of it, 64 high from y = 8.
    VoiceScope scope;
    scope.hasNotes = true; // no message over the markers; mask 0 lights no lane
    scope.leadNote = 60.0f;
    const auto image = render (scope, 300, 96);

    for (int x = 123; x <= 126; ++x)
        for (int y : { 12, 40, 67 })
            EXPECT_EQ (argb (image, x, y), white) << x << ", " << y;
    EXPECT_EQ (argb (image, 125, 9), white);  // the rounded caps are full only near the middle
    EXPECT_EQ (argb (image, 125, 70), white);
    EXPECT_EQ (argb (image, 121, 40), scopeBg);
    EXPECT_EQ (argb (image, 128, 40), scopeBg);
    EXPECT_EQ (argb (image, 125, 7), scopeBg);
    EXPECT_EQ (argb (image, 125, 72), scopeBg);
    EXPECT_GT (image.getPixelAt (125, 8).getRed(), 200); // the pill's cap covers most of row 8
}

TEST (VoiceScope, TargetBarIsOutlinedAndShorter)
{
    // A target is 0.52 of the 80-pixel band: 41.6 high from y = 19.2, filled with accent at alpha
    // 56 inside a 1.4-wide accent outline. MIDI 67 sits at x = 195 (192.8..197.2).
    VoiceScope scope;
    scope.hasNotes = true;
    scope.targetNotes[2] = 67.0f;
    const auto image = render (scope, 300, 96);

    // Inside: accent at 56/255 over the scope colour.
    const auto a = 56.0f / 255.0f;
    const juce::Colour bg (scopeBg), k (accent);
    const juce::Colour inside ((juce::uint8) juce::roundToInt (k.getRed() * a + bg.getRed() * (1 - a)),
                               (juce::uint8) juce::roundToInt (k.getGreen() * a + bg.getGreen() * (1 - a)),
                               (juce::uint8) juce::roundToInt (k.getBlue() * a + bg.getBlue() * (1 - a)));
    EXPECT_TRUE (near (image, 195, 40, inside.getARGB()));
    EXPECT_TRUE (near (image, 193, 40, accent, 6)); // left outline, fully covered
    EXPECT_EQ (argb (image, 195, 18), scopeBg);
    EXPECT_EQ (argb (image, 195, 62), scopeBg);
    EXPECT_NE (argb (image, 195, 21), scopeBg);
    EXPECT_NE (argb (image, 195, 59), scopeBg);

    // No other marker anywhere on the row.
    EXPECT_EQ (brightPixels (image, { 0, 40, 190, 1 }) + brightPixels (image, { 200, 40, 100, 1 }), 0);
}

TEST (VoiceScope, MarkersUpToOneLanePastEitherEnd)
{
    // Painted with 20 spare pixels each side: a pitch is drawn while its centre lies within one
    // lane (10 pixels) of the strip, i.e. from 46.5 to 78.5.
    struct Case
    {
        float pitch;
        int centreX; // in scope coordinates; drawn == false means no pixel at all
        bool drawn;
    };
    const Case cases[] { { 47.5f, 0, true },  { 46.5f, -10, true }, { 46.4f, -11, false },
                         { 78.5f, 310, true }, { 78.6f, 311, false }, { -1.0f, 0, false } };
    constexpr int margin = 20;
    for (const auto& c : cases)
    {
        VoiceScope scope;
        scope.hasNotes = true; // no message
        scope.mask = 0;
        scope.leadNote = c.pitch;
        const auto image = render (scope, 300, 96, margin);
        const int lit = brightPixels (image, { 0, 30, image.getWidth(), 1 });
        if (c.drawn)
        {
            EXPECT_EQ (argb (image, margin + c.centreX, 30), white) << c.pitch;
            EXPECT_GE (lit, 4) << c.pitch;
            EXPECT_LE (lit, 6) << c.pitch;
        }
        else
        {
            EXPECT_EQ (lit, 0) << c.pitch;
        }
    }
}

TEST (VoiceScope, NarrowStripKeepsThreePixelBars)
{
    // W = 150: lanes of 5, 0.44 x 5 = 2.2 is raised to 3; MIDI 60 is centred at 62.5, so the bar
    // covers pixels 61, 62 and 63 exactly.
    VoiceScope scope;
    scope.hasNotes = true; // no message over the markers; mask 0 lights no lane
    scope.leadNote = 60.0f;
    const auto image = render (scope, 150, 96);
    for (int x = 61; x <= 63; ++x)
        EXPECT_EQ (argb (image, x, 40), white) << x;
    EXPECT_NE (argb (image, 60, 40), white);
    EXPECT_NE (argb (image, 64, 40), white);
}

TEST (VoiceScope, LitLanesAndBlackKeyShading)
{
    // Black-key lanes are the window colour at alpha 89 over whatever lies beneath: over the scope
    // colour (28, 31, 38) that is about (25, 28, 34); over the panel colour (35, 39, 47) about
    // (30, 33, 40). Lane bodies run from y = 6 to 90, lane n from x = (n - 48) * 10 + 0.5.
    const juce::uint32 blackUnlit = 0xff191c22, blackLit = 0xff1e2128;
    struct Case
    {
        int note;
        juce::uint32 expected;
    };
    // Mask: C major plus C# (bits 0, 1, 2, 4, 5, 7, 9, 11).
    const Case lit[] { { 60, panel }, { 62, panel }, { 61, blackLit }, { 63, blackUnlit },
                       { 65, panel }, { 66, blackUnlit }, { 71, panel }, { 73, blackLit } };
    VoiceScope scope;
    scope.mask = 0xab5 | 0x2;
    scope.hasNotes = true;
    const auto image = render (scope, 300, 96);
    for (const auto& c : lit)
        EXPECT_TRUE (near (image, (c.note - 48) * 10 + 5, 50, c.expected)) << c.note;
    EXPECT_EQ (argb (image, 150, 3), scopeBg); // above the lane bodies

    // The same mask with hasNotes false lights nothing; black keys stay shaded.
    scope.hasNotes = false;
    const auto unlit = render (scope, 300, 96);
    EXPECT_EQ (argb (unlit, (62 - 48) * 10 + 5, 20), scopeBg);
    EXPECT_TRUE (near (unlit, (61 - 48) * 10 + 5, 20, blackUnlit));
}

TEST (VoiceScope, OctaveLabelsOnlyUnderTheCs)
{
    // Each C lane (48, 60, 72 at x centres 5, 125, 245) carries a tick from y = 80 to 84 and its
    // label in (c - 20, 83, 40, 11); the tick is 1 wide at c - 0.5, so it half-covers two columns.
    VoiceScope scope;
    scope.hasNotes = true;
    const auto image = render (scope, 300, 96);

    for (int c : { 5, 125, 245 })
    {
        EXPECT_GT (brightPixels (image, { c - 20, 84, 40, 11 }), 10) << c;
        const juce::Colour left = image.getPixelAt (c - 1, 82), right = image.getPixelAt (c, 82);
        EXPECT_NEAR (left.getRed(), (0x7a + 0x1c) / 2, 4) << c;
        EXPECT_NEAR (right.getRed(), (0x7a + 0x1c) / 2, 4) << c;
        EXPECT_EQ (argb (image, c, 78), scopeBg) << c;
    }
    // Nothing under E3..A3 and E4..A4, between the labels.
    EXPECT_EQ (brightPixels (image, { 30, 80, 70, 16 }), 0);
    EXPECT_EQ (brightPixels (image, { 150, 80, 70, 16 }), 0);
}

// The labels under the Cs name their notes as MIDI note names do, middle C (60) being C4: the
// label drawn under each C matches that name drawn in the label's font, and no other octave's.
TEST (VoiceScope, OctaveLabelsAreTheNotesMidiNames)
{
    constexpr int W = 752, H = 96;
    VoiceScope scope;
    scope.hasNotes = true; // nothing lit: the C lanes stay the scope colour under their labels
    const auto image = render (scope, W, H);

    // A C label as the scope's own design draws it, over its background.
    auto labelled = [&] (const juce::String& text, float c)
    {
        juce::Image expected (juce::Image::ARGB, W, H, true);
        juce::Graphics g (expected);
        g.setColour (juce::Colour (scopeBg));
        g.fillRoundedRectangle (0.0f, 0.0f, (float) W, (float) H, 6.0f);
        g.setColour (juce::Colour (0xff7a828f));
        g.setFont (juce::Font (10.0f, juce::Font::bold));
        g.drawText (text, juce::Rectangle<float> (c - 20.0f, (float) H - 13.0f, 40.0f, 11.0f),
                    juce::Justification::centred, false);
        return expected;
    };
    // The label's rows below the tick, across its own (white) lane, where nothing else is drawn.
    auto differences = [&] (const juce::Image& expected, float c)
    {
        int count = 0;
        for (int y = H - 12; y < H; ++y)
            for (int x = juce::jmax (0, (int) c - 12); x < (int) c + 12; ++x)
                count += image.getPixelAt (x, y) != expected.getPixelAt (x, y) ? 1 : 0;
        return count;
    };

    const float w = (float) W / 30.0f;
    for (int note : { 48, 60, 72 })
    {
        const float c = ((float) (note - 48) + 0.5f) * w;
        const auto name = juce::MidiMessage::getMidiNoteName (note, true, true, 4);
        EXPECT_EQ (differences (labelled (name, c), c), 0) << "under note " << note << ", expected " << name;
        for (int other : { note - 12, note + 12 })
            EXPECT_GT (differences (labelled (juce::MidiMessage::getMidiNoteName (other, true, true, 4), c), c), 10)
                << "under note " << note;
    }
}

TEST (VoiceScope, EmptyScaleMessageOnlyWithoutNotes)
{
    VoiceScope scope; // the state before the editor's first tick
    const auto empty = render (scope, 752, 96);
    EXPECT_GT (brightPixels (empty, { 0, 30, 752, 20 }), 100);
    EXPECT_EQ (brightPixels (empty, { 0, 0, 752, 28 }), 0); // centred in the 80-pixel band

    scope.hasNotes = true;
    scope.mask = 0xab5;
    const auto withNotes = render (scope, 752, 96);
    EXPECT_EQ (brightPixels (withNotes, { 0, 0, 752, 80 }), 0);
}
