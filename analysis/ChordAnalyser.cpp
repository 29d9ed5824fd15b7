/*
 * Turns a mono stream into pitch-class profiles and names chords from pitch-class sets. prepare()
 * sizes the ring, the Hann window and the per-bin tables for the sample rate. pushSamples() fills
 * the ring and, once the ring has filled and a hop has passed, calls analyseFrame().
 * analyseFrame() windows the frame oldest-first, takes FFT magnitudes and folds the bins from 100
 * Hz to 2 kHz into rawChroma and a harmonic-corrected chordChroma. getChordNotes() reads rawChroma
 * only, while chordNameForMask() scores a set of notes against chordTemplates.
 */
#include "analysis/ChordAnalyser.h"

#include <algorithm>
#include <cmath>

// Intervals are semitones above the root; only the first `size` entries are read, so the trailing
// zeros are padding.
const ChordTemplate chordTemplates[numChordTemplates] = {
    { "", { 0, 4, 7, 0 }, 3 },      { "m", { 0, 3, 7, 0 }, 3 },     { "7", { 0, 4, 7, 10 }, 4 },
    { "maj7", { 0, 4, 7, 11 }, 4 }, { "m7", { 0, 3, 7, 10 }, 4 },   { "6", { 0, 4, 7, 9 }, 4 },
    { "m6", { 0, 3, 7, 9 }, 4 },    { "sus4", { 0, 5, 7, 0 }, 3 },  { "sus2", { 0, 2, 7, 0 }, 3 },
    { "dim", { 0, 3, 6, 0 }, 3 },   { "aug", { 0, 4, 8, 0 }, 3 },   { "m7b5", { 0, 3, 6, 10 }, 4 },
    { "dim7", { 0, 3, 6, 9 }, 4 },  { "5", { 0, 7, 0, 0 }, 2 },
};

namespace
{
constexpr float lowestHz = 100.0f;
constexpr float highestHz = 2000.0f;
constexpr float semitoneFactor = 0.0594631f; // 2^(1/12) - 1
constexpr float silenceTotal = 1e-9f;
} // namespace

void ChordAnalyser::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    // At 44100 Hz, 44100 × 0.046 = 2028.6, which truncates to 2028; the 256 floor applies only
    // below about 5.6 kHz.
    hopSize = std::max (256, (int) (sampleRate * (double) 0.046f));
    samplesSinceAnalysis = 0;

    ring.assign ((size_t) frameSize, 0.0f);
    fftBuffer.assign ((size_t) frameSize * 2, 0.0f);
    window.resize ((size_t) frameSize);
    for (int i = 0; i < frameSize; ++i)
        window[(size_t) i] = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) i / (float) (frameSize - 1));

    binPitchClass.assign ((size_t) numBins, -1);
    binWeight.assign ((size_t) numBins, 0.0f);
    const float binWidth = (float) sampleRate / (float) frameSize;
    for (int i = 1; i < numBins; ++i)
    {
        // At 44100 Hz a bin spans 44100 / 8192 ≈ 5.38 Hz; bin 82 lies at 441.4 Hz, rounds to note
        // 69 and gets class 9.
        const float f = (float) i * binWidth;
        if (! (f >= lowestHz && f <= highestHz))
            continue;
        const long note = std::lround (12.0f * std::log2 (f / 440.0f) + 69.0f);
        // For the weight set next: at 441 Hz a semitone covers about 4.9 bins, so each bin weighs
        // about 0.2; near 100 Hz a semitone covers 1.1 bins and each weighs about 0.91.
        binPitchClass[(size_t) i] = (int) (((note % 12) + 12) % 12);
        // A semitone spans more bins higher up; weigh each bin by the reciprocal so that every
        // note counts about the same however wide its band.
        binWeight[(size_t) i] = 1.0f / std::max (1.0f, f * semitoneFactor / binWidth);
    }

    reset();
}

void ChordAnalyser::reset() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    writePos = 0;
    ringFilled = false;
    samplesSinceAnalysis = 0;
    std::fill (std::begin (chordChroma), std::end (chordChroma), 0.0f);
    std::fill (std::begin (rawChroma), std::end (rawChroma), 0.0f);
    level = 0.0f;
}

bool ChordAnalyser::pushSamples (const float* samples, int count, bool analyse) noexcept
{
    if (ring.empty() || samples == nullptr || count <= 0)
        return false;

    for (int i = 0; i < count;)
    {
        // A call longer than frameSize wraps over itself, so only its last frameSize samples
        // remain.
        const int chunk = std::min (count - i, frameSize - writePos);
        float* dest = ring.data() + writePos;
        for (int k = 0; k < chunk; ++k)
        {
            const float x = samples[i + k];
            dest[k] = std::isfinite (x) ? x : 0.0f; // one bad sample must not blank eight frames
        }
        i += chunk;
        writePos += chunk;
        if (writePos == frameSize)
        {
            writePos = 0;
            ringFilled = true;
        }
    }

    if (! ringFilled)
        return false;

    samplesSinceAnalysis += count;
    if (samplesSinceAnalysis < hopSize)
        return false;

    // Example: with hop 2028 and 512-sample calls, the fourth call reaches 2048; the 20 extra
    // samples are not carried over, so analyses run every fourth call.
    samplesSinceAnalysis = 0; // the excess over a hop is dropped on purpose
    if (! analyse)
        return false;

    analyseFrame();
    return true;
}

