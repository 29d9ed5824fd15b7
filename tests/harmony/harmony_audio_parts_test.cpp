#include "harmony/DetuneDrift.h"
#include "harmony/LeadDelay.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

namespace
{
std::vector<float> ramp (int n, float start = 1.0f)
{
    std::vector<float> v ((size_t) n);
    std::iota (v.begin(), v.end(), start);
    return v;
}
} // namespace

TEST (LeadDelay, DelaysByTheRequestedSamplesAcrossManyBlocks)
{
    struct Case { int ringSize; int latency; int expectedDelay; };
    const Case cases[] = {
        { 64, 1, 1 },
        { 64, 17, 17 },
        { 64, 62, 62 },   // the largest delay the ring holds
        { 64, 500, 62 },  // clamped to size - 2
        { 5, 3, 3 },
    };

    for (const auto& c : cases)
    {
        LeadDelay delay;
        delay.prepare (c.ringSize);
        delay.setDelay (c.latency);
        EXPECT_EQ (delay.getDelaySamples(), c.expectedDelay);

        const auto input = ramp (1000);
        std::vector<float> output (input.size());
        // Uneven block lengths make the ring wrap at every possible offset.
        for (size_t start = 0, block = 1; start < input.size(); start += block, block = block % 13 + 1)
        {
            const size_t len = std::min (block, input.size() - start);
            delay.process (input.data() + start, output.data() + start, (int) len);
        }

        for (int i = 0; i < (int) input.size(); ++i)
        {
            const float expected = i < c.expectedDelay ? 0.0f : input[(size_t) (i - c.expectedDelay)];
            ASSERT_EQ (output[(size_t) i], expected) << "ring " << c.ringSize << " latency " << c.latency << " at " << i;
        }
    }
}

TEST (LeadDelay, ZeroOrNegativeDelayPassesStraightThroughInPlace)
{
    for (int latency : { 0, -7 })
    {
        LeadDelay delay;
        delay.prepare (32);
        delay.setDelay (latency);
        EXPECT_EQ (delay.getDelaySamples(), 0);

        auto buffer = ramp (100);
        const auto original = buffer;
        delay.process (buffer.data(), buffer.data(), (int) buffer.size());
        EXPECT_EQ (buffer, original);
    }
}

TEST (LeadDelay, ChangingTheDelayKeepsTheHistory)
{
    LeadDelay delay;
    delay.prepare (40);
    delay.setDelay (10);
    const auto input = ramp (60);
    std::vector<float> out (60);
    delay.process (input.data(), out.data(), 30);

    // The ring already holds the last 30 inputs, so a shorter delay reads them at once.
    delay.setDelay (4);
    EXPECT_EQ (delay.readIndex, (delay.writeIndex - 4 + 40) % 40);
    delay.process (input.data() + 30, out.data() + 30, 30);
    for (int i = 30; i < 60; ++i)
        EXPECT_EQ (out[(size_t) i], input[(size_t) (i - 4)]) << i;

    // Setting the same delay again must not move the read position.
    const int readBefore = delay.readIndex;
    delay.setDelay (4);
    EXPECT_EQ (delay.readIndex, readBefore);
}

TEST (LeadDelay, UnpreparedDelayIsSilentAndIgnoresSetDelay)
{
    LeadDelay delay;
    delay.setDelay (10);
    EXPECT_EQ (delay.getDelaySamples(), 0);
    auto buffer = ramp (16);
    delay.process (buffer.data(), buffer.data(), 16);
    for (float s : buffer)
        EXPECT_EQ (s, 0.0f);
}

TEST (LeadDelay, ProcessAndSetDelayDoNotAllocate)
{
    LeadDelay delay;
    delay.prepare (2048 + 512 + 2);
    auto buffer = ramp (512);
    testsupport::AllocationScope scope;
    delay.setDelay (2047);
    delay.process (buffer.data(), buffer.data(), 512);
    delay.setDelay (735);
    delay.process (buffer.data(), buffer.data(), 512);
    EXPECT_EQ (scope.count(), 0);
}

TEST (DetuneDrift, XorshiftMatchesTheReferenceSequence)
{
    // Reference values of the 32-bit xorshift (13, 17, 5) from seed 1.
    const uint32_t expected[] = { 270369u, 67634689u, 2647435461u, 307599695u, 2398689233u };
    DetuneDrift drift;
    drift.reset (1);
    for (uint32_t e : expected)
    {
        const float r = drift.nextRandom();
        EXPECT_EQ (drift.rngState, e);
        EXPECT_EQ (r, (float) (e & 0xFFFFFFu) / 16777215.0f);
        EXPECT_GE (r, 0.0f);
        EXPECT_LE (r, 1.0f);
    }
}

