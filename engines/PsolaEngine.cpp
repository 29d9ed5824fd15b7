/*
 * Shifts the pitch of a mono signal by pitch-synchronous overlap-add. Input goes into a
 * power-of-two ring. Grains about one period long are cut around a peak grid one period apart and
 * laid down every period / ratio samples. Each output sample is the window-weighted average of the
 * grains covering it. Output lags input by latency samples (2.5 of the longest period) and
 * crossfades with the equally delayed dry input when setInputPeriod gives no usable period.
 */
#include "engines/PsolaEngine.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
// The ring is sized for the period at this floor, so any later minimum frequency, which is never
// lower, fits.
constexpr double lowestFrequency = 55.0;
constexpr float shortestPeriod = 8.0f;
// Output positions with summed window weight at or below this read as 0 instead of dividing by
// almost nothing.
constexpr float silentWeight = 0.0001f;

// Catmull-Rom through y0..y1 at fraction t.
inline float cubic (float ym1, float y0, float y1, float y2, float t)
{
    const float m0 = (y1 - ym1) * 0.5f;
    const float m1 = (y2 - y0) * 0.5f;
    const float a = 2.0f * (y0 - y1) + m0 + m1;
    const float b = 3.0f * (y1 - y0) - 2.0f * m0 - m1;
    return ((a * t + b) * t + m0) * t + y0;
}

int nextPowerOfTwo (int64_t target)
{
    int64_t n = 1;
    while (n < target)
        n *= 2;
    return (int) n;
}
} // namespace

void PsolaEngine::buildGrainWindow (float* destination)
{
    constexpr double twoPi = 6.283185307179586476925286766559;
    for (int k = 0; k < windowLength; ++k)
        destination[k] = 0.5f * (1.0f - (float) std::cos (twoPi * k / (double) (windowLength - 1)));
}

const float* PsolaEngine::getGrainWindow()
{
    // Function-local static: thread-safe one-time build, no heap, lives until exit.
    static const auto window = []
    {
        std::array<float, windowLength> w {};
        buildGrainWindow (w.data());
        return w;
    }();
    return window.data();
}

// Takes the longer of p and p / ratio, so a downward shift widens the grain, then clamps it
// between 4 and a bound set by the latency. Example at 44.1 kHz with a 55 Hz floor: lat is 2005; p
// = 100 and ratio 0.5 want 200; the bound is (2005 - 50 - 4) / 2 = 975, so the result is 200.
int PsolaEngine::grainHalfLength (float p, float ratio, int lat)
{
    const long wanted = std::lround (std::max ((double) p, (double) p / (double) ratio));
    const int bound = std::max (4, (lat - (int) (p * 0.5f) - 4) / 2);
    return (int) std::clamp (wanted, 4L, (long) bound);
}

void PsolaEngine::prepare (double newSampleRate, int maxBlockSize)
{
    if (! (std::isfinite (newSampleRate) && newSampleRate > 0.0))
    {
        // No usable rate: stay silent rather than size rings from garbage.
        prepared = false;
        return;
    }

    sampleRate = newSampleRate;
    blockSize = std::max (1, maxBlockSize);

    // Example at 44.1 kHz in 512-sample blocks: longest = 802, and 8 * 802 + 1024 = 7440, so the
    // ring is 8192 and the mask is 8191.
    const auto longest = (int64_t) std::ceil (sampleRate / lowestFrequency);
    ringSize = nextPowerOfTwo (8 * longest + 2 * (int64_t) blockSize);
    ringMask = (int64_t) ringSize - 1;

    inputRing.assign ((size_t) ringSize, 0.0f);
    grainAccum.assign ((size_t) ringSize, 0.0f);
    weightAccum.assign ((size_t) ringSize, 0.0f);

    crossfadeStep = 1.0f / std::max (1.0f, (float) (sampleRate * 0.01));
    getGrainWindow();
    prepared = true;

    // A positive minimum frequency set earlier is kept; otherwise the floor is used.
    minFrequency = minFrequency > 0.0f ? minFrequency : (float) lowestFrequency;
    updatePeriodLimits();

    resetPending.store (false, std::memory_order_relaxed);
    reset();
}

void PsolaEngine::updatePeriodLimits()
{
    // Example: 100 Hz at 44.1 kHz gives a longest period of 441 and a latency of 1102 (integer 441
    // * 5 / 2).
    const int longest = (int) std::ceil (sampleRate / std::max ((double) minFrequency, lowestFrequency));
    maxPeriod.store (longest, std::memory_order_relaxed);
    latency.store (longest * 5 / 2, std::memory_order_relaxed);
}

