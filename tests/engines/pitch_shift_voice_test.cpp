/*
 * Exercises PitchShiftVoice, which holds one engine per type and sends process calls to the
 * current one once prepared. The tests cover the unprepared state, the once-per-block glide of the
 * smoothed ratio, fallback of unknown types to the vocoder, the reset on an engine switch,
 * re-prepare keeping engines and settings, the pitch accuracy of each engine and an audio path
 * free of heap allocation. render sets period and ratio before every block, so each block is one
 * glide step at the requested target.
 */
#include "engines/PitchShiftVoice.h"
#include "engines/PsolaEngine.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
constexpr double rate = 44100.0;

// Renders `in` in 512-sample blocks with a fixed input period and ratio.
std::vector<float> render (PitchShiftVoice& voice, const std::vector<float>& in, float period, float ratio)
{
    std::vector<float> out (in.size());
    for (size_t pos = 0; pos < in.size(); pos += 512)
    {
        // The last block takes whatever remains when the length is not a multiple of 512.
        const int n = (int) std::min<size_t> (512, in.size() - pos);
        voice.setInputPeriod (period);
        voice.setPitchRatio (ratio);
        voice.process (in.data() + pos, out.data() + pos, n);
    }
    return out;
}

PsolaEngine* psolaOf (const PitchShiftVoice& voice)
{
    // The voice hands out engines by type as base pointers; the cast reaches PSOLA-only getters
    // such as getPitchRatio and getBlockSize.
    return dynamic_cast<PsolaEngine*> (voice.getEngine (EngineType::Psola));
}
} // namespace

TEST (PitchShiftVoice, UnpreparedVoiceIsSilentAndUntouched)
{
    PitchShiftVoice voice;
    voice.setEngineType (2);
    voice.setPitchRatio (2.0f);
    // The output starts at 1, so all zeros afterwards prove the unprepared voice wrote silence
    // rather than leaving the buffer alone.
    std::vector<float> in (100, 0.5f), out (100, 1.0f);
    voice.process (in.data(), out.data(), 100);
    for (float v : out)
        ASSERT_EQ (v, 0.0f);
    EXPECT_FALSE (voice.isPrepared());
    EXPECT_EQ (voice.getSmoothedRatio(), 1.0f);
    EXPECT_EQ (voice.getCurrentEngine(), nullptr);
    EXPECT_EQ (voice.getCurrentLatencySamples(), 0);
    EXPECT_EQ (voice.getMaxLatencySamples(), 0);
    // Resetting or re-preparing the engines of a never-prepared voice must not leave it prepared.
    voice.resetEngines();
    voice.reprepareEngines();
    EXPECT_FALSE (voice.isPrepared());
}

TEST (PitchShiftVoice, GlideStepsOncePerBlockTowardsTheTarget)
{
    struct Case { float glide; float expected; };
    // 441 samples at 44100 Hz is one 0.01 s block, and the values fit one step of fraction 0.01 /
    // (glide + 0.01) from 1 towards 2. Glide 0.001 gives 1 + 0.01 / 0.011 ≈ 1.909 and glide 0.1
    // gives ≈ 1.091, while glides of 0, below 0.001 s, or NaN jump straight to the target.
    const Case cases[] = { { 0.0f, 2.0f },
                           { 0.0009f, 2.0f },
                           { 0.001f, 1.0f + 0.01f / 0.011f },
                           { 0.1f, 1.0f + 0.01f / 0.11f },
                           { std::numeric_limits<float>::quiet_NaN(), 2.0f } };
    for (const auto& c : cases)
    {
        PitchShiftVoice voice;
        voice.prepare (rate, 512);
        voice.setEngineType (EngineType::Psola);
        voice.setGlideSeconds (c.glide);
        voice.setPitchRatio (2.0f);
        std::vector<float> in (441, 0.0f), out (441);
        voice.process (in.data(), out.data(), 441);
        EXPECT_NEAR (voice.getSmoothedRatio(), c.expected, 1e-5f) << c.glide;
        // The engine receives exactly the smoothed ratio, not the raw target.
        EXPECT_EQ (psolaOf (voice)->getPitchRatio(), voice.getSmoothedRatio()) << c.glide;

        // A NaN target is dropped and the glide carries on from where it was.
        const float before = voice.getSmoothedRatio();
        voice.setPitchRatio (std::numeric_limits<float>::quiet_NaN());
        voice.process (in.data(), out.data(), 441);
        EXPECT_TRUE (std::isfinite (voice.getSmoothedRatio())) << c.glide;
        // With the NaN dropped, the earlier target of 2 still applies, so the ratio may only have
        // moved further up.
        EXPECT_GE (voice.getSmoothedRatio(), before) << c.glide;
    }
}

