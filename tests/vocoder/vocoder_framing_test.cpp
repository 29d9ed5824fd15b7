/*
 * Drives the raw vocoder state through its C functions and reads its internal fields directly. The
 * tests cover sizes per rate, the pure delay at ratio 1, stagger offsets and the sample at which
 * each frame is analysed, independence from call sizes, silence, reset, setter limits, null
 * arguments and non-finite input. StatePtr ties each state to vocoder_destroy, so the state is
 * freed whenever a test returns, including after a failed ASSERT.
 */
#include "src/vocoder/VocoderState.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
using StatePtr = std::unique_ptr<VocoderState, decltype (&vocoder_destroy)>;

StatePtr makeState (double sampleRate)
{
    return StatePtr (vocoder_create (sampleRate), &vocoder_destroy);
}

std::vector<float> run (VocoderState* s, const std::vector<float>& in)
{
    // Prefilled with 1.0 so any zero in the result was written by vocoder_process.
    std::vector<float> out (in.size(), 1.0f);
    vocoder_process (s, in.data(), out.data(), (int32_t) in.size());
    return out;
}

using testsupport::allZero;
} // namespace

TEST (VocoderFraming, SizesAndLatencyFollowTheSampleRate)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { double rate; std::uint64_t n; };
    // Zero, negative and non-finite rates fall back to the smallest frame instead of failing or hanging.
    const Case cases[] = { { 22050, 2048 }, { 44100, 2048 }, { 48000, 2048 }, { 88200, 4096 }, { 96000, 4096 },
                           { 100000, 8192 }, { 176400, 8192 }, { 192000, 8192 }, { 0, 2048 }, { -48000, 2048 },
                           { std::nan (""), 2048 }, { inf, 2048 }, { -inf, 2048 } };
    for (const auto& c : cases)
    {
        // The frame size N fixes the rest: FFT 2N, hop N / 4, N + 1 bins and latency N - 1. 96000
        // gives 4096, 8192, 1024, 4097 and 4095, while 100000 already gets 8192.
        auto s = makeState (c.rate);
        EXPECT_EQ (s->frameSize, c.n) << c.rate;
        EXPECT_EQ (s->fftSize, 2 * c.n) << c.rate;
        EXPECT_EQ (s->hopSize, c.n / 4) << c.rate;
        EXPECT_EQ (s->binCount, c.n + 1) << c.rate;
        EXPECT_EQ (vocoder_latency (s.get()), c.n - 1) << c.rate;
    }
}

// At ratio 1 the vocoder is a pure delay of N - 1 samples, whatever the rate or the stagger.
TEST (VocoderFraming, RatioOneIsADelayOfFrameSizeMinusOne)
{
    struct Case { double rate; int staggerIndex; bool harmonic; };
    for (const auto& c : { Case { 44100, 0, false }, Case { 48000, 3, true }, Case { 96000, 1, true }, Case { 192000, 4, false } })
    {
        auto s = makeState (c.rate);
        vocoder_set_stagger (s.get(), c.staggerIndex, 5);
        const int n = (int) s->frameSize;
        // Six frames, so most of the output lies past the initial delay.
        const int total = 6 * n;
        const auto in = c.harmonic ? testsupport::harmonicTone (197.0, c.rate, total, 12, 0.3f)
                                   : testsupport::sine (1234.5, c.rate, total, 0.5f);
        const auto out = run (s.get(), in);

        EXPECT_EQ (vocoder_latency (s.get()), (uint32_t) (n - 1));
        float worst = 0.0f;
        // Output m must equal input m - (N - 1), starting where the first input sample reappears:
        // at 48000, out[2047] against in[0].
        for (int m = n - 1; m < total; ++m)
            worst = std::max (worst, std::abs (out[(size_t) m] - in[(size_t) (m - n + 1)]));
        EXPECT_LT (worst, 2e-5f) << c.rate;
    }
}