void PsolaEngine::reset()
{
    std::fill (inputRing.begin(), inputRing.end(), 0.0f);
    std::fill (grainAccum.begin(), grainAccum.end(), 0.0f);
    std::fill (weightAccum.begin(), weightAccum.end(), 0.0f);
    writePos = 0;
    outPos = 0;
    synthPos = 0.0;
    period = 0.0f;
    lastValidPeriod = 0.0f;
    analysisMark = 0.0;
    markLocked = false;
    wet = 0.0f;
}

void PsolaEngine::setPitchRatio (float ratio)
{
    // A NaN would stall grain placement for good; keep the last usable ratio instead.
    if (std::isnan (ratio))
        return;
    pitchRatio = std::clamp (ratio, 0.5f, 2.0f);
}

void PsolaEngine::setFormantSemitones (float) {}

void PsolaEngine::setInputPeriod (float p)
{
    // A period outside (0, maxPeriod], NaN included, marks the block unvoiced. lastValidPeriod
    // keeps the last good one, so fading grains can go on.
    if (p > 0.0f && p <= (float) maxPeriod.load (std::memory_order_relaxed))
    {
        period = p;
        lastValidPeriod = p;
    }
    else
    {
        period = 0.0f;
    }
}

void PsolaEngine::setMinFrequency (float hz)
{
    if (std::isnan (hz))
        return;
    const float f = std::max (hz, (float) lowestFrequency);
    // The floor is applied first, so asking for 40 Hz while already at 55 Hz changes nothing and
    // schedules no reset.
    if (f == minFrequency)
        return;
    minFrequency = f;
    updatePeriodLimits();
    // The audio thread resets before it runs with the new limits.
    resetPending.store (true, std::memory_order_release);
}

void PsolaEngine::process (const float* input, float* output, int numSamples)
{
    if (output == nullptr || numSamples <= 0)
        return;

    if (! prepared)
    {
        std::fill (output, output + numSamples, 0.0f);
        return;
    }

    // Longer calls run in pieces of at most blockSize, the size the ring's headroom allows for;
    // 1200 samples at 512 run as 512, 512 and 176.
    for (int offset = 0; offset < numSamples; offset += blockSize)
    {
        const int n = std::min (blockSize, numSamples - offset);
        processChunk (input != nullptr ? input + offset : nullptr, output + offset, n);
    }
}

int PsolaEngine::getLatencySamples() const
{
    return prepared ? latency.load (std::memory_order_relaxed) : 0;
}

const char* PsolaEngine::getName() const { return "PSOLA"; }

// Negative positions and positions not yet written read as 0, so interpolation at the edges never
// picks up old ring contents.
float PsolaEngine::readInput (int64_t position) const
{
    if (position < 0 || position >= writePos)
        return 0.0f;
    return inputRing[(size_t) (position & ringMask)];
}

float PsolaEngine::readInterpolated (double position) const
{
    const auto i = (int64_t) std::floor (position);
    const auto t = (float) (position - (double) i);
    return cubic (readInput (i - 1), readInput (i), readInput (i + 1), readInput (i + 2), t);
}

// Takes the highest sample within one period either side of centre as the mark, the earliest one
// on ties. If that span starts before 0 or reaches unwritten input, it returns with the mark still
// unlocked and the next chunk tries again.
void PsolaEngine::findPitchMark (double centre, float p)
{
    const double lo = centre - p;
    if (lo < 0.0)
        return;
    const double hi = centre + p;
    if (hi >= (double) writePos)
        return;

    const auto first = (int64_t) lo, last = (int64_t) hi;
    int64_t bestPos = first;
    float best = -1e30f;
    for (int64_t k = first; k <= last; ++k)
    {
        const float v = readInput (k);
        if (v > best)
        {
            best = v;
            bestPos = k;
        }
    }
    analysisMark = (double) bestPos;
    markLocked = true;
}

