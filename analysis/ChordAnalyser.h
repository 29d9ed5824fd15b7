#pragma once

#include "analysis/NoteScale.h"

#include <juce_core/juce_core.h>
#include <juce_dsp/juce_dsp.h>

#include <vector>

// Turns the sidechain into a 12-bin pitch-class profile every ~46 ms and from it the chord notes
// the harmony voices may snap to. Audio thread only; everything is sized in prepare().
//
// The result fields are public because the owner reads both chroma vectors straight after a
// pushSamples() call that reported an analysis; only the analyser writes them.
class ChordAnalyser
{
public:
    static constexpr int fftOrder = 13;
    static constexpr int frameSize = 1 << fftOrder; // frame, ring, window and transform length
    static constexpr int numBins = frameSize / 2;   // bins below half the sample rate

    ChordAnalyser() = default;
    ChordAnalyser (const ChordAnalyser&) = delete;
    ChordAnalyser& operator= (const ChordAnalyser&) = delete;

    // Builds the window and the per-bin tables for this rate, then reset().
    void prepare (double newSampleRate);

    // Appends mono samples. Returns true exactly when an analysis ran during this call; with
    // `analyse` false the schedule still advances but the results keep their last values.
    bool pushSamples (const float* samples, int count, bool analyse) noexcept;

    // Rewrites rawChroma, chordChroma and level from the current ring content.
    void analyseFrame() noexcept;

    // The up to four strongest raw pitch classes that reach `fraction` of the strongest.
    NoteMask getChordNotes (float fraction) const noexcept;

    // Clears history and results, keeps the tables.
    void reset() noexcept;

    double sampleRate = 44100.0;
    int hopSize = 2048;
    int samplesSinceAnalysis = 0;
    juce::dsp::FFT fft { fftOrder };
    std::vector<float> ring;
    int writePos = 0;
    bool ringFilled = false;
    std::vector<float> window;
    std::vector<float> fftBuffer;
    std::vector<int> binPitchClass;
    std::vector<float> binWeight;
    float chordChroma[12] {};
    float rawChroma[12] {};
    float level = 0.0f;
};

struct ChordTemplate
{
    const char* suffix;
    int intervals[4];
    int size;
};

constexpr int numChordTemplates = 14;

// Scoring order; an earlier row wins a tie.
extern const ChordTemplate chordTemplates[numChordTemplates];

// "C", "Am", "G7", ... for a set of pitch classes, or the empty text when no chord fits.
juce::String chordNameForMask (const NoteMask& mask);

// The same for the integer form (bit i = pitch class i; higher bits ignored).
juce::String chordNameForBits (int bits);
