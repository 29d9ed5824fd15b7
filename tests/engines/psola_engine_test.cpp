/*
 * Tests PsolaEngine on its own. prepare derives the maximum period and latency from the lowest
 * frequency, and the setters clamp or reject values. Unvoiced input or a rejected period leaves
 * the output an exact copy of the input delayed by the latency, and voiced passages crossfade in
 * and out over 10 ms. Grains sized by grainHalfLength and weighted by a shared window shift the
 * pitch. cosineTone, runBlocks and expectDelayedCopy build inputs and check the delay path sample
 * by sample.
 */
#include "engines/PsolaEngine.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
// Harmonic tone with an integer period whose peaks fall exactly on multiples of the period.
std::vector<float> cosineTone (int period, int n)
{
    constexpr double twoPi = 6.283185307179586476925286766559;
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        double v = 0.0;
        // Four harmonics at amplitude 0.3 / h, computed from i % period, so the signal repeats
        // exactly every period and every cosine peaks where i is a multiple of it.
        for (int h = 1; h <= 4; ++h)
            v += 0.3 / h * std::cos (twoPi * h * (i % period) / period);
        x[(size_t) i] = (float) v;
    }
    return x;
}

std::vector<float> runBlocks (PsolaEngine& engine, const std::vector<float>& in, int block)
{
    std::vector<float> out (in.size());
    // The last chunk takes whatever remains when the length is not a multiple of block.
    for (size_t pos = 0; pos < in.size(); pos += (size_t) block)
    {
        const int n = (int) std::min<size_t> ((size_t) block, in.size() - pos);
        engine.process (in.data() + pos, out.data() + pos, n);
    }
    return out;
}

void expectDelayedCopy (const std::vector<float>& in, const std::vector<float>& out, int delay)
{
    for (size_t i = 0; i < out.size(); ++i)
    {
        // Exact equality: the dry path must be a plain delay with zeros first, without gain or
        // interpolation.
        const float expected = i < (size_t) delay ? 0.0f : in[i - (size_t) delay];
        ASSERT_EQ (out[i], expected) << "sample " << i;
    }
}
} // namespace

TEST (PsolaEngine, PrepareSizesRingsAndLatencyFromLowestFrequency)
{
    struct Case { double rate; float minHz; int maxPeriod; int latency; };
    // The maximum period is rate / minHz rounded up, e.g. 44100 / 55 = 801.8 → 802. The latency is
    // 2.5 times that, rounded down, e.g. 873 × 2.5 = 2182.5 → 2182. 30 Hz gives the same values as
    // 55 Hz, so a lower limit below 55 is raised to 55.
    const Case cases[] = { { 44100, 55, 802, 2005 }, { 44100, 80, 552, 1380 }, { 44100, 150, 294, 735 },
                           { 48000, 55, 873, 2182 }, { 48000, 80, 600, 1500 }, { 48000, 150, 320, 800 },
                           { 44100, 30, 802, 2005 } };
    for (const auto& c : cases)
    {
        PsolaEngine engine;
        engine.prepare (c.rate, 512);
        engine.setMinFrequency (c.minHz);
        EXPECT_EQ (engine.getMaxPeriod(), c.maxPeriod) << c.rate << " " << c.minHz;
        EXPECT_EQ (engine.getLatencySamples(), c.latency) << c.rate << " " << c.minHz;
    }

    PsolaEngine engine;
    engine.prepare (44100, 512);
    // Defaults after prepare: an 8192-sample ring, a crossfade of 441 samples (10 ms at 44100 Hz),
    // a 55 Hz limit and no reset waiting.
    EXPECT_EQ (engine.getRingSize(), 8192);
    EXPECT_FLOAT_EQ (engine.getCrossfadeStep(), 1.0f / 441.0f);
    EXPECT_EQ (engine.getMinFrequency(), 55.0f);
    EXPECT_FALSE (engine.isResetPending());

    // A block size of 0 is raised to 1.
    engine.prepare (44100, 0);
    EXPECT_EQ (engine.getBlockSize(), 1);

    // A minimum frequency set before prepare survives it.
    PsolaEngine early;
    early.setMinFrequency (150);
    early.prepare (44100, 512);
    EXPECT_EQ (early.getLatencySamples(), 735);
}

TEST (PsolaEngine, UnpreparedOrBadRateIsSilentWithoutLatency)
{
    // -1 stands for no prepare call at all; rates 0 and NaN are prepared and must behave the same
    // way.
    for (double rate : { -1.0, 0.0, std::numeric_limits<double>::quiet_NaN() })
    {
        PsolaEngine engine;
        if (rate != -1.0)
            engine.prepare (rate, 512);
        std::vector<float> in (300, 0.5f), out (300, 1.0f);
        engine.process (in.data(), out.data(), 300);
        for (float v : out)
            ASSERT_EQ (v, 0.0f);
        EXPECT_EQ (engine.getLatencySamples(), 0);
    }
}

