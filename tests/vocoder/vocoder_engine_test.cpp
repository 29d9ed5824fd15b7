/*
 * Checks the VocoderEngine wrapper from outside. render feeds a whole signal through process in
 * blocks, formantSource builds a harmonic tone with one resonance, and formantCentreHz measures
 * where that resonance ends up. The tests cover the unprepared engine, latency per rate, the
 * stagger carried into each prepare, pitch and formant accuracy, and heap allocation on the audio
 * path. Where the wrapper must agree with the raw vocoder_* functions, output is compared bit for
 * bit with memcmp.
 */
#include "engines/VocoderEngine.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// The engine keeps state across calls, so the stream is cut into blockSize pieces with a shorter
// last one: 1000 samples at 333 go in as 333, 333, 333 and 1.
std::vector<float> render (PitchShiftEngine& engine, const std::vector<float>& in, int blockSize = 512)
{
    std::vector<float> out (in.size(), 0.0f);
    for (size_t pos = 0; pos < in.size(); pos += (size_t) blockSize)
    {
        const int n = (int) std::min ((size_t) blockSize, in.size() - pos);
        engine.process (in.data() + pos, out.data() + pos, n);
    }
    return out;
}

// Equal-amplitude harmonics up to 6 kHz through one two-pole resonance: a vowel-like source
// with a single clear formant.
std::vector<float> formantSource (double f0, double formantHz, double sampleRate, int numSamples)
{
    // Harmonic h is kept while h * f0 < 6000, so at 110 Hz the last one is h = 54 (5940 Hz).
    std::vector<float> pulse ((size_t) numSamples, 0.0f);
    for (int h = 1; h * f0 < 6000.0; ++h)
        for (int i = 0; i < numSamples; ++i)
            pulse[(size_t) i] += (float) (0.02 * std::cos (2.0 * M_PI * f0 * h * i / sampleRate));

    // A pole pair at radius 0.985 and angle theta puts the single peak at formantHz; the input is
    // scaled by 1 - radius before the recursion.
    const double radius = 0.985, theta = 2.0 * M_PI * formantHz / sampleRate;
    const double a1 = -2.0 * radius * std::cos (theta), a2 = radius * radius;
    double y1 = 0.0, y2 = 0.0;
    std::vector<float> out ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        const double y = (1.0 - radius) * pulse[(size_t) i] - a1 * y1 - a2 * y2;
        y2 = y1;
        y1 = y;
        out[(size_t) i] = (float) y;
    }
    return out;
}

// Centre of the formant of a harmonic signal with fundamental f0: the strongest harmonic
// between loHz and hiHz, refined by a parabola through the log levels of it and its neighbours.
double formantCentreHz (const float* x, int n, double sampleRate, double f0, double loHz, double hiHz)
{
    constexpr int fftSize = 16384;
    const double binHz = sampleRate / fftSize;
    const auto spectrum = testsupport::smoothedSpectrum (x, n, fftSize, 0);
    auto levelOf = [&] (int harmonic) {
        // Takes the largest bin within three of the harmonic's expected bin, so a small frequency
        // error still finds it: at 48 kHz a bin is about 2.93 Hz, and 990 Hz rounds to bin 338.
        const int centre = (int) std::lround (harmonic * f0 / binHz);
        double level = 0.0;
        for (int k = centre - 3; k <= centre + 3; ++k)
            level = std::max (level, spectrum[(size_t) k]);
        return std::log (level);
    };
    // Search starts at the first harmonic at or above loHz, e.g. ceil(400 / 110) = 4, and runs
    // while h * f0 <= hiHz, up to 22 for 2500 Hz.
    int best = (int) std::ceil (loHz / f0);
    for (int h = best; h * f0 <= hiHz; ++h)
        if (levelOf (h) > levelOf (best))
            best = h;
    const double a = levelOf (best - 1), b = levelOf (best), c = levelOf (best + 1);
    // Vertex of the parabola through the three log levels, in harmonic units, turned into Hz by
    // f0; equal neighbours (a == c) give exactly best * f0.
    return (best + 0.5 * (a - c) / (a - 2.0 * b + c)) * f0;
}
} // namespace

