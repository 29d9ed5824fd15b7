#pragma once

#include <juce_core/juce_core.h>

#include <array>

// The pitch vocabulary shared by the analysers, the processors and the editors: 12-note sets,
// scale presets and modes, key codes and Hz/MIDI conversions. Free functions and constant
// tables only; the numeric functions neither allocate nor lock and are safe on the audio thread.

// One flag per pitch class, index 0 = C .. 11 = B. NoteMask{} is the empty set.
using NoteMask = std::array<bool, 12>;

// The notes a scale mode yields. `valid` is false when no usable set exists (the tuner waiting
// for a key); `fallback` is set when the scale preset stood in for a missing key.
struct ScaleSelection
{
    NoteMask notes {};
    bool valid = false;
    bool fallback = false;
};

// Key code: bits 0-3 root pitch class (0 = C .. 11 = B), bit 8 (256) set for major, clear for
// minor. 256 (C major) is the value before any key is found.
using KeyCode = int;

namespace KeyCodes
{
constexpr int majorFlag = 256;
constexpr KeyCode initial = 256;
constexpr KeyCode make (int root, bool major) noexcept { return (major ? majorFlag : 0) | root; }
} // namespace KeyCodes

// Values of the "mode" parameter.
namespace ScaleMode
{
enum : int
{
    MidiScale = 0,
    Preset = 1,
    Custom = 2,
    Chromatic = 3
};
} // namespace ScaleMode

// What "MIDI Scale" yields while no key is known: the harmony engine falls back to the scale
// preset (fallback set), the tuner gets an empty set that is not valid.
enum class MissingKeyPolicy
{
    UseScalePreset,
    NoScale
};

struct ScaleTableEntry
{
    const char* name;
    int intervals[14]; // semitones above the root, ended by -1; at most 12 are read
};

constexpr int numScales = 13;

extern const ScaleTableEntry scaleTable[numScales];

// "C", "C#", ... "B" (sharps only).
extern const char* const noteNames[12];

// Bit i of the integer form is pitch class i; 0..4095 (the value of "custom_notes").
NoteMask maskFromBits (int bits) noexcept;
int bitsFromMask (const NoteMask& mask) noexcept;

int getNumScales() noexcept;
juce::StringArray getScaleNames();
juce::StringArray getRootNames();
juce::StringArray getModeNames();

// Empty unless 0 <= scaleIndex < 13. Any root is taken modulo 12 (root -1 is B).
NoteMask scaleMaskForPreset (int root, int scaleIndex) noexcept;

// Mode 1 preset, 2 custom bits, 3 all twelve; 0 and any other value the key mask, or, without
// one, whatever `whenNoKey` asks for.
ScaleSelection scaleMaskForMode (int mode, int root, int scaleIndex, int customBits,
                                 const NoteMask& keyMask, bool haveKeyMask,
                                 MissingKeyPolicy whenNoKey) noexcept;

// The in-mask MIDI note (0..127) nearest to `midi` within six semitones of its rounded value;
// of two equally near notes the lower. Returns the rounded value when the mask is empty or no
// note qualifies, and -1 for NaN.
int nearestScaleNote (float midi, const NoteMask& mask) noexcept;

// A4 = 440 Hz = note 69. Frequencies of 0 or below (and NaN) give -1.
int hzToMidiNote (float hz) noexcept;
float hzToMidi (float hz) noexcept;
float midiNoteToHz (int note) noexcept;

// "C major", "A minor", ...: the root's note name and the mode of a key code.
juce::String keyNameForCode (KeyCode keyCode);
