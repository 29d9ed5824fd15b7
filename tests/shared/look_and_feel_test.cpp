/*
 * Checks SorivantaLookAndFeel and the free drawing helpers by rendering them onto an opaque black
 * image and reading the pixels back. Colours, edge positions and antialiased coverage are compared
 * with values worked out by hand from the drawing rules. render sets up the black canvas and an
 * optional scale. coverage turns a pixel's green channel into the fraction of it a shape covers.
 * keepIfAsked saves PNGs when an environment variable asks for them. Tooltip placement and
 * wrapping, caption layout and the stored editor width are checked through their return values and
 * the label state they set.
 */
#include "shared/SorivantaLookAndFeel.h"
#include "tuner/TunerProcessor.h"

#include <gtest/gtest.h>

#include <limits>

#include <cmath>
#include <cstdlib>
#include <functional>

// Geometry here is worked out by hand from the drawing rules and then measured on rendered
// pixels: an opaque black image, so a pixel's green channel over the colour's green channel is
// how much of that pixel the shape covers.
namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
// The rotary sweep spans 1.6 pi, which is 288 degrees. Measured clockwise from the top, 1.2 pi is
// -144 degrees and 2.8 pi is +144 degrees.
constexpr float sweepStart = 1.2f * pi, sweepEnd = 2.8f * pi;

// The image is sized to the scaled dimensions, so a 60 x 60 control at scale 4 gives 240 x 240
// pixels with its centre at (120, 120).
juce::Image render (int width, int height, const std::function<void (juce::Graphics&)>& paint, float scale = 1.0f)
{
    // The black fill comes before the scale transform so it covers the whole image. Every pixel no
    // shape touches is then exactly 0xff000000.
    juce::Image image (juce::Image::RGB, (int) std::lround (width * scale), (int) std::lround (height * scale), true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);
    g.addTransform (juce::AffineTransform::scale (scale));
    paint (g);
    return image;
}

// With SORIVANTA_RENDER_DIR set, rendered controls are kept as PNG files for a look by eye.
void keepIfAsked (const juce::Image& image, const juce::String& name)
{
    if (const auto* dir = std::getenv ("SORIVANTA_RENDER_DIR"))
    {
        const auto file = juce::File (dir).getChildFile (name + ".png");
        // An existing file would otherwise be appended to by the output stream, leaving a broken
        // PNG.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
}

juce::uint32 pixel (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y).getARGB(); }

float coverage (const juce::Image& image, int x, int y, juce::uint32 colour)
{
    // This works only because the background's green is 0. For example, a track colour with green
    // 0x4d = 77 and a pixel green of 38 reads as about 0.49 covered.
    return image.getPixelAt (x, y).getGreen() / (float) juce::Colour (colour).getGreen();
}

// Only the full accent passes this test. The disabled accent's red, 0x8a = 138, is below 150, and
// the grey colours have red close to blue.
bool looksLikeAccent (juce::Colour c) { return c.getRed() > 150 && c.getRed() - c.getBlue() > 100; }

// Used to tell whether any value arc or fill was drawn at all.
int countAccentPixels (const juce::Image& image)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += looksLikeAccent (image.getPixelAt (x, y)) ? 1 : 0;
    return count;
}
} // namespace