TEST (PsolaEngine, SettersClampOrRejectOutOfRangeValues)
{
    PsolaEngine engine;
    engine.prepare (44100, 512);

    engine.setInputPeriod (400);
    EXPECT_EQ (engine.getPeriod(), 400.0f);
    EXPECT_EQ (engine.getLastValidPeriod(), 400.0f);
    // Zero, a negative value, NaN, or a period above the 802-sample maximum all read as unvoiced
    // (period 0), while the last valid period is kept.
    for (float p : { 0.0f, -3.0f, 900.0f, std::numeric_limits<float>::quiet_NaN() })
    {
        engine.setInputPeriod (p);
        EXPECT_EQ (engine.getPeriod(), 0.0f) << p;
        EXPECT_EQ (engine.getLastValidPeriod(), 400.0f) << p;
    }

    // Ratios are clamped to 0.5..2, and a NaN leaves the previous ratio in place.
    engine.setPitchRatio (3.0f);
    EXPECT_EQ (engine.getPitchRatio(), 2.0f);
    engine.setPitchRatio (0.1f);
    EXPECT_EQ (engine.getPitchRatio(), 0.5f);
    engine.setPitchRatio (std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (engine.getPitchRatio(), 0.5f);
}

TEST (PsolaEngine, MinFrequencyChangeResetsAtTheNextChunkOnlyWhenItChanges)
{
    PsolaEngine engine;
    engine.prepare (44100, 512);
    const auto in = testsupport::noise (4096, 7);
    // Fills the history with noise so that a later reset shows as silence.
    runBlocks (engine, in, 512);

    // The latency changes at once, but the reset waits for the next process call.
    engine.setMinFrequency (80);
    EXPECT_EQ (engine.getLatencySamples(), 1380);
    EXPECT_TRUE (engine.isResetPending());

    // After the reset the history is gone: the next 1380 samples are silence, then the new input.
    const auto more = testsupport::noise (2048, 11);
    const auto out = runBlocks (engine, more, 512);
    EXPECT_FALSE (engine.isResetPending());
    expectDelayedCopy (more, out, 1380);

    // Setting the same value again, or NaN, schedules no reset and keeps the latency.
    engine.setMinFrequency (80);
    EXPECT_FALSE (engine.isResetPending());
    engine.setMinFrequency (std::numeric_limits<float>::quiet_NaN());
    EXPECT_FALSE (engine.isResetPending());
    EXPECT_EQ (engine.getLatencySamples(), 1380);
}

TEST (PsolaEngine, UnvoicedOutputIsInputDelayedByExactlyTheLatency)
{
    for (float minHz : { 55.0f, 150.0f })
    {
        PsolaEngine engine;
        engine.prepare (44100, 512);
        engine.setMinFrequency (minHz);
        engine.setPitchRatio (1.5f);
        const auto in = testsupport::noise (9000, 7);
        std::vector<float> out (in.size());
        // Irregular block sizes, some larger than the prepared block.
        size_t pos = 0;
        // The sizes add up to 9000; the 700, 1300, 4000 and 2454 calls are larger than the
        // 512-sample prepared block.
        for (int n : { 1, 700, 33, 512, 1300, 4000, 2454 })
        {
            engine.setInputPeriod (0.0f);
            engine.process (in.data() + pos, out.data() + pos, n);
            pos += (size_t) n;
        }
        ASSERT_EQ (pos, in.size());
        // Ratio 1.5 is set, but unvoiced input must never pass through grains.
        expectDelayedCopy (in, out, engine.getLatencySamples());
    }
}

TEST (PsolaEngine, NonFiniteInputSamplesBecomeSilence)
{
    PsolaEngine engine;
    engine.prepare (44100, 512);
    auto in = testsupport::noise (4096, 7);
    in[10] = std::numeric_limits<float>::quiet_NaN();
    in[20] = std::numeric_limits<float>::infinity();
    const auto out = runBlocks (engine, in, 512);
    // The NaN and infinity must come out as zeros at their delayed positions, and every other
    // sample stays exact.
    in[10] = in[20] = 0.0f;
    expectDelayedCopy (in, out, 2005);
}

// At ratio 1 with the analysis grid on the waveform's peaks the grains rebuild the input, so the
// output must follow the delayed input through the whole fade in and fade out; a fade-out without
// grains would drop to (1 - wet) times the input.
TEST (PsolaEngine, CrossfadesOverTenMillisecondsAndStaysAlignedWithTheDryPath)
{
    constexpr int period = 401; // 2005 = 5 periods, so the synthesis grid meets the peaks
    PsolaEngine engine;
    // The block size equals the period, so each call covers one period and the wet level can be
    // read after each one.
    engine.prepare (44100, period);
    engine.setPitchRatio (1.0f);
    const auto in = cosineTone (period, 30 * period);
    std::vector<float> out (in.size());

    for (int b = 0; b < 30; ++b)
    {
        const bool voiced = b >= 10 && b < 20;
        engine.setInputPeriod (voiced ? (float) period : 0.0f);
        engine.process (in.data() + b * period, out.data() + b * period, period);
        // Wet moves 1/441 per sample. It reaches 401/441 after the first voiced block and 1 after
        // the second; fading out, it is 1 - 401/441 = 40/441, then 0.
        if (b == 10) { EXPECT_NEAR (engine.getWet(), 401.0f / 441.0f, 1e-4f); }
        if (b == 11) { EXPECT_EQ (engine.getWet(), 1.0f); }
        if (b == 20) { EXPECT_NEAR (engine.getWet(), 40.0f / 441.0f, 1e-4f); }
        if (b == 21) { EXPECT_EQ (engine.getWet(), 0.0f); }
    }

    // Checked from sample 2005 to the end, across both fades, within 2e-4.
    for (size_t i = 2005; i < out.size(); ++i)
        ASSERT_NEAR (out[i], in[i - 2005], 2e-4f) << "sample " << i;
}

TEST (PsolaEngine, TooShortPeriodFadesBackToTheDelayedInput)
{
    PsolaEngine engine;
    engine.prepare (44100, 512);
    engine.setPitchRatio (1.4f);
    const auto tone = testsupport::harmonicTone (220.0, 44100.0, 8192);
    std::vector<float> out (tone.size());
    // 44100 / 220 ≈ 200.45 samples; 4096 samples give wet time to reach 1.
    engine.setInputPeriod (44100.0f / 220.0f);
    engine.process (tone.data(), out.data(), 4096);
    ASSERT_EQ (engine.getWet(), 1.0f);

    // After this too-short period, wet must fall from 1 to 0 within 441 samples, one full
    // crossfade.
    engine.setInputPeriod (7.5f);
    engine.process (tone.data() + 4096, out.data() + 4096, 441);
    EXPECT_EQ (engine.getWet(), 0.0f);
    // From here on the output must be the exact delayed tone again.
    engine.process (tone.data() + 4537, out.data() + 4537, 8192 - 4537);
    for (size_t i = 4537; i < out.size(); ++i)
        ASSERT_EQ (out[i], tone[i - 2005]) << "sample " << i;
}

TEST (PsolaEngine, GrainHalfLengthFollowsRatioWithinTheLatencyBound)
{
    struct Case { float period; float ratio; int latency; int half; };
    // Shifting down, the half-length is the period divided by the ratio; shifting up, it is the
    // period itself (200 / 1.5 would be 133, yet 200 results). The latency caps it: 552 / 0.5 =
    // 1104 is cut to 550 under 1380, and 802 / 0.5 to 800 under 2005. Nothing goes below 4, even
    // with a latency of 10.
    const Case cases[] = { { 200, 1.5f, 1380, 200 }, { 200, 0.5f, 1380, 400 }, { 552, 0.5f, 1380, 550 },
                           { 802, 0.5f, 2005, 800 }, { 8, 2.0f, 2005, 8 }, { 3, 1.0f, 2005, 4 },
                           { 300, 1.0f, 10, 4 } };
    for (const auto& c : cases)
        EXPECT_EQ (PsolaEngine::grainHalfLength (c.period, c.ratio, c.latency), c.half)
            << c.period << " " << c.ratio << " " << c.latency;
}

TEST (PsolaEngine, GrainWindowIsASharedRaisedCosineWithZeroEnds)
{
    const float* w = PsolaEngine::getGrainWindow();
    // The same pointer on every call: one table serves all engines.
    EXPECT_EQ (w, PsolaEngine::getGrainWindow());
    // 4096 entries, zero at both ends, close to 1 at the middle and symmetric about it.
    EXPECT_EQ (w[0], 0.0f);
    EXPECT_NEAR (w[4095], 0.0f, 1e-7f);
    EXPECT_NEAR (w[2047], 0.9999999f, 1e-7f);
    for (int k = 0; k < 4096; k += 97)
        EXPECT_NEAR (w[k], w[4095 - k], 1e-6f) << k;

    // Through the engine: an impulse train of period 100 raised an octave. Grains are 201 samples
    // (half-length 100) spaced 50 apart and read the input on its impulse grid. An output impulse
    // comes from the grain centred on it (weight 1), its two neighbours half a grain away add
    // weight 0.5 each but read between impulses, and the grains two spacings away reach an impulse
    // only with their end samples, which must weigh 0: 1 / (1 + 0.5 + 0.5) = 0.5 high. Ends that
    // weighed anything would lift it. Between the output impulses every grain reads silence.
    PsolaEngine engine;
    engine.prepare (44100, 512);
    engine.setPitchRatio (2.0f);
    std::vector<float> in (22050, 0.0f), out (in.size());
    // Unit impulses every 100 samples; ratio 2 puts the output impulses every 50.
    for (size_t i = 0; i < in.size(); i += 100)
        in[i] = 1.0f;
    for (size_t pos = 0; pos < in.size(); pos += 512)
    {
        engine.setInputPeriod (100.0f);
        engine.process (in.data() + pos, out.data() + pos, (int) std::min<size_t> (512, in.size() - pos));
    }
    int impulses = 0;
    // 5000 samples from the midpoint, long past latency and fade-in: 5000 / 50 = 100 impulses,
    // each 0.5 high.
    for (size_t i = 11025; i < 11025 + 5000; ++i)
    {
        // Every non-zero sample counts as an impulse, so stray output between impulses would raise
        // the count above 100.
        if (std::abs (out[i]) < 1e-6f)
            continue;
        ++impulses;
        ASSERT_NEAR (out[i], 0.5f, 5e-4f) << "sample " << i;
    }
    EXPECT_EQ (impulses, 100);
}

TEST (PsolaEngine, LongCallsMatchTheSameAudioInPreparedBlockPieces)
{
    const auto tone = testsupport::harmonicTone (180.0, 44100.0, 1300 * 4);
    PsolaEngine whole, pieces;
    for (auto* e : { &whole, &pieces })
    {
        e->prepare (44100, 512);
        e->setPitchRatio (1.26f);
        e->setInputPeriod (44100.0f / 180.0f);
    }
    std::vector<float> a (tone.size()), b (tone.size());
    // Each 1300-sample call on one engine is mirrored by 512 + 512 + 276 on the other; identical
    // output shows that a long call gives the same result as calls of the prepared size.
    for (size_t pos = 0; pos < tone.size(); pos += 1300)
    {
        whole.process (tone.data() + pos, a.data() + pos, 1300);
        pieces.process (tone.data() + pos, b.data() + pos, 512);
        pieces.process (tone.data() + pos + 512, b.data() + pos + 512, 512);
        pieces.process (tone.data() + pos + 1024, b.data() + pos + 1024, 276);
    }
    EXPECT_EQ (a, b);
}

TEST (PsolaEngine, ShiftsAHarmonicToneToTheTargetPitch)
{
    constexpr double rate = 44100.0, f0 = 220.0;
    for (double semitones : { 4.0, -5.0, 7.0 })
    {
        const double ratio = std::pow (2.0, semitones / 12.0);
        PsolaEngine engine;
        engine.prepare (rate, 512);
        engine.setPitchRatio ((float) ratio);
        const auto in = testsupport::harmonicTone (f0, rate, (int) rate * 2);
        std::vector<float> out (in.size());
        for (size_t pos = 0; pos < in.size(); pos += 512)
        {
            // The period is set before every block, just as in the other voiced tests.
            engine.setInputPeriod ((float) (rate / f0));
            const int n = (int) std::min<size_t> (512, in.size() - pos);
            engine.process (in.data() + pos, out.data() + pos, n);
        }
        const int settled = (int) rate / 2;
        const float* tail = out.data() + out.size() - (size_t) settled;
        const double est = testsupport::estimateFundamental (tail, settled, rate);
        EXPECT_NEAR (testsupport::centsBetween (est, f0 * ratio), 0.0, 3.0) << semitones;
        // Tail level relative to the input's level, which must stay between 0.6 and 1.6.
        const double level = testsupport::rms (tail, settled) / testsupport::rms (in.data(), settled);
        EXPECT_GT (level, 0.6) << semitones;
        EXPECT_LT (level, 1.6) << semitones;
    }
}

TEST (PsolaEngine, AudioPathAllocatesNothingAfterPrepare)
{
    PsolaEngine engine;
    engine.prepare (44100, 512);
    const auto in = testsupport::harmonicTone (220.0, 44100.0, 8192);
    std::vector<float> out (in.size());

    testsupport::AllocationScope scope;
    // Inside the scope: a ratio change at 4096, a formant setting, unvoiced blocks at every
    // multiple of 2048 and a fractional period elsewhere, a limit change with its pending reset at
    // 2048, and reset() after the loop.
    for (size_t pos = 0; pos + 512 <= in.size(); pos += 512)
    {
        engine.setPitchRatio (pos < 4096 ? 1.3f : 0.7f);
        engine.setFormantSemitones (2.0f);
        engine.setInputPeriod (pos % 2048 == 0 ? 0.0f : 200.45f);
        if (pos == 2048)
            engine.setMinFrequency (80.0f);
        engine.process (in.data() + pos, out.data() + pos, 512);
    }
    engine.reset();
    EXPECT_EQ (scope.count(), 0);
}