// At 0 Hz there is no time base for a glide: the ratio is taken as it is, never NaN, and a later
// prepare at a real rate glides normally again.
TEST (PitchShiftVoice, GlideWithoutASampleRateTakesTheTarget)
{
    PitchShiftVoice voice;
    voice.prepare (0.0, 512);
    voice.setEngineType (EngineType::Psola);
    voice.setGlideSeconds (0.01f);
    voice.setPitchRatio (1.5f);
    std::vector<float> in (441, 0.25f), out (441);
    voice.process (in.data(), out.data(), 441);
    // With no time base, the whole target is taken in one block.
    EXPECT_EQ (voice.getSmoothedRatio(), 1.5f);
    for (float v : out)
        ASSERT_TRUE (std::isfinite (v));

    // A real-rate prepare restarts the smoothed ratio at 1, which is why the expected value below
    // is 1.5 and not a point between 1.5 and 2.
    voice.prepare (rate, 512);
    voice.setGlideSeconds (0.01f);
    voice.setPitchRatio (2.0f);
    voice.process (in.data(), out.data(), 441);
    EXPECT_NEAR (voice.getSmoothedRatio(), 1.5f, 1e-5f); // half way: 441 samples are one time constant
}

// Unvoiced input leaves PSOLA a pure delay, so a reset shows as `latency` samples of silence
// followed by the input from the switch on.
TEST (PitchShiftVoice, SwitchingEnginesResetsTheNewOneOnce)
{
    PitchShiftVoice voice;
    voice.prepare (rate, 512);
    // 36 blocks of noise: 0-7 on PSOLA, 8-11 on the vocoder, 12-23 on PSOLA again and 24-35 on the
    // vocoder again.
    const auto in = testsupport::noise (512 * 36, 3);
    std::vector<float> out (in.size());
    auto runBlocks = [&] (int first, int last, int type)
    {
        voice.setEngineType (type);
        for (int b = first; b < last; ++b)
        {
            // Period 0 marks every block unvoiced.
            voice.setInputPeriod (0.0f);
            voice.process (in.data() + b * 512, out.data() + b * 512, 512);
        }
    };

    runBlocks (0, 8, EngineType::Psola);
    runBlocks (8, 12, EngineType::Vocoder);
    runBlocks (12, 24, EngineType::Psola);
    for (int i = 0; i < 12 * 512; ++i)
    {
        // 2005 is PSOLA's latency at 44100 Hz with its default 55 Hz limit. After the switch back,
        // the first 2005 samples are zeros, so nothing from blocks 0-7 is left in its history.
        const float expected = i < 2005 ? 0.0f : in[(size_t) (12 * 512 + i - 2005)];
        ASSERT_EQ (out[(size_t) (12 * 512 + i)], expected) << "sample " << i;
    }

    // Back on the vocoder: it must sound like a fresh one fed from the switch on.
    runBlocks (24, 36, EngineType::Vocoder);
    // The reference vocoder is prepared the same way and fed only blocks 24-35 with ratio 1 and
    // formant 0; exact equality shows the returning vocoder was reset once at the switch and not
    // again afterwards.
    auto fresh = createPitchShiftEngine (EngineType::Vocoder);
    fresh->prepare (rate, 512);
    std::vector<float> reference (12 * 512);
    for (int b = 0; b < 12; ++b)
    {
        fresh->setPitchRatio (1.0f);
        fresh->setFormantSemitones (0.0f);
        fresh->setInputPeriod (0.0f);
        fresh->process (in.data() + (24 + b) * 512, reference.data() + b * 512, 512);
    }
    // Makes sure the reference is not silent, which would let the equality pass trivially.
    EXPECT_GT (testsupport::rms (reference.data(), (int) reference.size()), 0.01);
    EXPECT_EQ (std::vector<float> (out.begin() + 24 * 512, out.end()), reference);
}

TEST (PitchShiftVoice, UnknownOrMissingTypesFallBackToTheVocoder)
{
    const auto tone = testsupport::harmonicTone (220.0, rate, 512 * 20);
    PitchShiftVoice reference;
    reference.prepare (rate, 512);
    reference.setEngineType (EngineType::Vocoder);
    // A period of rate / 220 matches the tone's fundamental; this vocoder output is what every
    // fallback type must reproduce.
    const auto expected = render (reference, tone, (float) (rate / 220.0), 1.3f);

    for (int type : { 0, 7, -5 })
    {
        PitchShiftVoice voice;
        voice.prepare (rate, 512);
        voice.setEngineType (type);
        EXPECT_EQ (voice.getCurrentEngine(), voice.getEngine (EngineType::Vocoder)) << type;
        // 2047 is the vocoder's latency, reported whichever unknown type was asked for.
        EXPECT_EQ (voice.getCurrentLatencySamples(), 2047) << type;
        EXPECT_EQ (render (voice, tone, (float) (rate / 220.0), 1.3f), expected) << type;
    }
    // A voice has no engine for type 0, which is why 0 falls back as well.
    EXPECT_EQ (reference.getEngine (0), nullptr);
}

