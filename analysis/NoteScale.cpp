/*
 * Holds the constant tables of scales, note names and mode names, and the free functions that turn
 * them into 12-flag masks. Masks convert to and from a 12-bit integer. scaleMaskForMode picks a
 * mask for a mode value and, when no key is known, falls back on the preset or on an invalid
 * result. nearestScaleNote snaps a fractional MIDI pitch onto a mask, and the remaining functions
 * convert between Hz and MIDI and name key codes.
 */
#include "analysis/NoteScale.h"

#include <algorithm>
#include <climits>
#include <cmath>

// Each row ends at its -1; readers stop there or after 12 steps.
const ScaleTableEntry scaleTable[numScales] = {
    { "Major", { 0, 2, 4, 5, 7, 9, 11, -1 } },
    { "Natural Minor", { 0, 2, 3, 5, 7, 8, 10, -1 } },
    { "Harmonic Minor", { 0, 2, 3, 5, 7, 8, 11, -1 } },
    { "Pentatonic Maj", { 0, 2, 4, 7, 9, -1 } },
    { "Pentatonic Min", { 0, 3, 5, 7, 10, -1 } },
    { "Blues", { 0, 3, 5, 6, 7, 10, -1 } },
    { "Dorian", { 0, 2, 3, 5, 7, 9, 10, -1 } },
    { "Mixolydian", { 0, 2, 4, 5, 7, 9, 10, -1 } },
    { "Lydian", { 0, 2, 4, 6, 7, 9, 11, -1 } },
    { "Phrygian", { 0, 1, 3, 5, 7, 8, 10, -1 } },
    { "Locrian", { 0, 1, 3, 5, 6, 8, 10, -1 } },
    { "Whole Tone", { 0, 2, 4, 6, 8, 10, -1 } },
    { "Diminished", { 0, 2, 3, 5, 6, 8, 9, 11, -1 } },
};

const char* const noteNames[12] = { "C", "C#", "D", "D#", "E", "F",
                                    "F#", "G", "G#", "A", "A#", "B" };

namespace
{
const char* const modeNames[4] = { "MIDI Scale", "Scale Preset", "Custom", "Chromatic" };

int pitchClassOf (long long value) noexcept
{
    // 64-bit input lets a root near INT_MAX take an offset without overflow; the double modulo
    // maps negatives into 0..11.
    return (int) (((value % 12) + 12) % 12);
}

// Halves away from zero, saturated to the int range (NaN is the caller's business).
int roundToInt (float value) noexcept
{
    // std::round halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    const double r = std::round ((double) value);
    if (r >= (double) INT_MAX)
        return INT_MAX;
    if (r <= (double) INT_MIN)
        return INT_MIN;
    return (int) r;
}
} // namespace

NoteMask maskFromBits (int bits) noexcept
{
    NoteMask mask {};
    for (int i = 0; i < 12; ++i)
        mask[(size_t) i] = ((bits >> i) & 1) != 0;
    return mask;
}

int bitsFromMask (const NoteMask& mask) noexcept
{
    int bits = 0;
    for (int i = 0; i < 12; ++i)
        if (mask[(size_t) i])
            bits |= 1 << i;
    return bits;
}

int getNumScales() noexcept
{
    return numScales;
}

juce::StringArray getScaleNames()
{
    juce::StringArray names;
    for (const auto& scale : scaleTable)
        names.add (scale.name);
    return names;
}

juce::StringArray getRootNames()
{
    return juce::StringArray (noteNames, 12);
}

juce::StringArray getModeNames()
{
    return juce::StringArray (modeNames, 4);
}

NoteMask scaleMaskForPreset (int root, int scaleIndex) noexcept
{
    NoteMask mask {};
    if (scaleIndex < 0 || scaleIndex >= numScales)
        return mask;

    const auto& intervals = scaleTable[scaleIndex].intervals;
    // Example: root -1 with Major yields B, C#, D#, E, F#, G#, A#.
    for (int i = 0; i < 12 && intervals[i] >= 0; ++i)
        mask[(size_t) pitchClassOf ((long long) root + intervals[i])] = true;
    return mask;
}