void PsolaEngine::placeGrain (double s, float p, int halfLength, int lat)
{
    // Stay on the grid of the locked peak, moving only by whole periods.
    const double g = std::round ((s - (double) lat - analysisMark) / (double) p);
    analysisMark += g * (double) p;

    // Tap j goes to output c + j and reads input at mark + j - frac, the same offset from the mark
    // that the output sample has from s.
    const int64_t c = std::llround (s);
    const double frac = s - (double) c;
    const float step = (float) (windowLength - 1) / (float) (2 * halfLength);
    const float* window = getGrainWindow();

    // When every tap lies in written input, read the ring without per-tap range checks.
    const double firstRead = analysisMark - halfLength - frac;
    const bool inside = std::floor (firstRead) - 1.0 >= 0.0
                        && std::floor (analysisMark + halfLength - frac) + 2.0 < (double) writePos;
    const float* ring = inputRing.data();

    // Taps before outPos land on samples already output.
    const auto firstJ = (int) std::clamp<int64_t> (outPos - c, -halfLength, halfLength + 1);
    for (int j = firstJ; j <= halfLength; ++j)
    {
        const int64_t q = c + j;
        const int i = j + halfLength;
        const int k = std::clamp ((int) ((float) i * step), 0, windowLength - 1);
        const float w = window[k];
        float x;
        if (inside)
        {
            const double pos = analysisMark + (double) j - frac;
            const auto base = (int64_t) std::floor (pos);
            const auto t = (float) (pos - (double) base);
            const float ym1 = ring[(base - 1) & ringMask], y0 = ring[base & ringMask];
            const float y1 = ring[(base + 1) & ringMask], y2 = ring[(base + 2) & ringMask];
            x = cubic (ym1, y0, y1, y2, t);
        }
        else
        {
            x = readInterpolated (analysisMark + (double) j - frac);
        }
        const auto m = (size_t) (q & ringMask);
        // Values and weights are summed separately; dividing one by the other at output normalises
        // any number of overlaps.
        grainAccum[m] += x * w;
        weightAccum[m] += w;
    }
}

void PsolaEngine::processChunk (const float* input, float* output, int n)
{
    if (resetPending.exchange (false, std::memory_order_acq_rel))
        reset();

    const int lat = latency.load (std::memory_order_relaxed);
    const int longest = maxPeriod.load (std::memory_order_relaxed);

    for (int i = 0; i < n; ++i)
    {
        const float x = input != nullptr ? input[i] : 0.0f;
        inputRing[(size_t) ((writePos + i) & ringMask)] = std::isfinite (x) ? x : 0.0f;
    }
    writePos += n;

    float p = period > 0.0f ? period : lastValidPeriod;
    // Capped because a raised minimum frequency can shrink longest below a held lastValidPeriod.
    p = std::min (p, (float) longest);

    const bool voiced = period > 0.0f && p >= shortestPeriod;
    if (! voiced)
        markLocked = false;

    // After voicing stops, grains go on at the last valid period while wet fades out, so the fade
    // has a wet signal to leave.
    if (p >= shortestPeriod && (voiced || wet > 0.0f))
    {
        if (! markLocked)
            findPitchMark ((double) outPos - lat, p);

        const int halfLength = grainHalfLength (p, pitchRatio, lat);
        const double spacing = (double) p / (double) pitchRatio;
        // After an unvoiced stretch synthPos may lag behind; it jumps ahead rather than placing
        // grains only on output already sent.
        if (synthPos < (double) outPos)
            synthPos = (double) outPos;
        // A grain centred at or past outPos + n + halfLength starts after this chunk, so every
        // grain touching the chunk is placed before the chunk is read.
        const double end = (double) (outPos + n) + halfLength;
        while (synthPos < end)
        {
            placeGrain (synthPos, p, halfLength, lat);
            synthPos += spacing;
        }
    }

    const float fadeStep = voiced ? crossfadeStep : -crossfadeStep;
    for (int i = 0; i < n; ++i)
    {
        const int64_t pos = outPos + i;
        const auto m = (size_t) (pos & ringMask);
        const float y = weightAccum[m] > silentWeight ? grainAccum[m] / weightAccum[m] : 0.0f;
        const int64_t dryPos = pos - lat;
        // Delayed by the same lat as the wet path, so the crossfade lines up.
        const float dry = (dryPos >= 0 && dryPos < writePos) ? inputRing[(size_t) (dryPos & ringMask)] : 0.0f;
        wet = std::clamp (wet + fadeStep, 0.0f, 1.0f);
        output[i] = (1.0f - wet) * dry + wet * y;
        // Cleared after reading, so the slot starts empty when the ring comes round to it again.
        grainAccum[m] = 0.0f;
        weightAccum[m] = 0.0f;
    }
    outPos += n;
}