TEST (VocoderFraming, FirstHopOfOutputIsExactlyZero)
{
    auto s = makeState (48000);
    vocoder_set_pitch_ratio (s.get(), 1.7f);
    const auto out = run (s.get(), testsupport::noise (600, 1, 0.3f));
    // At 48000 the hop is 512, so of 600 noise samples the first 512 outputs must be exact zeros
    // even at ratio 1.7.
    EXPECT_TRUE (allZero (out.data(), 512));
}

TEST (VocoderFraming, StaggerOffsetsSpreadOneHop)
{
    struct Case { int index, count; std::uint64_t offset; };
    // At 44100 the hop is 512 and the expected offset is floor(index * 512 / count). 3 of 5 gives
    // 307.2, so 307, and index 7 of 5 gives 204 like index 2. A negative index or a count of 1 or
    // less gives 0, and 1 of 2 gives 256.
    const Case cases[] = { { 0, 5, 0 }, { 1, 5, 102 }, { 2, 5, 204 }, { 3, 5, 307 }, { 4, 5, 409 }, { 7, 5, 204 },
                           { -1, 5, 0 }, { 2, 1, 0 }, { 2, 0, 0 }, { 2, -3, 0 }, { 1, 2, 256 } };
    auto s = makeState (44100);
    for (const auto& c : cases)
    {
        vocoder_set_stagger (s.get(), c.index, c.count);
        EXPECT_EQ (s->staggerOffset, c.offset) << c.index << " of " << c.count;
        // The offset also presets the sample counter, which shifts where frames fall.
        EXPECT_EQ (s->sampleCounter, c.offset);
    }
}

// With offset 307 and hop 512 the first frame follows input sample 205, then one every 512.
TEST (VocoderFraming, StaggeredFramesFallOnTheirOwnSamples)
{
    auto s = makeState (48000);
    vocoder_set_stagger (s.get(), 3, 5);
    const auto in = testsupport::noise (2000, 2, 0.3f);
    // Snapshot of the spectrum, two floats per complex bin.
    std::vector<float> before (s->binCount * 2);
    std::vector<int> frameAfter;
    for (int i = 0; i < (int) in.size(); ++i)
    {
        std::memcpy (before.data(), s->spectrum, before.size() * sizeof (float));
        float out = 0.0f;
        // One sample per call. If the spectrum changed, a frame was analysed in that call, so i +
        // 1 samples had been consumed.
        vocoder_process (s.get(), &in[(size_t) i], &out, 1);
        if (std::memcmp (before.data(), s->spectrum, before.size() * sizeof (float)) != 0)
            frameAfter.push_back (i + 1);
    }
    // The counter starts at 307, so 512 - 307 = 205 samples reach the first frame, then every 512
    // more.
    EXPECT_EQ (frameAfter, (std::vector<int> { 205, 717, 1229, 1741 }));
}

// Splitting the stream into calls, even one sample per call or in place, changes nothing.
TEST (VocoderFraming, CallSizesDoNotChangeTheOutput)
{
    auto tone = testsupport::harmonicTone (180.0, 48000, 12000, 10, 0.3f);
    // Hiss is added so the comparison covers broadband content as well as harmonics.
    const auto hiss = testsupport::noise (12000, 3, 0.05f);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] += hiss[i];

    // Both states get identical settings in the same order.
    auto configure = [] (VocoderState* s) {
        vocoder_set_stagger (s, 2, 5);
        vocoder_set_pitch_ratio (s, 1.5f);
        vocoder_set_formant_semitones (s, 3.0f);
        vocoder_set_period (s, 48000.0f / 180.0f);
    };
    auto a = makeState (48000);
    auto b = makeState (48000);
    configure (a.get());
    configure (b.get());

    std::vector<float> single (tone.size());
    for (size_t i = 0; i < tone.size(); ++i)
        vocoder_process (a.get(), &tone[i], &single[i], 1);

    std::vector<float> inPlace = tone;
    size_t pos = 0;
    // Sizes 7, 512, 1000, 1 and 3333 add to 4853. The remaining 7147 go in one last call, all in
    // place.
    for (int size : { 7, 512, 1000, 1, 3333 })
    {
        vocoder_process (b.get(), &inPlace[pos], &inPlace[pos], size);
        pos += (size_t) size;
    }
    vocoder_process (b.get(), &inPlace[pos], &inPlace[pos], (int32_t) (tone.size() - pos));

    EXPECT_GT (testsupport::rms (single.data() + 4096, 4096), 0.05);
    // Must be bit-exact with the one-sample-per-call run.
    EXPECT_EQ (0, std::memcmp (single.data(), inPlace.data(), single.size() * sizeof (float)));
}