// Each id is printed in hex on failure, so a wrong colour names its slot.
TEST (LookAndFeel, SetsThePaletteOnTheFrameworkColours)
{
    SorivantaLookAndFeel lnf;
    const std::pair<int, juce::uint32> expected[] = {
        { juce::ResizableWindow::backgroundColourId, 0xff14161a }, { juce::Label::textColourId, 0xffe8eaed },
        { juce::Slider::textBoxTextColourId, 0xffe8eaed },         { juce::Slider::textBoxOutlineColourId, 0x00000000 },
        { juce::Slider::textBoxBackgroundColourId, 0x00000000 },   { juce::ComboBox::backgroundColourId, 0xff23272f },
        { juce::ComboBox::textColourId, 0xffe8eaed },              { juce::ComboBox::outlineColourId, 0xff2e333d },
        { juce::ComboBox::arrowColourId, 0xff7a828f },             { juce::PopupMenu::backgroundColourId, 0xff23272f },
        { juce::PopupMenu::textColourId, 0xffe8eaed },             { juce::PopupMenu::highlightedBackgroundColourId, 0xffffb627 },
        { juce::PopupMenu::highlightedTextColourId, 0xff14161a },  { juce::TextButton::buttonColourId, 0xff23272f },
        { juce::TextButton::buttonOnColourId, 0xffffb627 },        { juce::TextButton::textColourOffId, 0xffe8eaed },
        { juce::TextButton::textColourOnId, 0xff14161a },          { juce::ToggleButton::textColourId, 0xffe8eaed },
    };
    // The look-and-feel must report each palette colour for the framework id it was set on.
    for (const auto& [id, argb] : expected)
        EXPECT_EQ (lnf.findColour (id).getARGB(), argb) << std::hex << id;
}

TEST (LookAndFeel, TextButtonFillFollowsToggleStateThenPressThenHover)
{
    SorivantaLookAndFeel lnf;
    juce::TextButton button ("Save");
    button.setSize (80, 24);

    // Brightened shades worked out per channel: (int) (255 - (255 - c) / (1 + a)).
    struct Case { bool on, highlighted, down; juce::uint32 fill, outline; };
    // The toggle state wins over press and hover: when on, fill and outline are both the accent.
    // When off, down is checked before highlighted, and the outline keeps its colour.
    const Case cases[] = {
        { true, true, true, 0xffffb627, 0xffffb627 },
        { true, false, false, 0xffffb627, 0xffffb627 },
        { false, true, true, 0xff44474e, 0xff2e333d },
        { false, true, false, 0xff353840, 0xff2e333d },
        { false, false, false, 0xff23272f, 0xff2e333d },
    };
    for (const auto& c : cases)
    {
        button.setToggleState (c.on, juce::dontSendNotification);
        const auto image = render (80, 24, [&] (juce::Graphics& g)
        {
            lnf.drawButtonBackground (g, button, juce::Colours::red, c.highlighted, c.down);
        });
        SCOPED_TRACE (testing::Message() << "on " << c.on << " highlighted " << c.highlighted << " down " << c.down);
        EXPECT_EQ (pixel (image, 40, 12), c.fill);
        EXPECT_EQ (pixel (image, 40, 0), c.outline);    // the 1-pixel outline sits on row 0 and row 23
        EXPECT_EQ (pixel (image, 40, 23), c.outline);
        EXPECT_EQ (pixel (image, 0, 12), c.outline);
    }
    // The font does not follow the height passed in: it is 12 high at 50, and bold at 10.
    EXPECT_EQ (lnf.getTextButtonFont (button, 50).getHeight(), 12.0f);
    EXPECT_TRUE (lnf.getTextButtonFont (button, 10).isBold());
}

