#include "analysis/ChordAnalyser.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
constexpr double sr = 44100.0;
constexpr double twoPi = 6.283185307179586476925286766559;

double midiHz (int note)
{
    return 440.0 * std::pow (2.0, (note - 69) / 12.0);
}

std::vector<float> chord (std::initializer_list<int> notes, int numSamples)
{
    std::vector<float> out ((size_t) numSamples, 0.0f);
    for (int n : notes)
    {
        const auto tone = testsupport::harmonicTone (midiHz (n), sr, numSamples, 5, 0.15f);
        for (size_t i = 0; i < out.size(); ++i)
            out[i] += tone[i];
    }
    return out;
}

NoteMask maskOf (std::initializer_list<int> classes)
{
    NoteMask m {};
    for (int c : classes)
        m[(size_t) c] = true;
    return m;
}

std::string describe (const NoteMask& m)
{
    std::string s;
    for (int i = 0; i < 12; ++i)
        if (m[(size_t) i])
            s += std::string (noteNames[i]) + " ";
    return s;
}

// Harmonic suppression and floor removal scale with their input, so the chord chroma can be
// replayed from the normalised raw chroma: subtract from each class the 3rd, 5th and 7th
// harmonics of the notes a fifth, a major third and a minor seventh below it, twice.
std::array<double, 12> chordChromaFromRaw (const float* raw)
{
    std::array<double, 12> c;
    std::copy (raw, raw + 12, c.begin());
    for (int pass = 0; pass < 2; ++pass)
    {
        std::array<double, 12> next;
        for (int q = 0; q < 12; ++q)
            next[(size_t) q] = std::max (0.0, c[(size_t) q] - 0.3 * c[(size_t) (q + 12 - 7) % 12]
                                                  - 0.35 * c[(size_t) (q + 12 - 4) % 12]
                                                  - 0.4 * c[(size_t) (q + 12 - 10) % 12]);
        c = next;
    }
    const double floor = *std::min_element (c.begin(), c.end());
    double sum = 0.0;
    for (auto& v : c)
        sum += (v = std::max (0.0, v - floor));
    for (auto& v : c)
        v = sum > 0.0 ? v / sum : 0.0;
    return c;
}

// The analyser is large (FFT tables); keep it off the test's stack.
std::unique_ptr<ChordAnalyser> preparedAnalyser (double rate = sr)
{
    auto a = std::make_unique<ChordAnalyser>();
    a->prepare (rate);
    return a;
}

// Pushes the signal in blocks; returns the 1-based numbers of the calls that analysed.
std::vector<int> push (ChordAnalyser& a, const std::vector<float>& signal, int block, bool analyse = true)
{
    std::vector<int> analysed;
    int call = 0;
    for (size_t pos = 0; pos + (size_t) block <= signal.size(); pos += (size_t) block)
    {
        ++call;
        if (a.pushSamples (signal.data() + pos, block, analyse))
            analysed.push_back (call);
    }
    return analysed;
}
} // namespace

TEST (ChordAnalyser, TablesFollowTheSampleRate)
{
    struct Case
    {
        double rate;
        int hop, firstBin, lastBin;
    };
    for (const Case c : { Case { 44100.0, 2028, 19, 371 }, Case { 48000.0, 2208, 18, 341 }, Case { 96000.0, 4416, 9, 170 } })
    {
        auto a = preparedAnalyser (c.rate);
        EXPECT_EQ (a->hopSize, c.hop) << c.rate;
        int first = -1, last = -1;
        for (int k = 0; k < ChordAnalyser::numBins; ++k)
        {
            if (a->binPitchClass[(size_t) k] >= 0)
            {
                if (first < 0)
                    first = k;
                last = k;
                EXPECT_GT (a->binWeight[(size_t) k], 0.0f);
                EXPECT_LE (a->binWeight[(size_t) k], 1.0f);
            }
            else
            {
                EXPECT_EQ (a->binWeight[(size_t) k], 0.0f);
            }
        }
        EXPECT_EQ (first, c.firstBin) << c.rate;
        EXPECT_EQ (last, c.lastBin) << c.rate;
    }
    auto a = preparedAnalyser();
    // 440 Hz lies in bin 81.7: bins 81 and 82 are A; 261.6 Hz (C4) in bin 48.6.
    EXPECT_EQ (a->binPitchClass[82], 9);
    EXPECT_EQ (a->binPitchClass[49], 0);
    EXPECT_EQ (a->window.front(), 0.0f);
    EXPECT_EQ (a->window.back(), 0.0f);
    EXPECT_NEAR (a->window[4095], 1.0f, 1e-6f);
    EXPECT_NEAR (a->window[1000], a->window[7191], 1e-6f);
}

