/*
 * Tests the pitch-class helpers: turning 12-bit integers into NoteMask and back, rotating scale
 * presets to any root, the choice-name lists, resolving a scale mode with or without a detected
 * key, snapping a fractional MIDI pitch to the nearest note in a mask, Hz and MIDI conversions,
 * and naming key codes. Each test fills a table of inputs and expected results and checks it in a
 * loop, streaming the inputs into the failure message. maskOf builds the expected masks, and
 * cMajor is shared by both snapping tests.
 */
#include "analysis/NoteScale.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <initializer_list>
#include <limits>

namespace
{
// Sets each listed pitch class; the values index the mask directly, so they must lie in 0..11, and
// a repeated class changes nothing.
NoteMask maskOf (std::initializer_list<int> pitchClasses)
{
    NoteMask mask {};
    for (int pc : pitchClasses)
        mask[(size_t) pc] = true;
    return mask;
}

// Pitch classes of C major, the mask the snapping tests measure against.
const NoteMask cMajor = maskOf ({ 0, 2, 4, 5, 7, 9, 11 });
} // namespace

TEST (NoteMasks, BitsAndMasksConvertBothWays)
{
    EXPECT_EQ (maskFromBits (4095), maskOf ({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }));
    EXPECT_EQ (maskFromBits (0), NoteMask {});
    EXPECT_EQ (maskFromBits (4096 + 1), maskOf ({ 0 })); // bits above 11 are ignored
    // -1 has every bit set, so once the bits above 11 are dropped it gives the same mask as 4095.
    EXPECT_EQ (maskFromBits (-1), maskFromBits (4095));
    EXPECT_EQ (maskFromBits (1 << 11 | 1 << 4), maskOf ({ 4, 11 }));

    // Checks all 4096 patterns, which proves the two conversions undo each other and that bit n
    // stands for pitch class n, as the {4, 11} case above shows.
    for (int bits = 0; bits <= 4095; ++bits)
        ASSERT_EQ (bitsFromMask (maskFromBits (bits)), bits);
}

TEST (NoteMasks, EveryScalePresetOnCAndOtherRoots)
{
    // Root is taken modulo 12 into 0..11 before rotating, so -13 is 11 (B): pentatonic minor {0,
    // 3, 5, 7, 10} shifted by 11 gives {11, 2, 4, 6, 9}. Scale indexes outside 0..12 give an empty
    // mask.
    const struct
    {
        int root, scale;
        std::initializer_list<int> classes;
    } cases[] = {
        { 0, 0, { 0, 2, 4, 5, 7, 9, 11 } },       { 0, 1, { 0, 2, 3, 5, 7, 8, 10 } },
        { 0, 2, { 0, 2, 3, 5, 7, 8, 11 } },       { 0, 3, { 0, 2, 4, 7, 9 } },
        { 0, 4, { 0, 3, 5, 7, 10 } },             { 0, 5, { 0, 3, 5, 6, 7, 10 } },
        { 0, 6, { 0, 2, 3, 5, 7, 9, 10 } },       { 0, 7, { 0, 2, 4, 5, 7, 9, 10 } },
        { 0, 8, { 0, 2, 4, 6, 7, 9, 11 } },       { 0, 9, { 0, 1, 3, 5, 7, 8, 10 } },
        { 0, 10, { 0, 1, 3, 5, 6, 8, 10 } },      { 0, 11, { 0, 2, 4, 6, 8, 10 } },
        { 0, 12, { 0, 2, 3, 5, 6, 8, 9, 11 } },
        { 2, 0, { 1, 2, 4, 6, 7, 9, 11 } },       // D major wraps past B
        { -1, 0, { 11, 1, 3, 4, 6, 8, 10 } },     // root -1 is B
        { 14, 0, { 1, 2, 4, 6, 7, 9, 11 } },      // root 14 is D
        { -13, 4, { 11, 2, 4, 6, 9 } },           // B minor pentatonic
        { INT_MAX, 0, { 7, 9, 11, 0, 2, 4, 6 } }, // INT_MAX = 7 mod 12: G major, no overflow
        { INT_MIN, 0, { 4, 6, 8, 9, 11, 1, 3 } }, // INT_MIN = 4 mod 12: E major
        { 0, 13, {} },
        { 0, -1, {} },
        { 5, 1000, {} },
    };

    for (const auto& c : cases)
        EXPECT_EQ (scaleMaskForPreset (c.root, c.scale), maskOf (c.classes))
            << "root " << c.root << " scale " << c.scale;
}