TEST (LookAndFeel, ToggleSwitchOfAThirtyPixelButton)
{
    SorivantaLookAndFeel lnf;
    juce::ToggleButton button ("Harmony");
    button.setSize (200, 30);

    // Switch 19 high and 35.15 wide from y 5.5; knob radius 7, centre x 9.5 (off) or 25.65 (on).
    struct Case { bool on, highlighted; juce::uint32 trackColour; int trackX; juce::uint32 knobColour; int knobX; juce::uint32 textColour; };
    // Track pixels are probed at the end away from the knob: x 25 when the knob is at 9.5, and x 5
    // when it is at 25.65. Row 15 is the switch's centre, 5.5 + 19 / 2.
    const Case cases[] = {
        { false, false, 0xff474d58, 25, 0xff5c5f64, 9, 0xff7a828f },
        { false, true, 0xff474d58, 25, 0xff5c5f64, 9, 0xffe8eaed },
        { true, false, 0xffffb627, 5, 0xff14161a, 25, 0xffe8eaed },
    };
    for (const auto& c : cases)
    {
        button.setToggleState (c.on, juce::dontSendNotification);
        const auto image = render (200, 30, [&] (juce::Graphics& g) { lnf.drawToggleButton (g, button, c.highlighted, true); });
        SCOPED_TRACE (testing::Message() << "on " << c.on << " highlighted " << c.highlighted);
        keepIfAsked (image, juce::String ("toggle_") + (c.on ? "on" : "off") + (c.highlighted ? "_hover" : ""));

        // The knob pixel at x 9 or 25 lies well inside radius 7 of the knob's centre.
        EXPECT_EQ (pixel (image, c.trackX, 15), c.trackColour);
        EXPECT_EQ (pixel (image, c.knobX, 15), c.knobColour);

        // Vertical extent on the straight part of the track, clear of the knob: 5.5 .. 24.5.
        const int midX = c.on ? 12 : 20;
        // The straight part runs between the end-cap centres 9.5 and 35.15 - 9.5 = 25.65. The
        // columns 12 and 20 are inside it and clear of the knob, which spans 18.65..32.65 when on
        // and 2.5..16.5 when off.
        EXPECT_EQ (pixel (image, midX, 4), 0xff000000u);
        // Row 5 covers 5..6, so an edge at 5.5 half covers it. Row 24 covers 24..25 with its edge
        // at 24.5.
        EXPECT_NEAR (coverage (image, midX, 5, c.trackColour), 0.5f, 0.06f);
        EXPECT_EQ (pixel (image, midX, 6), c.trackColour);
        EXPECT_EQ (pixel (image, midX, 23), c.trackColour);
        EXPECT_NEAR (coverage (image, midX, 24, c.trackColour), 0.5f, 0.06f);
        EXPECT_EQ (pixel (image, midX, 25), 0xff000000u);

        // Right end of the track at 35.15 on the centre row.
        if (! c.on)
        {
            // Column 35 covers 35..36, so the end at 35.15 covers 0.15 of it. The round cap shaves
            // a little off, hence the tolerance.
            EXPECT_EQ (pixel (image, 34, 15), c.trackColour);
            EXPECT_NEAR (coverage (image, 35, 15, c.trackColour), 0.15f, 0.06f);
            EXPECT_EQ (pixel (image, 36, 15), 0xff000000u);
        }

        // The text: 12 bold, centred-left in (43, 0, 156, 30), nothing else right of the switch.
        const auto expectedText = render (200, 30, [&] (juce::Graphics& g)
        {
            g.setColour (juce::Colour (c.textColour));
            g.setFont (juce::Font (12.0f, juce::Font::bold));
            g.drawText ("Harmony", juce::Rectangle<float> (43.0f, 0.0f, 156.0f, 30.0f), juce::Justification::centredLeft, false);
        });
        // The label is compared with a reference drawn in the same font, colour and rectangle. Any
        // difference from x 36 on means something extra was drawn. The count of more than 50 lit
        // pixels makes sure the text is there at all.
        int differing = 0, lit = 0;
        for (int x = 36; x < 200; ++x)
            for (int y = 0; y < 30; ++y)
            {
                differing += pixel (image, x, y) != pixel (expectedText, x, y) ? 1 : 0;
                lit += pixel (image, x, y) != 0xff000000u ? 1 : 0;
            }
        EXPECT_EQ (differing, 0);
        EXPECT_GT (lit, 50);
    }
}