ScaleSelection scaleMaskForMode (int mode, int root, int scaleIndex, int customBits,
                                 const NoteMask& keyMask, bool haveKeyMask,
                                 MissingKeyPolicy whenNoKey) noexcept
{
    ScaleSelection selection;
    switch (mode)
    {
        case ScaleMode::Preset:
            selection.notes = scaleMaskForPreset (root, scaleIndex);
            selection.valid = true;
            break;
        case ScaleMode::Custom:
            selection.notes = maskFromBits (customBits);
            selection.valid = true;
            break;
        case ScaleMode::Chromatic:
            selection.notes.fill (true);
            selection.valid = true;
            break;
        // Mode 0 and any unknown value land here; with NoScale and no key, the result stays empty
        // and valid stays false.
        default:
            if (haveKeyMask)
            {
                selection.notes = keyMask;
                selection.valid = true;
            }
            else if (whenNoKey == MissingKeyPolicy::UseScalePreset)
            {
                selection.notes = scaleMaskForPreset (root, scaleIndex);
                selection.valid = true;
                selection.fallback = true;
            }
            break;
    }
    return selection;
}

int nearestScaleNote (float midi, const NoteMask& mask) noexcept
{
    if (std::isnan (midi))
        return -1;

    const int n = roundToInt (midi);

    bool anyNote = false;
    for (bool b : mask)
        anyNote = anyNote || b;
    if (! anyNote)
        return n;

    // Only 0..127 can count, so the window n-6..n+6 is clipped to it; 64-bit so that a
    // window at the edge of the int range simply holds no candidates.
    const long long low = std::max (0LL, (long long) n - 6);
    const long long high = std::min (127LL, (long long) n + 6);

    // When n lies far above 127 or below 0, low exceeds high, the loop is empty and the rounded
    // value comes back.
    int best = n;
    float bestDistance = 0.0f;
    bool found = false;
    // Example with C major: midi 61.4 rounds to 61, where C at distance 1.4 and D at 0.6 qualify,
    // so 62 wins. For 66.0, F and G are both 1 away, and the ascending scan with strict < keeps
    // 65.
    for (long long c = low; c <= high; ++c)
    {
        if (! mask[(size_t) (c % 12)])
            continue;

        const float distance = std::fabs ((float) c - midi);
        if (! found || distance < bestDistance)
        {
            best = (int) c;
            bestDistance = distance;
            found = true;
        }
    }
    return best;
}

float hzToMidi (float hz) noexcept
{
    if (! (hz > 0.0f))
        return -1.0f;
    // Example: 880 Hz gives 81, and 261.63 Hz gives about 60.0.
    return 12.0f * std::log2 (hz / 440.0f) + 69.0f;
}

int hzToMidiNote (float hz) noexcept
{
    if (! (hz > 0.0f))
        return -1;
    return roundToInt (12.0f * std::log2 (hz / 440.0f) + 69.0f);
}

float midiNoteToHz (int note) noexcept
{
    // Inverse of hzToMidi for whole notes: 69 gives 440 Hz and 81 gives 880 Hz.
    return 440.0f * std::exp2 (((float) note - 69.0f) / 12.0f);
}

juce::String keyNameForCode (KeyCode keyCode)
{
    // Roots 12..15 fit in the four root bits but name no note; they wrap like any pitch class.
    const int rootClass = (keyCode & 15) % 12;
    // Any bit from 8 upward counts as major: 265 (256 + 9) names A major, and 9 names A minor.
    const bool isMajor = ((unsigned int) keyCode >> 8) != 0;
    return juce::String (noteNames[rootClass]) + (isMajor ? " major" : " minor");
}