void ChordAnalyser::analyseFrame() noexcept
{
    if (ring.empty())
        return;

    // Oldest sample first.
    float* buf = fftBuffer.data();
    // writePos is the next slot to be overwritten, so it holds the oldest sample.
    const int firstPart = frameSize - writePos;
    for (int i = 0; i < firstPart; ++i)
        buf[i] = ring[(size_t) (writePos + i)] * window[(size_t) i];
    for (int i = firstPart; i < frameSize; ++i)
        buf[i] = ring[(size_t) (i - firstPart)] * window[(size_t) i];
    std::fill (buf + frameSize, buf + 2 * frameSize, 0.0f);

    fft.performFrequencyOnlyForwardTransform (buf, false);

    float acc[12] {};
    float sum = 0.0f;
    // Bin 0 (DC) is never mapped.
    for (int k = 1; k < numBins; ++k)
    {
        const int c = binPitchClass[(size_t) k];
        if (c < 0)
            continue;
        sum += buf[k];
        // The square root keeps one loud note from swamping the quieter chord tones.
        acc[c] += std::sqrt (buf[k]) * binWeight[(size_t) k];
    }
    level = sum / (float) frameSize;

    float total = 0.0f;
    for (float a : acc)
        total += a;
    for (int q = 0; q < 12; ++q)
        rawChroma[q] = total > silenceTotal ? acc[q] / total : 0.0f;

    // Take back what a note's 3rd, 5th and 7th harmonics put on the classes a fifth, a major
    // third and a minor seventh above it. Each pass reads only the previous pass's values.
    for (int pass = 0; pass < 2; ++pass)
    {
        float next[12];
        for (int q = 0; q < 12; ++q)
        {
            // Class q is a fifth above q+5, a major third above q+8 and a minor seventh above q+2.
            const float v = acc[q] - 0.3f * acc[(q + 5) % 12] - 0.35f * acc[(q + 8) % 12] - 0.4f * acc[(q + 2) % 12];
            next[q] = std::max (0.0f, v);
        }
        std::copy (std::begin (next), std::end (next), std::begin (acc));
    }

    // Subtracting the smallest class zeroes at least one class, so an even floor across all
    // classes does not read as chord notes.
    const float floor = *std::min_element (std::begin (acc), std::end (acc));
    float s = 0.0f;
    for (float& a : acc)
    {
        a = std::max (0.0f, a - floor);
        s += a;
    }
    for (int q = 0; q < 12; ++q)
        chordChroma[q] = s > silenceTotal ? acc[q] / s : 0.0f;
}

NoteMask ChordAnalyser::getChordNotes (float fraction) const noexcept
{
    NoteMask mask {};
    // A profile that peaks at 1e-6 or less, or is NaN, gives the empty set.
    const float strongest = *std::max_element (std::begin (rawChroma), std::end (rawChroma));
    if (! (strongest > 1e-6f))
        return mask;

    // Stable order by falling strength (equal values keep rising pitch class); insertion sort
    // because the library's stable sort may allocate.
    int order[12];
    for (int q = 0; q < 12; ++q)
    {
        int pos = q;
        while (pos > 0 && rawChroma[order[pos - 1]] < rawChroma[q])
        {
            order[pos] = order[pos - 1];
            --pos;
        }
        order[pos] = q;
    }

    // Example: fraction 0.5 and a peak of 0.3 give a threshold of 0.15; classes are taken
    // strongest first until one falls short or four are in.
    const float threshold = fraction * strongest;
    int taken = 0;
    for (int q : order)
    {
        if (taken >= 4 || ! (rawChroma[q] >= threshold))
            break;
        mask[(size_t) q] = true;
        ++taken;
    }
    return mask;
}

juce::String chordNameForMask (const NoteMask& mask)
{
    int n = 0;
    for (bool b : mask)
        n += b ? 1 : 0;
    if (n < 2)
        return {};

    // Only notes in the mask are tried as roots; the strict > keeps the first root and the first
    // template on a tie.
    int best = -1000, bestRoot = -1, bestTemplate = -1;
    for (int r = 0; r < 12; ++r)
    {
        if (! mask[(size_t) r])
            continue;
        for (int t = 0; t < numChordTemplates; ++t)
        {
            const auto& tpl = chordTemplates[t];
            int matches = 0;
            for (int i = 0; i < tpl.size; ++i)
                matches += mask[(size_t) ((r + tpl.intervals[i]) % 12)] ? 1 : 0;
            // For C, E, G (n = 3) at root C: the major triad scores 27 − 6 − 12 = 9, the dominant
            // seventh 27 − 6 − 16 = 5 and the power chord 18 − 6 − 8 = 4, so the name is C.
            const int score = 9 * matches - 2 * n - 4 * tpl.size;
            if (score > best)
            {
                best = score;
                bestRoot = r;
                bestTemplate = t;
            }
        }
    }

    // C and G alone score 18 − 4 − 8 = 6 as a power chord, giving C5; their triad scores only 2.
    if (bestRoot < 0 || best <= 3)
        return {};
    return juce::String (noteNames[bestRoot]) + chordTemplates[bestTemplate].suffix;
}

juce::String chordNameForBits (int bits)
{
    return chordNameForMask (maskFromBits (bits));
}
