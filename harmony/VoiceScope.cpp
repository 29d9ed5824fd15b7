/*
 * Draws a rounded background and one lane per semitone from firstNote. Each lane is lit when its
 * pitch-class bit is set in mask, darkened if it is a black key, and C lanes get a tick and octave
 * label. Pill markers for each target follow, then the lead. laneWidth and laneBounds split the
 * width evenly into numLanes lanes. drawPitchMarker uses the same mapping for fractional pitches,
 * so pitch 60.5 sits halfway between the centres of lanes 60 and 61.
 */
#include "harmony/VoiceScope.h"

#include "shared/SorivantaLookAndFeel.h"

namespace palette = SorivantaPalette;

namespace
{
constexpr int labelBand = 16; // octave ticks and C labels under the marker band

bool isBlackKey (int pitchClass)
{
    return pitchClass == 1 || pitchClass == 3 || pitchClass == 6 || pitchClass == 8 || pitchClass == 10;
}
} // namespace

VoiceScope::~VoiceScope() = default;

float VoiceScope::laneWidth() const { return (float) getWidth() / (float) numLanes; }

juce::Rectangle<float> VoiceScope::laneBounds (int midiNote) const
{
    const float w = laneWidth();
    return { (float) (midiNote - firstNote) * w, 0.0f, w, (float) getHeight() };
}

void VoiceScope::paint (juce::Graphics& g)
{
    const float W = (float) getWidth();
    const float H = (float) getHeight();

    g.setColour (juce::Colour (palette::scope));
    g.fillRoundedRectangle (0.0f, 0.0f, W, H, 6.0f);

    const juce::Font labelFont (10.0f, juce::Font::bold);
    for (int n = firstNote; n < firstNote + numLanes; ++n)
    {
        // firstNote is non-negative, so n % 12 is the pitch class; 48 % 12 = 0 makes the first
        // lane a C.
        const int pc = n % 12;
        const auto lane = laneBounds (n);
        const float c = lane.getX() + lane.getWidth() / 2.0f;
        const juce::Rectangle<float> body (lane.getX() + 0.5f, 6.0f, juce::jmax (lane.getWidth() - 1.0f, 0.0f),
                                           juce::jmax (H - 12.0f, 0.0f));

        // Lanes are lit only while the scale has notes, so a stale mask never shows under the
        // empty-scale message.
        if (hasNotes && (mask & (1 << pc)) != 0)
        {
            g.setColour (juce::Colour (palette::panel));
            g.fillRoundedRectangle (body, 2.0f);
        }

        // Black keys stay darker whether lit or not, so the keyboard reads at a glance.
        if (isBlackKey (pc))
        {
            g.setColour (juce::Colour (palette::window).withAlpha ((juce::uint8) 89));
            g.fillRoundedRectangle (body, 2.0f);
        }

        if (pc == 0)
        {
            g.setColour (juce::Colour (palette::dimText));
            g.fillRect (juce::Rectangle<float> (c - 0.5f, H - (float) labelBand, 1.0f, 4.0f));
            g.setFont (labelFont);
            // The octave number is n / 12 - 1, so note 48 is labelled "C3" and note 60 "C4".
            g.drawText ("C" + juce::String (n / 12 - 1), juce::Rectangle<float> (c - 20.0f, H - 13.0f, 40.0f, 11.0f),
                        juce::Justification::centred, false);
        }
    }

    for (float target : targetNotes)
        drawPitchMarker (g, target, palette::accent, 0.52f, false);

    // The lead goes last so that it lies on top of any target it meets.
    drawPitchMarker (g, leadNote, palette::text, 0.8f, true);

    if (! hasNotes)
    {
        g.setColour (juce::Colour (palette::dimText));
        g.setFont (juce::Font (11.0f, juce::Font::plain));
        g.drawText (juce::String (juce::CharPointer_UTF8 ("no notes in the scale \xe2\x80\x94 pick some, or switch Mode")),
                    juce::Rectangle<float> (0.0f, 0.0f, W, juce::jmax (H - (float) labelBand, 0.0f)),
                    juce::Justification::centred);
    }
}

void VoiceScope::drawPitchMarker (juce::Graphics& g, float pitch, juce::uint32 colour, float heightFraction,
                                  bool filled) const
{
    // The negated comparison also rejects NaN, not only the negative "none" values.
    if (! (pitch >= 0.0f))
        return;

    const float W = (float) getWidth();
    const float w = laneWidth();
    const float c = laneBounds (firstNote).getX() + (pitch - (float) firstNote + 0.5f) * w;
    // A pitch up to one lane past either end still shows its clipped half.
    if (c < -w || c > W + w)
        return;

    // The pill is 44 % of a lane wide but at least 3 px, and the radius of half its width gives it
    // round ends.
    const float b = juce::jmax (0.44f * w, 3.0f);
    const float r = b / 2.0f;
    const float x = c - r;
    const float band = (float) getHeight() - (float) labelBand;
    const float h = band * heightFraction;
    // Centred in the band above the labels: with a height of 80, band is 64, the lead's h is 51.2
    // and y is 6.4.
    const float y = (band - h) / 2.0f;

    const juce::Colour k (colour);
    if (filled)
    {
        g.setColour (k);
        g.fillRoundedRectangle (x, y, b, h, r);
        return;
    }

    // Target markers get a translucent fill (alpha 56 of 255) under a 1.4 px outline inset by half
    // a pixel.
    g.setColour (k.withAlpha ((juce::uint8) 56));
    g.fillRoundedRectangle (x, y, b, h, r);
    g.setColour (k);
    g.drawRoundedRectangle (x + 0.5f, y + 0.5f, juce::jmax (b - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), r, 1.4f);
}