TEST (VocoderEngine, UnpreparedEngineIsSilentAndReportsNoLatency)
{
    VocoderEngine engine;
    EXPECT_STREQ (engine.getName(), "Vocoder");
    EXPECT_EQ (engine.getLatencySamples(), 0);
    engine.setPitchRatio (2.0f);
    engine.setFormantSemitones (3.0f);
    engine.setInputPeriod (100.0f);
    engine.reset();
    const std::vector<float> in (64, 0.5f);
    std::vector<float> out (64, 1.0f);
    // Output was filled with 1.0, so the all-zero result proves process wrote silence.
    engine.process (in.data(), out.data(), 64);
    EXPECT_EQ (out, std::vector<float> (64, 0.0f));
}

TEST (VocoderEngine, LatencyIsFrameSizeMinusOne)
{
    struct Case { double rate; int latency; };
    // The expected latencies are frame size minus one, the frame stepping from 2048 to 4096 to
    // 8192 as the rate doubles; one engine is re-prepared for every rate.
    VocoderEngine engine;
    for (const auto& c : { Case { 44100, 2047 }, Case { 48000, 2047 }, Case { 88200, 4095 }, Case { 96000, 4095 },
                           Case { 176400, 8191 }, Case { 192000, 8191 } })
    {
        engine.prepare (c.rate, 512);
        EXPECT_EQ (engine.getLatencySamples(), c.latency) << c.rate;
    }
}

// The stagger given before prepare reaches every state that prepare makes, and each prepare
// starts from a clean history.
TEST (VocoderEngine, PrepareAppliesTheStoredStaggerToAFreshState)
{
    const auto in = testsupport::harmonicTone (170.0, 48000, 8000, 6);
    // Reference from the raw state in a single call, stagger set first as on the engine below.
    VocoderState* reference = vocoder_create (48000);
    vocoder_set_stagger (reference, 3, 5);
    vocoder_set_pitch_ratio (reference, 1.2f);
    std::vector<float> expected (in.size());
    vocoder_process (reference, in.data(), expected.data(), (int32_t) in.size());
    vocoder_destroy (reference);

    VocoderEngine engine;
    engine.setStagger (3, 5);
    // Each round must match the reference exactly, so the second prepare has to drop the first
    // round's history and blocks of 333 must change nothing.
    for (int round = 0; round < 2; ++round)
    {
        engine.prepare (48000, 512);
        engine.setPitchRatio (1.2f);
        const auto out = render (engine, in, 333);
        EXPECT_EQ (0, std::memcmp (out.data(), expected.data(), out.size() * sizeof (float))) << round;
    }

    // Unstaggered, the frames fall elsewhere: the output really depends on the stagger.
    VocoderEngine plain;
    // Same input and ratio without setStagger, so any difference comes from frame timing alone.
    plain.prepare (48000, 512);
    plain.setPitchRatio (1.2f);
    EXPECT_NE (0, std::memcmp (render (plain, in).data(), expected.data(), expected.size() * sizeof (float)));
}

// What a listener hears: a steady voice-like tone comes out at the requested interval.
TEST (VocoderEngine, ShiftedToneLandsOnTheTargetPitch)
{
    struct Case { double rate; float semitones; };
    for (const auto& c : { Case { 44100, 4.0f }, Case { 44100, -5.0f }, Case { 48000, 4.0f }, Case { 96000, -5.0f } })
    {
        const double f0 = 220.0;
        const auto in = testsupport::harmonicTone (f0, c.rate, (int) (c.rate * 1.5));
        VocoderEngine engine;
        engine.setStagger (1, 5);
        engine.prepare (c.rate, 512);
        engine.setPitchRatio (std::pow (2.0f, c.semitones / 12.0f));
        // Period in samples, about 200.5 for 44100 / 220.
        engine.setInputPeriod ((float) (c.rate / f0));
        const auto out = render (engine, in);

        // Only the last quarter second is measured, well past the latency of at most 4095 samples.
        const int window = (int) (c.rate * 0.25);
        const float* settled = out.data() + out.size() - (size_t) window;
        const double measured = testsupport::estimateFundamental (settled, window, c.rate);
        const double target = f0 * std::pow (2.0, c.semitones / 12.0);
        // Pitch must be within one cent of f0 * 2^(s / 12), about 277.2 Hz for +4 semitones.
        EXPECT_NEAR (testsupport::centsBetween (measured, target), 0.0, 1.0) << c.rate << " " << c.semitones;
        EXPECT_GT (testsupport::rms (settled, window), 0.3 * testsupport::rms (in.data(), window));
    }
}