TEST (VocoderFraming, SilenceInGivesSilenceOutAndResetLeavesNoTrace)
{
    for (double rate : { 44100.0, 96000.0, 192000.0 })
    {
        auto s = makeState (rate);
        vocoder_set_pitch_ratio (s.get(), 0.7f);
        vocoder_set_formant_semitones (s.get(), -4.0f);
        // Three frames of silence, so several hops of output are checked.
        const std::vector<float> silence ((size_t) s->frameSize * 3, 0.0f);
        const auto quiet = run (s.get(), silence);
        EXPECT_TRUE (allZero (quiet.data(), quiet.size())) << rate;

        (void) run (s.get(), testsupport::noise ((int) s->frameSize * 2 + 123, 4, 0.3f));
        // Reset must clear both rings, both phase arrays, the previous-frame flag and prevHfc.
        vocoder_reset (s.get());
        EXPECT_TRUE (allZero (s->inputRing, s->frameSize));
        EXPECT_TRUE (allZero (s->outputRing, s->frameSize));
        EXPECT_TRUE (allZero (s->prevPhase, s->binCount));
        EXPECT_TRUE (allZero (s->prevPhaseAdvance, s->binCount));
        EXPECT_FALSE (s->hasPrevFrame);
        EXPECT_EQ (s->prevHfc, 0.0f);
        const auto after = run (s.get(), silence);
        EXPECT_TRUE (allZero (after.data(), after.size())) << rate;
        // The pitch ratio survives reset; only history is cleared.
        EXPECT_EQ (s->pitchRatio, 0.7f);
    }
}

// Re-staggering a running state restarts it: it then behaves exactly like a fresh state.
TEST (VocoderFraming, StaggerClearsHistoryLikeAFreshState)
{
    const auto in = testsupport::harmonicTone (150.0, 44100, 9000, 8, 0.3f);
    auto running = makeState (44100);
    vocoder_set_pitch_ratio (running.get(), 1.25f);
    (void) run (running.get(), in);
    // Re-staggered after 9000 samples of history. The fresh state receives the same calls without
    // that history.
    vocoder_set_stagger (running.get(), 1, 3);

    auto fresh = makeState (44100);
    vocoder_set_pitch_ratio (fresh.get(), 1.25f);
    vocoder_set_stagger (fresh.get(), 1, 3);

    const auto a = run (running.get(), in);
    const auto b = run (fresh.get(), in);
    // Bit-exact, so no trace of the earlier run remains.
    EXPECT_EQ (0, std::memcmp (a.data(), b.data(), a.size() * sizeof (float)));
}

