/*
 * Draws one octave as two separate rows, black keys in a strip above and white keys below, and
 * turns presses and drags into edits of a twelve-bit pitch-class mask. getKeyBounds is the only
 * source of geometry, so painting and hit testing through keyIndexAt always agree.
 */
#include "tuner/MiniKeyboard.h"

#include "shared/SorivantaLookAndFeel.h"

namespace
{
// Paired by index with blackCentres, which gives each black key's centre in white-key widths:
// pitch class 6 sits at 4, on the boundary between the fourth and fifth white keys.
constexpr int blackPitchClasses[] = { 1, 3, 6, 8, 10 };
constexpr int blackCentres[] = { 1, 2, 4, 5, 6 };
constexpr int whitePitchClasses[] = { 0, 2, 4, 5, 7, 9, 11 };

constexpr int rowGap = 5;

bool isBlack (int pitchClass)
{
    return pitchClass == 1 || pitchClass == 3 || pitchClass == 6 || pitchClass == 8 || pitchClass == 10;
}
} // namespace

MiniKeyboard::~MiniKeyboard() = default;

juce::Rectangle<int> MiniKeyboard::getKeyBounds (int pitchClass) const
{
    const int w = getWidth(), h = getHeight();
    const float unit = (float) w / 7.0f;
    // At 64 px high the black row is round(59 × 0.44) = 26 px, leaving 33 px of white row below
    // the gap.
    const int blackHeight = juce::roundToInt ((float) (h - rowGap) * 0.44f);

    for (int i = 0; i < 5; ++i)
    {
        if (blackPitchClasses[i] != pitchClass)
            continue;

        const float centre = (float) blackCentres[i] * unit;
        // Black keys are 0.66 of a white key wide, less 1 px each side; at 508 px wide the unit is
        // about 72.6 px, so C# spans x 50 to 96.
        return { juce::roundToInt (centre - 0.66f * unit * 0.5f) + 1, 0,
                 juce::roundToInt (0.66f * unit) - 2, blackHeight };
    }

    for (int k = 0; k < 7; ++k)
    {
        if (whitePitchClasses[k] != pitchClass)
            continue;

        const int left = juce::roundToInt ((float) k * unit);
        const int right = juce::roundToInt ((float) (k + 1) * unit);
        return { left + 1, blackHeight + rowGap, right - left - 2, h - blackHeight - rowGap };
    }

    return {};
}

int MiniKeyboard::keyIndexAt (juce::Point<int> point) const
{
    for (int pc = 0; pc < 12; ++pc)
        if (getKeyBounds (pc).contains (point))
            return pc;

    return -1;
}

void MiniKeyboard::applyKey (int pitchClass)
{
    const int bit = 1 << pitchClass;
    const int newMask = dragSets ? (mask | bit) : (mask & ~bit);

    if (newMask == mask)
        return;

    mask = newMask;
    repaint();

    if (onChange)
        onChange (newMask);
}

void MiniKeyboard::mouseDown (const juce::MouseEvent& e)
{
    if (! editable)
        return;

    const int key = keyIndexAt (e.getPosition());

    if (key < 0)
        return;

    // Pressing an unlit key starts a setting drag and pressing a lit key a clearing drag, so every
    // key the drag then crosses ends in the same state.
    dragSets = (mask & (1 << key)) == 0;
    applyKey (key);
}

void MiniKeyboard::mouseDrag (const juce::MouseEvent& e)
{
    if (! editable)
        return;

    const int key = keyIndexAt (e.getPosition());

    if (key >= 0)
        applyKey (key);
}

void MiniKeyboard::paint (juce::Graphics& g)
{
    const auto lit = juce::Colour (SorivantaPalette::accent).withAlpha ((juce::uint8) (editable ? 255 : 140));
    const auto whiteKey = juce::Colour (SorivantaPalette::panel);
    const auto blackKey = juce::Colour (SorivantaPalette::window).brighter (0.06f);

    for (int pc = 0; pc < 12; ++pc)
    {
        const auto r = getKeyBounds (pc).toFloat();
        const bool isLit = (mask & (1 << pc)) != 0;

        g.setColour (isLit ? lit : (isBlack (pc) ? blackKey : whiteKey));
        g.fillRoundedRectangle (r, 4.0f);

        if (! isLit)
        {
            g.setColour (juce::Colour (SorivantaPalette::outline));
            // The half-pixel inset keeps the 1 px outline on pixel edges; jmax stops negative
            // sizes when the component is tiny.
            g.drawRoundedRectangle (r.getX() + 0.5f, r.getY() + 0.5f, juce::jmax (r.getWidth() - 1.0f, 0.0f),
                                    juce::jmax (r.getHeight() - 1.0f, 0.0f), 4.0f, 1.0f);
        }
    }
}