TEST (LookAndFeel, SixtyPixelKnobRadii)
{
    SorivantaLookAndFeel lnf;
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    slider.setRange (0.0, 1.0);

    // Drawn four times larger so edges land to within a few hundredths of a unit.
    constexpr float scale = 4.0f;
    // Drawn at value 0, so the column straight up shows the plain track and the knob body with no
    // value arc.
    const auto atStart = render (60, 60, [&] (juce::Graphics& g)
    {
        lnf.drawRotarySlider (g, 0, 0, 60, 60, 0.0f, sweepStart, sweepEnd, slider);
    }, scale);

    // Straight up from the centre (120, 120): row j spans distances 119 - j .. 120 - j.
    double trackSum = 0.0, trackMoment = 0.0;
    // Row 119 - d covers distances d..d+1 from the centre. Summed coverage gives the band's
    // thickness, and the coverage-weighted mean of d + 0.5 gives its centre radius; both are in
    // scaled pixels until divided by 4.
    for (int d = 80; d < 110; ++d)
    {
        const double a = coverage (atStart, 120, 119 - d, 0xff474d58);
        trackSum += a;
        trackMoment += a * (d + 0.5);
    }
    // lw = 27 * 0.16 = 4.32 and ar = 27 - 4.32 = 22.68.
    EXPECT_NEAR (trackSum / scale, 4.32, 0.05);
    // 22.68 * 4 = 90.72 scaled pixels, which lies inside the scanned band from 80 to 110.
    EXPECT_NEAR (trackMoment / trackSum / scale, 22.68, 0.05);

    // Knob body radius kr = 27 - 1.9 * 4.32 = 18.792, its outline 1 wide on the edge: outer edge 19.292.
    int lastLit = -1;
    // Scans outward to the last row with any light. Adding that row's partial coverage gives the
    // edge to a fraction of a pixel.
    for (int d = 60; d < 80; ++d)
        if (atStart.getPixelAt (120, 119 - d).getGreen() > 0)
            lastLit = d;
    ASSERT_GE (lastLit, 0);
    // 19.292 * 4 = 77.168, so row distance 77 should be lit about 0.17.
    const double bodyEdge = lastLit + coverage (atStart, 120, 119 - lastLit, 0xff2e333d);
    EXPECT_NEAR (bodyEdge / scale, 19.292, 0.05);
    // The row 120 - 53 = 67 is 13 units from the centre, which is inside the body's 18.792. At
    // value 0 the pointer points to -144 degrees, not up this column.
    EXPECT_EQ (pixel (atStart, 120, 120 - 40 * 4 / 3), 0xff23272fu); // inside the body, away from the pointer

    // Pointer straight up at mid travel: width pw = 18.792 * 0.13 = 2.44296, length 0.55 kr = 10.3356.
    const auto atMiddle = render (60, 60, [&] (juce::Graphics& g)
    {
        lnf.drawRotarySlider (g, 0, 0, 60, 60, 0.5f, sweepStart, sweepEnd, slider);
    }, scale);
    keepIfAsked (atMiddle, "knob_middle_x4");
    // The pointer lies over the body, not over black, so coverage is interpolated from the body's
    // green 0x27 to the pointer's green 0xea.
    const auto pointerCoverage = [&] (int x, int y)
    {
        return (atMiddle.getPixelAt (x, y).getGreen() - 0x27) / (double) (0xea - 0x27);
    };
    // Summed across row 72, which is 47..48 scaled pixels above the centre: 2.44296 * 4 is about
    // 9.77 pixels wide.
    double width = 0.0;
    for (int x = 100; x < 140; ++x)
        width += pointerCoverage (x, 120 - 48);
    EXPECT_NEAR (width / scale, 2.44296, 0.05);
    double length = 0.0;
    // Summed up the centre column for 70 rows; the pointer's length should come to 10.3356 * 4,
    // about 41.3 pixels.
    for (int d = 0; d < 70; ++d)
        length += pointerCoverage (120, 119 - d);
    EXPECT_NEAR (length / scale, 10.3356, 0.08);
}