TEST (ChordAnalyser, AnalysesOnThe19thCallThenEveryFourth)
{
    auto a = preparedAnalyser();
    const auto signal = chord ({ 60, 64, 67 }, 512 * 40);
    EXPECT_EQ (push (*a, signal, 512), (std::vector<int> { 19, 23, 27, 31, 35, 39 }));

    // A new prepare forgets the history: the ring has to fill again.
    a->prepare (sr);
    EXPECT_EQ (push (*a, signal, 512).front(), 19);

    // Without the analyse flag nothing runs and the last results stay.
    float before[12];
    std::copy (std::begin (a->rawChroma), std::end (a->rawChroma), before);
    EXPECT_TRUE (push (*a, chord ({ 57, 61, 64 }, 512 * 40), 512, false).empty());
    for (int q = 0; q < 12; ++q)
        EXPECT_EQ (a->rawChroma[q], before[q]);

    // One long call analyses at most once, and the excess over the hop is not carried.
    a->prepare (sr);
    const auto longSignal = chord ({ 60, 64, 67 }, 8192 + 3 * 2028);
    EXPECT_TRUE (a->pushSamples (longSignal.data(), (int) longSignal.size(), true));
    EXPECT_EQ (a->samplesSinceAnalysis, 0);
    EXPECT_FALSE (a->pushSamples (longSignal.data(), 2027, true));
    EXPECT_TRUE (a->pushSamples (longSignal.data(), 1, true));
}

