#pragma once

#include "analysis/NoteScale.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

// Pearson correlation of two 12-value vectors; 0 when either is flat.
float pearsonCorrelation (const float* x, const float* y) noexcept;

// Follows the musical key from held MIDI notes and a decaying pitch-class weight (chroma) that
// note-ons, and the owner's sidechain chords, feed. Each update correlates the chroma with the
// 24 Krumhansl-Kessler profiles and takes a first key or changes key with hysteresis set by one
// stability value.
//
// Threads: prepare, update, reset and addChroma run on the audio thread, as do writes of
// noteWeight. setStability and setHold may come from any thread. keyCode, hasKey, reDetecting
// and hold are atomics that an editor may read at any time. Everything else belongs to the
// audio thread. No heap storage; update neither allocates nor locks.
class KeyTracker
{
public:
    void prepare (double newSampleRate) noexcept;
    void setStability (float x) noexcept;
    void setHold (bool shouldHold) noexcept;
    void applyStability (float x) noexcept;

    // One sub-block: its MIDI events (any channel) and its length in samples.
    void update (const juce::MidiBuffer& midi, int numSamples) noexcept;
    void updateKey (int numSamples) noexcept;

    // Reset Key: forget the chroma and the key; the old key stays readable while reDetecting.
    void reset() noexcept;

    void addChroma (const float* values12, float weight) noexcept;

    NoteMask getHeldNoteMask() const noexcept;
    int countHeldOutsideKey() const noexcept;
    float keyCorrelation (int keyRoot, bool keyMajor) const noexcept;
    void setKeyMask (int keyRoot, bool keyMajor) noexcept;

    KeyCode getKeyCode() const noexcept { return keyCode.load (std::memory_order_relaxed); }
    juce::String getKeyName() const { return keyNameForCode (getKeyCode()); }

    static const float majorProfile[12];
    static const float minorProfile[12];

    double sampleRate = 44100.0;
    float chromaDecay = 0.0f;
    int minChangeInterval = 0;
    int samplesSinceChange = 0; // saturates instead of overflowing
    std::atomic<float> stability { 0.6f };
    std::atomic<bool> hold { false };
    float noteWeight = 1.0f;
    float appliedStability = -1.0f;
    int changeTime = 0;
    float margin = 0.0f;
    int conflictThreshold = 3;
    int reDetectCountdown = 0;
    std::atomic<bool> reDetecting { false };
    int firstKeyDelay = 0;
    int firstKeyCountdown = -1; // any negative value: not started
    int candidateRoot = -1;
    bool candidateMajor = true;
    int candidateTime = 0;
    bool held[128] = {};
    int heldCount = 0;
    float chroma[12] = {};
    int root = 0;
    bool major = true;
    std::atomic<int> keyCode { KeyCodes::initial };
    std::atomic<bool> hasKey { false };
    NoteMask keyMask {};
};