TEST (VocoderFraming, RatioAndFormantSetters)
{
    auto s = makeState (48000);
    const float inf = std::numeric_limits<float>::infinity();
    struct Case { float given, stored; };
    // Non-finite ratios leave the previous one in place.
    for (const auto& c : { Case { 10.0f, 4.0f }, Case { 0.1f, 0.25f }, Case { 1.5f, 1.5f }, Case { std::nanf (""), 1.5f },
                           Case { inf, 1.5f }, Case { -inf, 1.5f }, Case { -2.0f, 0.25f }, Case { 4.0f, 4.0f } })
    {
        // The expected values show clamping to 0.25 .. 4: 10 becomes 4, and 0.1 and -2 become
        // 0.25. NaN and both infinities keep the previous 1.5.
        vocoder_set_pitch_ratio (s.get(), c.given);
        EXPECT_EQ (s->pitchRatio, c.stored) << c.given;
    }
    for (const auto& c : { Case { 12.0f, 2.0f }, Case { -12.0f, 0.5f }, Case { 0.0f, 1.0f }, Case { 24.0f, 4.0f } })
    {
        // Semitones become 2^(s / 12): 12 gives 2, -12 gives 0.5 and 24 gives 4.
        vocoder_set_formant_semitones (s.get(), c.given);
        EXPECT_FLOAT_EQ (s->formantRatio, c.stored) << c.given;
    }
    // A negative period is stored unchanged.
    vocoder_set_period (s.get(), -3.0f);
    EXPECT_EQ (s->sourcePeriod, -3.0f);
}

TEST (VocoderFraming, NullHandlesAndBuffersAreHarmless)
{
    // Every function accepts a null state; the latency reported for it is 0.
    vocoder_destroy (nullptr);
    vocoder_reset (nullptr);
    vocoder_set_formant_semitones (nullptr, 3.0f);
    vocoder_set_stagger (nullptr, 1, 2);
    vocoder_set_pitch_ratio (nullptr, 2.0f);
    vocoder_set_period (nullptr, 100.0f);
    EXPECT_EQ (vocoder_latency (nullptr), 0u);

    const std::vector<float> in (64, 0.5f);
    std::vector<float> out (64, 1.0f);
    // With no state, process still clears the output.
    vocoder_process (nullptr, in.data(), out.data(), 64);
    EXPECT_TRUE (allZero (out.data(), 64));

    auto s = makeState (44100);
    std::fill (out.begin(), out.end(), 1.0f);
    // A null input likewise yields zeros.
    vocoder_process (s.get(), nullptr, out.data(), 64);
    EXPECT_TRUE (allZero (out.data(), 64));

    std::fill (out.begin(), out.end(), 1.0f);
    // A zero or negative count, or a null output, writes nothing. The counter stays 0, so none of
    // these calls consumed a sample, including the null-input one above.
    vocoder_process (s.get(), in.data(), out.data(), 0);
    vocoder_process (s.get(), in.data(), out.data(), -5);
    vocoder_process (s.get(), in.data(), nullptr, 64);
    EXPECT_EQ (out, std::vector<float> (64, 1.0f));
    EXPECT_EQ (s->sampleCounter, 0u);
}

// A NaN or infinite input sample counts as silence instead of poisoning whole frames.
TEST (VocoderFraming, NonFiniteInputSamplesCountAsZero)
{
    auto in = testsupport::harmonicTone (220.0, 44100, 10000, 6, 0.3f);
    auto cleaned = in;
    for (size_t i : { 100u, 3000u, 3001u, 7000u })
    {
        // Odd indices get infinity and even ones NaN, so 3001 is infinite while 100, 3000 and 7000
        // are NaN.
        in[i] = i % 2 ? std::numeric_limits<float>::infinity() : std::nanf ("");
        cleaned[i] = 0.0f;
    }
    auto a = makeState (44100);
    auto b = makeState (44100);
    vocoder_set_pitch_ratio (a.get(), 1.3f);
    vocoder_set_pitch_ratio (b.get(), 1.3f);
    const auto out = run (a.get(), in);
    // Reference run with the bad samples replaced by zeros. The results must match bit for bit and
    // stay finite.
    const auto expected = run (b.get(), cleaned);
    EXPECT_EQ (0, std::memcmp (out.data(), expected.data(), out.size() * sizeof (float)));
    for (float x : out)
        ASSERT_TRUE (std::isfinite (x));
}