TEST (LookAndFeel, KnobValueArcGrowsFromZeroOrFromTheMiddle)
{
    SorivantaLookAndFeel lnf;
    // The disabled shade is what a disabled slider's value arc is drawn in.
    constexpr juce::uint32 accent = 0xffffb627, track = 0xff474d58, disabled = 0xff8a6216;

    // Angles in degrees from the top, clockwise; the sweep runs from -144 to +144.
    struct Case
    {
        const char* name;
        double minimum, maximum;
        float position;
        bool centred, enabled;
        std::vector<std::pair<float, juce::uint32>> probes;
        bool anyValueArc;
    };
    // The arc starts at the value zero when the range contains it, otherwise at the sweep's start,
    // and at the middle when "centred" is set. For -6..18, zero lies at 6 / 24 = 0.25 of the
    // sweep, which is -144 + 0.25 * 288 = -72 degrees. So at 18 the arc covers -36 and 100 but not
    // -110.
    const Case cases[] = {
        { "-12..12 at 0", -12, 12, 0.5f, false, true, { { -36, track }, { 36, track } }, false },
        { "-12..12 at +6", -12, 12, 0.75f, false, true, { { 36, accent }, { -36, track }, { 110, track } }, true },
        { "-12..12 at -6", -12, 12, 0.25f, false, true, { { -36, accent }, { 36, track }, { -110, track } }, true },
        { "-6..18 at 0 (zero a quarter in)", -6, 18, 0.25f, false, true, { { -100, track }, { 36, track } }, false },
        { "-6..18 at 18", -6, 18, 1.0f, false, true, { { -36, accent }, { 100, accent }, { -110, track } }, true },
        { "0..1 at 0.5 fills from the start", 0, 1, 0.5f, false, true, { { -100, accent }, { -36, accent }, { 36, track } }, true },
        { "0..1 centred at 0.75", 0, 1, 0.75f, true, true, { { 36, accent }, { -36, track }, { -100, track } }, true },
        { "0..1 centred at 0.5", 0, 1, 0.5f, true, true, { { 36, track }, { -36, track } }, false },
        { "-12..12 disabled at +6", -12, 12, 0.75f, false, false, { { 36, disabled }, { -36, track } }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        slider.setRange (c.minimum, c.maximum);
        slider.setEnabled (c.enabled);
        // The "centred" property is read by the drawing code to grow the arc from the middle of
        // the sweep.
        if (c.centred)
            slider.getProperties().set ("centred", true);

        const auto image = render (60, 60, [&] (juce::Graphics& g)
        {
            lnf.drawRotarySlider (g, 0, 0, 60, 60, c.position, sweepStart, sweepEnd, slider);
        }, 1.0f);
        keepIfAsked (image, juce::String ("knob_") + juce::String (&c - cases));

        for (const auto& [degrees, colour] : c.probes)
        {
            const float a = juce::degreesToRadians (degrees);
            // The probe sits on the track's centre radius of 22.68 at 1x. At 36 degrees, x = 30 +
            // 13.33 → 43 and y = 30 - 18.35 → 11.
            const int x = (int) std::floor (30.0f + 22.68f * std::sin (a));
            const int y = (int) std::floor (30.0f - 22.68f * std::cos (a));
            EXPECT_EQ (pixel (image, x, y), colour) << "at " << degrees << " degrees";
        }
        // Skipped for the disabled case because its arc shade fails looksLikeAccent.
        if (c.enabled)
        {
            EXPECT_EQ (countAccentPixels (image) > 0, c.anyValueArc);
        }
    }
}

TEST (LookAndFeel, LinearSliderTrackFillAndThumb)
{
    SorivantaLookAndFeel lnf;
    constexpr juce::uint32 accent = 0xffffb627, track = 0xff474d58, disabledAccent = 0xff8a6216,
                           text = 0xffe8eaed, dimText = 0xff7a828f;

    // x 10, width 100, height 20: track 6 thick on row 10, thumb radius 7.5.
    struct Case { const char* name; float position; bool enabled; std::vector<std::pair<int, juce::uint32>> probes; bool anyFill; };
    // Position is a pixel x between the track ends 10 and 110, so 60 is halfway. 400 is beyond the
    // end, and the thumb is still expected at 110 with the fill up to it. The thumb shows the text
    // colour, or the dim text colour when disabled.
    const Case cases[] = {
        { "empty", 10.0f, true, { { 10, text }, { 60, track }, { 105, track } }, false },
        { "half", 60.0f, true, { { 30, accent }, { 60, text }, { 90, track } }, true },
        { "disabled", 60.0f, false, { { 30, disabledAccent }, { 60, dimText }, { 90, track } }, true },
        { "past the end", 400.0f, true, { { 90, accent }, { 110, text } }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        slider.setEnabled (c.enabled);
        // The slider is drawn from x 10, so x 0..9 and 111..129 are left for any thumb overhang.
        const auto image = render (130, 20, [&] (juce::Graphics& g)
        {
            lnf.drawLinearSlider (g, 10, 0, 100, 20, c.position, 10.0f, 110.0f, juce::Slider::LinearHorizontal, slider);
        });
        keepIfAsked (image, juce::String ("slider_") + juce::String (&c - cases));
        for (const auto& [x, colour] : c.probes)
            EXPECT_EQ (pixel (image, x, 10), colour) << "at x " << x;
        // The track is 6 thick: rows 7 .. 12 (x 90 is clear of every thumb here).
        EXPECT_EQ (pixel (image, 90, 6), 0xff000000u);
        // Rows 6 and 13 are black and rows 7..12 match the centre, so the track is exactly 6 rows
        // thick.
        EXPECT_EQ (pixel (image, 90, 7), pixel (image, 90, 10));
        EXPECT_EQ (pixel (image, 90, 12), pixel (image, 90, 10));
        EXPECT_EQ (pixel (image, 90, 13), 0xff000000u);
        // As with the knob, the disabled fill does not count as accent, so only enabled cases are
        // checked.
        if (c.enabled)
        {
            EXPECT_EQ (countAccentPixels (image) > 0, c.anyFill);
        }
    }
}

TEST (LookAndFeel, ComboBoxFrameAndTextPlace)
{
    SorivantaLookAndFeel lnf;
    juce::ComboBox box;
    box.setSize (120, 24);
    // The box is drawn unpressed at its own 120 x 24 size.
    const auto image = render (120, 24, [&] (juce::Graphics& g) { lnf.drawComboBox (g, 120, 24, false, 0, 0, 0, 0, box); });
    EXPECT_EQ (pixel (image, 60, 12), 0xff23272fu);
    EXPECT_EQ (pixel (image, 60, 0), 0xff2e333du);
    // The right outline must fall wholly within the last column, 119.
    EXPECT_NEAR (coverage (image, 119, 12, 0xff2e333d), 1.0f, 0.03f);
    // The arrow's lowest point is (107, 14.2).
    EXPECT_GT (image.getPixelAt (106, 13).getGreen(), 0x40);

    juce::Label label;
    lnf.positionComboBoxText (box, label);
    // The label starts 9 pixels in and ends at 105, which leaves the remaining 15 pixels for the
    // arrow.
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (9, 0, 96, 24));
    EXPECT_EQ (label.getFont().getHeight(), 12.5f);
    EXPECT_FALSE (label.getFont().isBold());
}

TEST (LookAndFeel, TooltipOpensAwayFromTheNearestCorner)
{
    SorivantaLookAndFeel lnf;
    const juce::Rectangle<int> screen (0, 0, 1920, 1080);
    const juce::String tip ("Next preset.");

    // Near the lower-right corner the tip opens up and to the left: its right edge is 14 pixels
    // left of the pointer and its bottom 8 pixels above it.
    const auto lowerRight = lnf.getTooltipBounds (tip, { 1900, 1060 }, screen);
    EXPECT_EQ (lowerRight.getRight(), 1900 - 14);
    EXPECT_EQ (lowerRight.getBottom(), 1060 - 8);

    // Near the upper-left corner it opens down and to the right, offset by (18, 20): 5 + 18 = 23
    // and 5 + 20 = 25. Its size does not depend on the side.
    const auto upperLeft = lnf.getTooltipBounds (tip, { 5, 5 }, screen);
    EXPECT_EQ (upperLeft.getPosition(), juce::Point<int> (23, 25));
    EXPECT_EQ (upperLeft.withZeroOrigin(), lowerRight.withZeroOrigin());

    // Exactly at the middle counts as the left/top half.
    const auto middle = lnf.getTooltipBounds (tip, { 960, 540 }, screen);
    // 960 + 18 = 978 and 540 + 20 = 560, which is the upper-left rule.
    EXPECT_EQ (middle.getPosition(), juce::Point<int> (978, 560));

    // A wide tip that would cross the parent's right edge is pushed back inside, keeping its size.
    const juce::String wideTip ("Factory presets set only what makes them differ from the defaults.");
    // The free placement gives the tip's natural size. At x 150 within a 400-wide parent, 150 + 18
    // + width overflows, so the tip is moved left until its right edge is 400.
    const auto free = lnf.getTooltipBounds (wideTip, { 5, 5 }, screen);
    const auto pushed = lnf.getTooltipBounds (wideTip, { 150, 10 }, { 0, 0, 400, 300 });
    ASSERT_GT (150 + 18 + free.getWidth(), 400);
    EXPECT_EQ (pushed.getRight(), 400);
    EXPECT_EQ (pushed.withZeroOrigin(), free.withZeroOrigin());
    // Only the x is pushed; y keeps the usual 10 + 20 = 30.
    EXPECT_EQ (pushed.getY(), 30);
}

TEST (LookAndFeel, TooltipWrapsAtThreeHundred)
{
    SorivantaLookAndFeel lnf;
    const juce::String longTip ("Factory presets set only what makes them differ from the defaults, so everything "
                                "else returns to its default when you load one, which is worth knowing.");
    // Wrapping at 300 must split the text, and no line may run past 300.
    const auto layout = buildTooltipLayout (longTip, 300.0f);
    EXPECT_GE (layout.getNumLines(), 2);
    for (int i = 0; i < layout.getNumLines(); ++i)
        EXPECT_LE (layout.getLine (i).getLineBoundsX().getEnd(), 300.0f);

    const auto bounds = lnf.getTooltipBounds (longTip, { 5, 5 }, { 0, 0, 1920, 1080 });
    // The box stays near the wrap width, at most 322 and more than 200 pixels wide.
    EXPECT_LE (bounds.getWidth(), 322);
    EXPECT_GT (bounds.getWidth(), 200);

    const auto single = buildTooltipLayout (longTip, 5000.0f);
    EXPECT_EQ (single.getNumLines(), 1);
    // Taller than one unwrapped line plus 16 pixels, so the bounds hold the wrapped lines.
    EXPECT_GT (bounds.getHeight(), (int) std::ceil (single.getHeight()) + 16);

    // The body: window colour at alpha 0xf7 inside an outline-coloured border.
    juce::Image image (juce::Image::ARGB, bounds.getWidth(), bounds.getHeight(), true);
    {
        juce::Graphics g (image);
        lnf.drawTooltip (g, longTip, bounds.getWidth(), bounds.getHeight());
    }
    keepIfAsked (image, "tooltip");
    // Sampled 4 pixels in from the right, mid-height, inside the border. Red and blue get a
    // tolerance of 1, since the partly transparent pixel is stored premultiplied.
    const auto body = image.getPixelAt (bounds.getWidth() - 4, bounds.getHeight() / 2);
    EXPECT_EQ (body.getAlpha(), 0xf7);
    EXPECT_NEAR (body.getRed(), 0x14, 1);
    EXPECT_NEAR (body.getBlue(), 0x1a, 1);
    // The centre of the top row is the border, drawn fully opaque.
    EXPECT_EQ (image.getPixelAt (bounds.getWidth() / 2, 0).getARGB(), 0xff2e333du);
}

TEST (LookAndFeel, SectionCaptionSpacedLettersAndRule)
{
    const juce::Font font (10.0f, juce::Font::bold);
    // Letters are laid out from x 16, each advancing by its ceiled bold-10 width plus 2 spare
    // pixels; the rule starts 8 pixels after the last one.
    int afterLetters = 16;
    for (auto letter : { "T", "U", "N", "E" })
        afterLetters += (int) std::ceil (font.getStringWidthFloat (letter)) + 2;
    const int ruleStart = afterLetters + 8;

    const auto image = render (240, 120, [] (juce::Graphics& g) { drawSectionCaption (g, { 16, 100, 200, 12 }, "Tune"); });
    keepIfAsked (image, "caption");
    // The rule is one pixel on row 106, the middle of 100..112. It runs from ruleStart to the
    // area's right edge at 216, which itself stays black.
    for (int x = ruleStart; x < 216; ++x)
        ASSERT_EQ (pixel (image, x, 106), 0xff2e333du) << "x " << x;
    EXPECT_NE (pixel (image, ruleStart - 1, 106), 0xff2e333du);
    EXPECT_EQ (pixel (image, 216, 106), 0xff000000u);
    EXPECT_EQ (pixel (image, 150, 105), 0xff000000u);
    EXPECT_EQ (pixel (image, 150, 107), 0xff000000u);

    // Capitals in dim text, each letter at its own spaced place, nothing between the last one and the rule.
    int brightest = 0, lastLetterColumn = 0;
    // Scans the letter area for lit pixels, keeping the brightest green and the rightmost lit
    // column.
    for (int x = 16; x < ruleStart; ++x)
        for (int y = 100; y < 112; ++y)
            if (image.getPixelAt (x, y).getGreen() > 0)
            {
                brightest = juce::jmax (brightest, (int) image.getPixelAt (x, y).getGreen());
                lastLetterColumn = x;
            }
    // The brightest green is the dim text colour's green; antialiasing only lowers it.
    EXPECT_NEAR (brightest, 0x82, 8);
    EXPECT_LT (lastLetterColumn, afterLetters);
    EXPECT_GT (lastLetterColumn, afterLetters - 12);

    // A rule needs more than 8 spare pixels after the letters.
    const int exactWidth = ruleStart - 16;
    struct Case { int width; int rulePixels; };
    // With exactly 8 spare pixels no rule is drawn, one more pixel gives a one-pixel rule, and
    // width 30 is too narrow for the rule.
    for (const auto c : { Case { exactWidth, 0 }, Case { exactWidth + 1, 1 }, Case { 30, 0 } })
    {
        const auto narrow = render (240, 120, [&] (juce::Graphics& g) { drawSectionCaption (g, { 16, 100, c.width, 12 }, "Tune"); });
        int rule = 0;
        for (int x = 0; x < 240; ++x)
            rule += pixel (narrow, x, 106) == 0xff2e333du ? 1 : 0;
        EXPECT_EQ (rule, c.rulePixels) << "width " << c.width;
    }
}

TEST (LookAndFeel, CaptionLabelStyle)
{
    juce::Label label;
    label.setJustificationType (juce::Justification::topLeft);
    // The style replaces the topLeft justification set above with centred.
    styleCaptionLabel (label, "FORMANT");
    EXPECT_EQ (label.getText(), "FORMANT");
    EXPECT_EQ (label.getFont().getHeight(), 10.0f);
    EXPECT_TRUE (label.getFont().isBold());
    EXPECT_EQ (label.findColour (juce::Label::textColourId).getARGB(), 0xff7a828fu);
    EXPECT_EQ (label.getJustificationType(), juce::Justification (juce::Justification::centred));

    SorivantaLookAndFeel lnf;
    // The look-and-feel hands a label back its own font, so the caption style survives painting.
    EXPECT_EQ (lnf.getLabelFont (label), label.getFont());
}

TEST (LookAndFeel, StoredEditorWidth)
{
    TunerProcessor processor;
    // Nothing stored reads as 0. Both an int and a numeric string are accepted.
    EXPECT_EQ (getStoredEditorWidth (processor.parameters), 0);
    processor.parameters.state.setProperty ("editorWidth", 1000, nullptr);
    EXPECT_EQ (getStoredEditorWidth (processor.parameters), 1000);
    processor.parameters.state.setProperty ("editorWidth", "936", nullptr);
    EXPECT_EQ (getStoredEditorWidth (processor.parameters), 936);

    // Damaged values read as none stored (the editor then opens at its design size).
    for (const juce::var& damaged : { juce::var (1.0e30), juce::var ("1e30"), juce::var ("-5000"),
                                     juce::var (std::numeric_limits<double>::quiet_NaN()), juce::var ("wide") })
    {
        // A huge number, a huge or negative numeric string, NaN and non-numeric text all read as
        // 0.
        processor.parameters.state.setProperty ("editorWidth", damaged, nullptr);
        EXPECT_EQ (getStoredEditorWidth (processor.parameters), 0) << damaged.toString();
    }
}