TEST (DetuneDrift, SegmentsLastBetweenPointSixAndTwoPointTwoSecondsAndStayInRange)
{
    const double sr = 44100.0;
    const float spread = 0.35f * 20.0f;

    for (uint32_t i = 0; i < 4; ++i)
    {
        DetuneDrift drift;
        drift.reset (0x9E3779B9u * (i + 1));

        int segments = 0;
        for (int block = 0; block < 2000; ++block) // about 23 s in 512-sample blocks
        {
            if (drift.samplesLeft <= 0)
            {
                // A zero-length step draws the next segment without moving.
                drift.advance (spread, sr, 0);
                ++segments;
                EXPECT_GE (drift.samplesLeft, (int) (0.6 * sr));
                EXPECT_LE (drift.samplesLeft, (int) (2.2 * sr));
                EXPECT_LE (std::abs (drift.targetCents), spread);
            }

            drift.advance (spread, sr, 512);
            EXPECT_LE (std::abs (drift.offsetCents), spread);
            if (drift.samplesLeft == 0)
            {
                EXPECT_NEAR (drift.offsetCents, drift.targetCents, 1e-3f);
            }
        }

        EXPECT_GE (segments, 10);
        EXPECT_LE (segments, 40);
    }
}

TEST (DetuneDrift, SameSeedRepeatsDifferentSeedsDiffer)
{
    auto run = [] (uint32_t seed)
    {
        DetuneDrift drift;
        drift.reset (seed);
        std::vector<float> path;
        for (int b = 0; b < 400; ++b)
            path.push_back (drift.advance (7.0f, 48000.0, 480));
        return path;
    };

    EXPECT_EQ (run (0x9e3779b9u), run (0x9e3779b9u));
    EXPECT_NE (run (0x9e3779b9u), run (0x3c6ef372u));
}

TEST (DetuneDrift, NoSpreadReturnsToZeroAndDrawsNothing)
{
    DetuneDrift drift;
    drift.reset (0xdaa66d2bu);
    drift.advance (10.0f, 44100.0, 20000);
    ASSERT_NE (drift.offsetCents, 0.0f);
    const uint32_t state = drift.rngState;

    for (float spread : { 0.0f, -1.0f, NAN })
    {
        EXPECT_EQ (drift.advance (spread, 44100.0, 512), 0.0f);
        EXPECT_EQ (drift.targetCents, 0.0f);
        EXPECT_EQ (drift.stepCents, 0.0f);
        EXPECT_EQ (drift.samplesLeft, 0);
        EXPECT_EQ (drift.rngState, state);
    }

    // Without a sample rate there is no segment length to draw.
    EXPECT_EQ (drift.advance (10.0f, 0.0, 512), 0.0f);
    EXPECT_EQ (drift.rngState, state);

    // Raising the spread again continues the seeded sequence.
    drift.advance (10.0f, 44100.0, 512);
    EXPECT_NE (drift.rngState, state);
}

TEST (DetuneDrift, FirstSegmentFromEachVoiceSeed)
{
    // Worked out apart from the code, with the seeds the processor gives voices 1-4 and a spread of
    // 7 cents at 44100 Hz: two xorshift32 steps (<< 13, >> 17, << 5) from the seed; r1 of the first
    // state's low 24 bits sets the length, r2 of the second the target (2 r2 - 1) * 7. The fourth
    // voice's draw, 0.51 cents, lies within 0.4 * 7 of where the drift stands and is turned round.
    struct Case { std::uint32_t seed; std::uint32_t stateAfter; int duration; float target; };
    const Case cases[] {
        { 0x9e3779b9u, 0xe02e553eu, 29842, -4.466165f },
        { 0x3c6ef372u, 0xc04c2a5du, 33225, -2.834700f },
        { 0xdaa66d2bu, 0x2ec479c5u, 53975, 3.744763f },
        { 0x78dde6e4u, 0x92895db2u, 35719, -0.512203f },
    };
    for (const auto& c : cases)
    {
        DetuneDrift drift;
        drift.reset (c.seed);
        drift.advance (7.0f, 44100.0, 0);

        EXPECT_EQ (drift.rngState, c.stateAfter) << std::hex << c.seed;
        EXPECT_EQ (drift.samplesLeft, c.duration) << std::hex << c.seed;
        EXPECT_NEAR (drift.targetCents, c.target, 1e-5f) << std::hex << c.seed;
        EXPECT_NEAR (drift.stepCents * (float) c.duration, c.target, 1e-4f) << std::hex << c.seed;

        // After the whole segment the drift sits on its target.
        drift.advance (7.0f, 44100.0, c.duration);
        EXPECT_NEAR (drift.offsetCents, c.target, 1e-3f) << std::hex << c.seed;
        EXPECT_EQ (drift.samplesLeft, 0) << std::hex << c.seed;
    }
}