// Formants stay put at formant shift 0, travel with the pitch when the formant shift equals it,
// and move on their own at an unshifted pitch. A wrong envelope would be off by 300 cents or more.
TEST (VocoderEngine, FormantsStayOrMoveWithTheFormantShift)
{
    const double rate = 48000, f0 = 110.0, formantHz = 1000.0;
    const auto in = formantSource (f0, formantHz, rate, (int) rate * 2);
    const int window = 16384;
    // The input's own formant must sit within 30 Hz of the resonance before any output is judged.
    const double inputPeak = formantCentreHz (in.data() + in.size() - window, window, rate, f0, 400, 2500);
    ASSERT_NEAR (inputPeak, formantHz, 30.0);

    struct Case { float semitones, formantSemitones; };
    for (const auto& c : { Case { 4.0f, 0.0f }, Case { -5.0f, 0.0f }, Case { 4.0f, 4.0f }, Case { -5.0f, -5.0f }, Case { 0.0f, 3.0f } })
    {
        VocoderEngine engine;
        engine.prepare (rate, 512);
        engine.setPitchRatio (std::pow (2.0f, c.semitones / 12.0f));
        engine.setFormantSemitones (c.formantSemitones);
        engine.setInputPeriod ((float) (rate / f0));
        const auto out = render (engine, in);

        // Output harmonics are spaced at the shifted fundamental, so the search uses it.
        const double peak = formantCentreHz (out.data() + out.size() - window, window, rate, f0 * std::pow (2.0, c.semitones / 12.0), 400, 2500);
        // The expected centre moves by the formant shift alone: 1000 Hz becomes about 1189 Hz for
        // 3 semitones.
        const double expected = inputPeak * std::pow (2.0, c.formantSemitones / 12.0);
        EXPECT_NEAR (testsupport::centsBetween (peak, expected), 0.0, 75.0) << c.semitones << " " << c.formantSemitones;
    }
}

TEST (VocoderEngine, AudioPathDoesNotAllocateAfterPrepare)
{
    const auto in = testsupport::harmonicTone (200.0, 48000, 20000);
    std::vector<float> out (in.size());
    VocoderEngine engine;
    // Prepared for 1024 samples, yet one block below is 4096.
    engine.prepare (48000, 1024);

    testsupport::AllocationScope scope;
    size_t pos = 0;
    for (int block : { 1, 64, 1024, 333, 4096, 1000 })
    {
        // block % 7 is 1, 1, 2, 4, 1 and 6, so the ratio runs 0.9, 0.9, 1.0, 1.2, 0.9 and 1.4.
        engine.setPitchRatio (0.8f + 0.1f * (float) (block % 7));
        engine.setFormantSemitones (-2.0f);
        engine.setInputPeriod (240.0f);
        engine.setMinFrequency (80.0f);
        engine.process (in.data() + pos, out.data() + pos, block);
        pos += (size_t) block;
    }
    engine.setStagger (2, 5);
    engine.reset();
    // The 13482 samples left after the 6518 above, in one call after reset.
    engine.process (in.data() + pos, out.data() + pos, (int) (in.size() - pos));
    (void) engine.getLatencySamples();
    EXPECT_EQ (scope.count(), 0);
    // A non-silent stretch shows the engine really processed.
    EXPECT_GT (testsupport::rms (out.data() + 8192, 4096), 0.05);
}