TEST (PitchShiftVoice, PrepareAgainKeepsTheEnginesAndTheirSettings)
{
    PitchShiftVoice voice;
    // Set before prepare; it must still reach the engines that prepare sets up.
    voice.setMinFrequency (80.0f);
    voice.prepare (rate, 512);
    voice.setEngineType (EngineType::Psola);
    PitchShiftEngine* engines[4];
    for (int t = 0; t < 4; ++t)
        engines[t] = voice.getEngine (t);
    ASSERT_NE (engines[2], nullptr);
    ASSERT_NE (engines[3], nullptr);
    // Maximum period 44100 / 80 = 551.25, rounded up to 552, times 2.5 gives 1380. The maximum
    // over all engines is the vocoder's 2047.
    EXPECT_EQ (voice.getCurrentLatencySamples(), 1380);
    EXPECT_EQ (voice.getMaxLatencySamples(), 2047);

    voice.setInputPeriod (123.0f);
    voice.setPitchRatio (2.0f);
    // Re-preparing at a new rate and block size must keep the same engine objects, the period and
    // the type. PSOLA's latency follows the rate: 48000 / 80 = 600, and 600 × 2.5 = 1500.
    voice.prepare (48000.0, 256);
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ (voice.getEngine (t), engines[t]) << t;
    EXPECT_EQ (voice.getInputPeriod(), 123.0f);
    EXPECT_EQ (voice.getEngineType(), EngineType::Psola);
    EXPECT_EQ (voice.getCurrentLatencySamples(), 1500);
    EXPECT_EQ (psolaOf (voice)->getBlockSize(), 256);

    // prepare drops the old target ratio.
    std::vector<float> in (256, 0.0f), out (256);
    // After a block the smoothed ratio is still 1, so the target of 2 set before prepare was
    // discarded rather than glided towards.
    voice.process (in.data(), out.data(), 256);
    EXPECT_EQ (voice.getSmoothedRatio(), 1.0f);

    // A new voice range reaches the engines at once; re-preparing keeps it.
    voice.setMinFrequency (150.0f);
    // At 150 Hz and 48000 Hz the maximum period is 320, giving a latency of 800, already visible
    // without another prepare.
    EXPECT_EQ (voice.getCurrentLatencySamples(), 800);
    voice.reprepareEngines();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ (voice.getEngine (t), engines[t]) << t;
    EXPECT_EQ (voice.getCurrentLatencySamples(), 800);
    EXPECT_EQ (voice.getMaxLatencySamples(), 2047);
}

TEST (PitchShiftVoice, EveryEngineShiftsAHarmonicToneToTheTargetPitch)
{
    constexpr double f0 = 220.0;
    // Two seconds of a 220 Hz harmonic tone; the 20 ms glide settles long before the measured
    // tail.
    const auto tone = testsupport::harmonicTone (f0, rate, (int) rate * 2);
    for (int type : { EngineType::Signalsmith, EngineType::Psola, EngineType::Vocoder })
        for (double semitones : { 4.0, -5.0 })
        {
            PitchShiftVoice voice;
            voice.prepare (rate, 512);
            ASSERT_NE (voice.getEngine (type), nullptr) << type;
            voice.setEngineType (type);
            voice.setGlideSeconds (0.02f);
            const double ratio = std::pow (2.0, semitones / 12.0);
            const auto out = render (voice, tone, (float) (rate / f0), (float) ratio);
            // Only the last half second is measured, well after the glide and any engine's latency
            // (at most 2047 samples).
            const int settled = (int) rate / 2;
            const float* tail = out.data() + out.size() - (size_t) settled;
            const double est = testsupport::estimateFundamental (tail, settled, rate);
            // The result must lie within 5 cents of the shifted fundamental for both +4 and -5
            // semitones.
            EXPECT_NEAR (testsupport::centsBetween (est, f0 * ratio), 0.0, 5.0)
                << voice.getEngine (type)->getName() << " " << semitones;
            EXPECT_GT (testsupport::rms (tail, settled), 0.05) << voice.getEngine (type)->getName();
        }
}

TEST (PitchShiftVoice, AudioPathAllocatesNothingAfterPrepare)
{
    PitchShiftVoice voice;
    voice.setStagger (1, 5);
    voice.prepare (rate, 512);
    const auto tone = testsupport::harmonicTone (220.0, rate, 512 * 48);
    std::vector<float> out (tone.size());
    // Each eight-block stretch uses another choice, including 0, which falls back to the vocoder,
    // so every switch and fallback runs inside the scope.
    const int types[] = { 3, 2, 1, 0, 2, 3 };

    // Any heap allocation from here on is counted; prepare above is the last step allowed to
    // allocate.
    testsupport::AllocationScope scope;
    for (int b = 0; b < 48; ++b)
    {
        if (b % 8 == 0)
            voice.setEngineType (types[b / 8]);
        if (b == 20)
            voice.setMinFrequency (80.0f);
        if (b == 30)
            voice.resetEngines();
        // Every fifth block is unvoiced, so voicing changes run inside the scope, alongside the
        // limit change at block 20 and the reset at block 30.
        voice.setInputPeriod (b % 5 == 0 ? 0.0f : 200.45f);
        voice.setGlideSeconds (0.05f);
        voice.setFormantSemitones (1.0f);
        voice.setPitchRatio (b < 24 ? 1.25f : 0.8f);
        voice.process (tone.data() + b * 512, out.data() + b * 512, 512);
        voice.getCurrentLatencySamples();
    }
    EXPECT_EQ (scope.count(), 0);
}
