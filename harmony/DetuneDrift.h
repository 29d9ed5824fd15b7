#pragma once

#include <cstdint>

// Slow random pitch offset of one harmony voice, moved in straight segments of 0.6 to 2.2 s.
// The random sequence is a seeded xorshift32, so a given seed always gives the same drift.
class DetuneDrift
{
public:
    // All offsets and the segment cleared, random state set to seed.
    void reset (uint32_t seed) noexcept;

    // Moves the drift on by numSamples within +-spreadCents. With no spread (or no sample rate)
    // the drift returns to 0 and draws nothing. Returns offsetCents.
    float advance (float spreadCents, double sampleRate, int numSamples) noexcept;

    // One xorshift32 step of rngState, returned as a fraction 0..1 of its low 24 bits.
    float nextRandom() noexcept;

    float offsetCents = 0.0f;
    float targetCents = 0.0f;
    float stepCents = 0.0f;
    int samplesLeft = 0;
    uint32_t rngState = 1;
};