TEST (NoteMasks, NameListsAreTheChoiceTexts)
{
    // Thirteen names, one for each preset index 0..12 of the previous test, in the same order.
    EXPECT_EQ (getNumScales(), 13);
    EXPECT_EQ (getScaleNames(),
               juce::StringArray ({ "Major", "Natural Minor", "Harmonic Minor", "Pentatonic Maj",
                                    "Pentatonic Min", "Blues", "Dorian", "Mixolydian", "Lydian",
                                    "Phrygian", "Locrian", "Whole Tone", "Diminished" }));
    EXPECT_EQ (getRootNames(), juce::StringArray ({ "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#",
                                                    "A", "A#", "B" }));
    // Mode numbers follow this order (0 MIDI Scale, 1 Scale Preset, 2 Custom, 3 Chromatic), and
    // the next test passes them as plain ints.
    EXPECT_EQ (getModeNames(), juce::StringArray ({ "MIDI Scale", "Scale Preset", "Custom", "Chromatic" }));
}

TEST (NoteMasks, ScaleModesAndBothMissingKeyPolicies)
{
    const NoteMask aMinorKey = maskOf ({ 9, 11, 0, 2, 4, 5, 7 });
    // The same root 2 and scale 6 are passed to scaleMaskForMode below, so both the preset mode
    // and the fallback produce this mask.
    const NoteMask dDorian = scaleMaskForPreset (2, 6);
    const auto all = maskFromBits (4095);
    const auto harmony = MissingKeyPolicy::UseScalePreset;
    const auto tuner = MissingKeyPolicy::NoScale;

    // Mode 1 ignores the key, mode 2 reads customBits (0b100010001 is bits 0, 4 and 8), mode 3
    // gives all twelve. Mode 0 and any unknown mode use the key mask when there is a key. Without
    // one, UseScalePreset gives the preset and sets fallback, while NoScale gives an empty,
    // invalid result.
    const struct
    {
        int mode;
        int customBits;
        bool haveKey;
        MissingKeyPolicy policy;
        NoteMask notes;
        bool valid, fallback;
    } cases[] = {
        { 1, 0, false, tuner, dDorian, true, false },
        { 1, 0, true, harmony, dDorian, true, false },
        { 2, 0b100010001, false, tuner, maskOf ({ 0, 4, 8 }), true, false },
        { 2, 0, true, harmony, NoteMask {}, true, false }, // an empty custom set is still valid
        { 3, 0, false, tuner, all, true, false },
        { 0, 0, true, tuner, aMinorKey, true, false },
        { 0, 0, true, harmony, aMinorKey, true, false },
        { 0, 0, false, harmony, dDorian, true, true },
        { 0, 0, false, tuner, NoteMask {}, false, false },
        { 5, 0, true, tuner, aMinorKey, true, false }, // unknown modes behave as MIDI Scale
        { 5, 0, false, harmony, dDorian, true, true },
        { -1, 0, false, tuner, NoteMask {}, false, false },
    };

    for (const auto& c : cases)
    {
        const auto s = scaleMaskForMode (c.mode, 2, 6, c.customBits, aMinorKey, c.haveKey, c.policy);
        EXPECT_EQ (s.notes, c.notes) << "mode " << c.mode;
        EXPECT_EQ (s.valid, c.valid) << "mode " << c.mode;
        EXPECT_EQ (s.fallback, c.fallback) << "mode " << c.mode;
    }
}