TEST (ChordAnalyser, ChordNotesAreTheStrongestRawClassesAboveTheFraction)
{
    struct Case
    {
        std::vector<float> raw; // C .. B
        float fraction;
        NoteMask expected;
    };
    const Case cases[] = {
        { { 0.45f, 0, 0, 0, 0.3f, 0, 0, 0.17f, 0, 0, 0, 0.08f }, 0.25f, maskOf ({ 0, 4, 7 }) },
        // Exactly at the threshold (0.5 x 0.25) counts.
        { { 0.5f, 0, 0.125f, 0, 0, 0, 0, 0, 0, 0, 0, 0.1249f }, 0.25f, maskOf ({ 0, 2 }) },
        // Five qualify: the four strongest.
        { { 0.1f, 0.3f, 0, 0.15f, 0, 0.12f, 0, 0.2f, 0, 0.13f, 0, 0 }, 0.25f, maskOf ({ 1, 3, 7, 9 }) },
        // A tie for fourth place goes to the lower pitch class.
        { { 0, 0.2f, 0, 0.1f, 0.3f, 0, 0, 0.1f, 0, 0.25f, 0, 0.1f }, 0.25f, maskOf ({ 1, 3, 4, 9 }) },
        // With no fraction every class qualifies; ties of zero go to the lowest classes.
        { { 0, 0, 0, 0, 0, 0, 0.9f, 0, 0, 0, 0, 0.1f }, 0.0f, maskOf ({ 0, 1, 6, 11 }) },
        { std::vector<float> (12, 1.0f / 12.0f), 0.25f, maskOf ({ 0, 1, 2, 3 }) },
        { { 1e-6f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, 0.25f, NoteMask {} },
        { std::vector<float> (12, 0.0f), 0.25f, NoteMask {} },
    };
    auto a = preparedAnalyser();
    for (const auto& c : cases)
    {
        std::copy (c.raw.begin(), c.raw.end(), a->rawChroma);
        EXPECT_EQ (describe (a->getChordNotes (c.fraction)), describe (c.expected));
    }
}

TEST (ChordAnalyser, NamesChordsByTheirBestScoringTemplate)
{
    struct Case
    {
        std::initializer_list<int> classes;
        const char* name;
    };
    const Case cases[] = {
        { { 0, 4, 7 }, "C" },          { { 0, 7 }, "C5" },          { { 0, 4 }, "" },
        { { 9, 0, 4 }, "Am" },         { { 0, 4, 7, 11 }, "Cmaj7" }, { { 0, 4, 7, 9 }, "C6" },
        { { 2, 5, 9, 0 }, "Dm7" },     { { 0, 3, 6, 9 }, "Cdim7" }, { { 7, 11, 2, 5 }, "G7" },
        { { 2, 6, 9 }, "D" },          { { 6, 10, 1 }, "F#" },      { { 11, 2, 6 }, "Bm" },
        { { 0, 5, 7 }, "Csus4" },      { { 0, 2, 7 }, "Csus2" },    { { 11, 2, 5 }, "Bdim" },
        { { 0, 4, 8 }, "Caug" },       { { 11, 2, 5, 9 }, "Dm6" }  /* ties Bm7b5; D is the lower root */, { { 9, 0, 4, 7 }, "C6" },
        { { 0, 3, 7, 9 }, "Cm6" },     { { 4 }, "" },               { {}, "" },
        { { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }, "" },           { { 0, 1, 2 }, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (chordNameForMask (maskOf (c.classes)), juce::String (c.name)) << c.name;

    EXPECT_EQ (chordNameForBits (1 | 16 | 128), "C");
    EXPECT_EQ (chordNameForBits (4096 | 512 | 1 | 16), "Am") << "bits above B are ignored";
    EXPECT_EQ (chordNameForBits (4095), "");
    EXPECT_EQ (chordNameForBits (0), "");
}

TEST (ChordAnalyser, HearsTheChordInASidechainOfHarmonicTones)
{
    struct Case
    {
        std::initializer_list<int> notes; // MIDI
        NoteMask classes;
        const char* name;
    };
    // Voiced from about G4 up: lower down a semitone spans fewer bins than the window's main
    // lobe, and the spill into the neighbouring class reaches the 0.25 fraction.
    const Case cases[] = {
        { { 72, 76, 79 }, maskOf ({ 0, 4, 7 }), "C" },
        { { 69, 72, 76 }, maskOf ({ 9, 0, 4 }), "Am" },
        { { 67, 71, 74, 77 }, maskOf ({ 7, 11, 2, 5 }), "G7" },
        { { 55, 59, 62, 65 }, maskOf ({ 7, 11, 2, 5 }), "G7" },
    };
    for (const auto& c : cases)
    {
        auto a = preparedAnalyser();
        ASSERT_FALSE (push (*a, chord (c.notes, 44100), 512).empty());
        const auto notes = a->getChordNotes (0.25f);
        EXPECT_EQ (describe (notes), describe (c.classes)) << c.name;
        EXPECT_EQ (chordNameForMask (notes), juce::String (c.name));

        float rawSum = 0.0f, chordSum = 0.0f;
        for (int q = 0; q < 12; ++q)
        {
            rawSum += a->rawChroma[q];
            chordSum += a->chordChroma[q];
        }
        EXPECT_NEAR (rawSum, 1.0f, 1e-5f);
        EXPECT_NEAR (chordSum, 1.0f, 1e-5f);
        EXPECT_GT (a->level, 0.0f);
        const auto expected = chordChromaFromRaw (a->rawChroma);
        for (int q = 0; q < 12; ++q)
            EXPECT_NEAR (a->chordChroma[q], expected[(size_t) q], 1e-4) << c.name << " class " << q;
    }
}

TEST (ChordAnalyser, SilenceYieldsNothing)
{
    auto a = preparedAnalyser();
    // Analyse a chord first so that silence has something to clear.
    push (*a, chord ({ 60, 64, 67 }, 44100), 512);
    ASSERT_GT (a->level, 0.0f);
    ASSERT_FALSE (push (*a, std::vector<float> (16384, 0.0f), 512).empty());
    for (int q = 0; q < 12; ++q)
    {
        EXPECT_EQ (a->rawChroma[q], 0.0f);
        EXPECT_EQ (a->chordChroma[q], 0.0f);
    }
    EXPECT_EQ (a->level, 0.0f);
    EXPECT_EQ (describe (a->getChordNotes (0.25f)), "");
}

TEST (ChordAnalyser, AbsorbsBadInput)
{
    ChordAnalyser unprepared;
    const auto signal = chord ({ 69, 72, 76 }, 44100);
    EXPECT_FALSE (unprepared.pushSamples (signal.data(), 512, true));

    auto a = preparedAnalyser();
    EXPECT_FALSE (a->pushSamples (nullptr, 512, true));
    EXPECT_FALSE (a->pushSamples (signal.data(), -3, true));
    EXPECT_EQ (a->writePos, 0);

    // A few non-finite samples count as silence instead of spoiling the next frames.
    auto spoiled = signal;
    spoiled[9000] = std::numeric_limits<float>::quiet_NaN();
    spoiled[20000] = std::numeric_limits<float>::infinity();
    push (*a, spoiled, 512);
    EXPECT_TRUE (std::isfinite (a->level));
    EXPECT_EQ (chordNameForMask (a->getChordNotes (0.25f)), "Am");
}

TEST (ChordAnalyser, PushingAndReadingAllocateNothingAfterPrepare)
{
    auto a = preparedAnalyser();
    const auto signal = chord ({ 55, 59, 62, 65 }, 44100);
    int analyses = 0;
    testsupport::AllocationScope scope;
    for (size_t pos = 0; pos + 512 <= signal.size(); pos += 512)
        if (a->pushSamples (signal.data() + pos, 512, true))
        {
            a->getChordNotes (0.25f);
            ++analyses;
        }
    a->pushSamples (signal.data(), 20000, true); // longer than the ring
    a->reset();
    EXPECT_EQ (scope.count(), 0);
    EXPECT_GT (analyses, 0);
}

TEST (ChordAnalyser, ANameNeedsAScoreOfAtLeastFour)
{
    // score = 9 x matches - 2 x notes - 4 x template size, for the best root and template.
    struct Case
    {
        std::initializer_list<int> classes;
        const char* name;
    };
    const Case cases[] = {
        { { 0, 1, 7 }, "C5" },        // "5" on C: 18 - 6 - 8 = 4
        { { 0, 5, 6 }, "F5" },        // "5" on F: 4
        { { 0, 2, 5 }, "Dm7" },       // "m7" on D, three of four: 27 - 6 - 16 = 5
        { { 0, 1, 2, 5 }, "" },       // best is "maj7" on C#, three of four: 27 - 8 - 16 = 3
        { { 0, 2, 4, 5 }, "" },       // "m7" on D: 3
        { { 0, 1, 6, 7 }, "" },       // at most 2
    };
    for (const auto& c : cases)
        EXPECT_EQ (chordNameForMask (maskOf (c.classes)), juce::String (c.name)) << describe (maskOf (c.classes));
}

TEST (ChordAnalyser, RawChromaAndLevelMatchADirectTransformOfTheFrame)
{
    // Three partials of very different strength: the square root of each magnitude decides how
    // much the weak ones count.
    const int total = 19 * 512; // the first analysis comes with the 19th push of 512
    std::vector<float> signal ((size_t) total);
    for (int i = 0; i < total; ++i)
        signal[(size_t) i] = (float) (0.6 * std::sin (twoPi * 220.0 * i / sr) + 0.08 * std::sin (twoPi * midiHz (61) * i / sr)
                                      + 0.02 * std::sin (twoPi * midiHz (76) * i / sr));

    auto a = preparedAnalyser();
    ASSERT_EQ (push (*a, signal, 512), (std::vector<int> { 19 }));

    // The frame is the newest 8192 samples under a Hann window; |X[k]| of its plain DFT.
    constexpr int size = 8192;
    const double binWidth = sr / size;
    std::vector<double> frame ((size_t) size), cosine ((size_t) size), sine ((size_t) size);
    for (int i = 0; i < size; ++i)
    {
        frame[(size_t) i] = signal[(size_t) (total - size + i)] * (0.5 - 0.5 * std::cos (twoPi * i / (size - 1)));
        cosine[(size_t) i] = std::cos (twoPi * i / size);
        sine[(size_t) i] = std::sin (twoPi * i / size);
    }
    std::array<double, 12> acc {};
    double magnitudeSum = 0.0;
    for (int k = 1; k < size / 2; ++k)
    {
        const double f = k * binWidth;
        if (f < 100.0 || f > 2000.0)
            continue;
        double re = 0.0, im = 0.0;
        for (int i = 0; i < size; ++i)
        {
            const auto turn = (size_t) (k * i % size);
            re += frame[(size_t) i] * cosine[turn];
            im -= frame[(size_t) i] * sine[turn];
        }
        const double magnitude = std::sqrt (re * re + im * im);
        const long note = std::lround (12.0 * std::log2 (f / 440.0) + 69.0);
        const double semitoneBins = f * (std::pow (2.0, 1.0 / 12.0) - 1.0) / binWidth;
        acc[(size_t) (note % 12)] += std::sqrt (magnitude) / std::max (1.0, semitoneBins);
        magnitudeSum += magnitude;
    }

    double accTotal = 0.0;
    for (double v : acc)
        accTotal += v;
    for (int q = 0; q < 12; ++q)
        EXPECT_NEAR (a->rawChroma[q], acc[(size_t) q] / accTotal, 2e-4) << "class " << q;
    EXPECT_NEAR (a->level, magnitudeSum / size, 1e-3 * magnitudeSum / size);
}
