/*
 * Produces a piecewise-linear random offset in cents: each segment draws a duration and then a
 * target from the xorshift sequence, and the offset then moves toward that target by a fixed step
 * per sample until the segment's samples are spent.
 */
#include "harmony/DetuneDrift.h"

#include <algorithm>
#include <cmath>

void DetuneDrift::reset (uint32_t seed) noexcept
{
    offsetCents = 0.0f;
    targetCents = 0.0f;
    stepCents = 0.0f;
    samplesLeft = 0;
    rngState = seed;
}

float DetuneDrift::nextRandom() noexcept
{
    uint32_t x = rngState;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    rngState = x;
    // The low 24 bits over 2^24 − 1 give 0.0 to 1.0 inclusive.
    return (float) (x & 0xFFFFFFu) / 16777215.0f;
}

float DetuneDrift::advance (float spreadCents, double sampleRate, int numSamples) noexcept
{
    const float u = spreadCents;

    if (! (u > 0.0f) || ! (sampleRate > 0.0))
    {
        targetCents = 0.0f;
        stepCents = 0.0f;
        samplesLeft = 0;
        offsetCents = 0.0f;
        return offsetCents;
    }

    if (samplesLeft <= 0)
    {
        const float r1 = nextRandom();
        // r1 spans 0.6 to 2.2 seconds, e.g. 28800 to 105600 samples at 48 kHz.
        const int duration = std::max (1, (int) ((0.6 + 1.6 * r1) * sampleRate));
        const float r2 = nextRandom();

        float target = (2.0f * r2 - 1.0f) * u;

        // A new segment that would barely move is turned around so the drift stays audible.
        if (std::abs (target - offsetCents) < 0.4f * u)
            target = std::clamp (offsetCents - target, -u, u);

        targetCents = target;
        stepCents = (target - offsetCents) / (float) duration;
        samplesLeft = duration;
    }

    // Only the part of the block that fits in the segment moves the offset, so the next call
    // starts a fresh segment.
    const int m = std::min (samplesLeft, std::max (0, numSamples));
    offsetCents += (float) m * stepCents;
    samplesLeft -= m;
    // Clamping keeps the offset in range when the spread shrinks between calls.
    offsetCents = std::clamp (offsetCents, -u, u);
    return offsetCents;
}