TEST (NearestScaleNote, TiesWindowsAndRange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    // The input is first rounded half away from zero. The search then covers six semitones either
    // side of that note and takes the nearest mask note within 0..127, the lower one on a tie. An
    // empty mask, or no candidate in range, returns the rounded input. Huge values saturate, and
    // NaN gives -1.
    const struct
    {
        float midi;
        NoteMask mask;
        int expected;
    } cases[] = {
        { 60.4f, cMajor, 60 },
        { 61.0f, cMajor, 60 },          // C and D equally near: the lower wins
        { 61.5f, cMajor, 62 },          // rounds to 62 first, D is nearer
        { 60.5f, cMajor, 60 },          // rounds away from zero to 61, yet C is nearer than D
        { 66.0f, cMajor, 65 },          // F and G tie: F
        { 60.0f, NoteMask {}, 60 },
        { 60.6f, NoteMask {}, 61 },
        { -2.5f, NoteMask {}, -3 },     // halves away from zero below 0 too
        { 60.0f, maskOf ({ 6 }), 54 },  // 54 and 66 tie
        { 60.0f, maskOf ({ 7 }), 55 },
        { 59.5f, maskOf ({ 6 }), 54 },  // window around 60, but 54 is nearer than 66
        { 53.0f, maskOf ({ 11 }), 47 }, // 47 and 59 tie at the window's two edges
        { 66.4f, maskOf ({ 0 }), 72 },  // 60 and 72 both in the window, 72 nearer
        { 52.0f, maskOf ({ 3 }), 51 },
        { -10.0f, maskOf ({ 7 }), -10 },// no candidate inside 0..127
        { -0.5f, cMajor, 0 },
        { 127.4f, cMajor, 127 },
        { 130.0f, maskOf ({ 0 }), 130 },// 132 is past 127
        { 133.0f, maskOf ({ 7 }), 127 },
        { 1.0e10f, cMajor, INT_MAX },   // saturates instead of overflowing
        { -1.0e10f, cMajor, INT_MIN },
        { inf, cMajor, INT_MAX },
        { nan, cMajor, -1 },
        { nan, NoteMask {}, -1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (nearestScaleNote (c.midi, c.mask), c.expected) << c.midi << " mask " << bitsFromMask (c.mask);
}

TEST (NearestScaleNote, StaysInTheMaskForEveryNoteOfTheRange)
{
    // Every result over a fine sweep is in C major and no farther than any other C major note.
    for (float midi = 0.0f; midi <= 127.0f; midi += 0.05f)
    {
        // note % 12 is a valid index here only because every input in 0..127 has a C major note in
        // range, so the result is never negative.
        const int note = nearestScaleNote (midi, cMajor);
        ASSERT_TRUE (cMajor[(size_t) (note % 12)]) << midi;
        for (int other = 0; other <= 127; ++other)
        {
            if (! cMajor[(size_t) (other % 12)])
                continue;
            // Compared with every C major note in 0..127, so an equally near note passes but a
            // nearer one fails.
            ASSERT_LE (std::fabs ((float) note - midi), std::fabs ((float) other - midi)) << midi;
        }
    }
}

TEST (MidiConversions, HzAndNoteNumbers)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();

    // A pitch that is zero, negative or NaN gives -1 for both the rounded note and the fractional
    // value. 466.16 Hz lies just below A#, so its fractional note is a hair under 70.
    const struct
    {
        float hz;
        int note;
        float midi;
    } cases[] = {
        { 440.0f, 69, 69.0f },  { 880.0f, 81, 81.0f }, { 220.0f, 57, 57.0f },
        { 466.16f, 70, 69.99993f }, { 27.5f, 21, 21.0f }, { 8.175799f, 0, 0.0f },
        { 0.0f, -1, -1.0f },    { -5.0f, -1, -1.0f }, { nan, -1, -1.0f },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (hzToMidiNote (c.hz), c.note) << c.hz;
        EXPECT_NEAR (hzToMidi (c.hz), c.midi, 1.0e-4f) << c.hz;
    }

    // Tuning is anchored at note 69 = 440 Hz, and each octave of 12 notes doubles the frequency.
    EXPECT_EQ (midiNoteToHz (69), 440.0f);
    EXPECT_EQ (midiNoteToHz (81), 880.0f);
    EXPECT_EQ (midiNoteToHz (57), 220.0f);
    EXPECT_NEAR (midiNoteToHz (60), 261.6256f, 1.0e-3f);

    for (int note = 0; note <= 127; ++note)
    {
        ASSERT_EQ (hzToMidiNote (midiNoteToHz (note)), note);
        // Just under and over half a semitone either side still round to the note.
        ASSERT_EQ (hzToMidiNote (midiNoteToHz (note) * std::exp2 (0.49f / 12.0f)), note);
        ASSERT_EQ (hzToMidiNote (midiNoteToHz (note) * std::exp2 (-0.49f / 12.0f)), note);
    }
}

// Any bit from 8 upward makes a code major, while bit 7 alone (128 + 2) stays minor. The root is
// the low four bits taken modulo 12, so 15 and -1 both give D#, and 12 gives C.
TEST (KeyNames, TextOfKeyCodes)
{
    const struct
    {
        int code;
        const char* text;
    } cases[] = {
        { 256, "C major" },     { 0, "C minor" },        { 256 + 10, "A# major" }, { 9, "A minor" },
        { 256 + 11, "B major" }, { 1, "C# minor" },      { 512 + 4, "E major" },   // any bit above 7
        { 128 + 2, "D minor" }, { KeyCodes::make (6, true), "F# major" },
        { 12, "C minor" },      { 256 + 15, "D# major" }, // out-of-range roots wrap, never overrun
        { -1, "D# major" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (keyNameForCode (c.code), juce::String (c.text)) << c.code;
}
