#include "analysis/PitchDetector.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

using testsupport::centsBetween;

namespace
{
constexpr double sr = 44100.0;
constexpr double twoPi = 6.283185307179586476925286766559;

struct Output
{
    std::vector<float> hz, confidence;
};

// Feeds the signal in blocks and records what the detector reports after each block.
Output feed (PitchDetector& detector, const std::vector<float>& signal, int blockSize)
{
    Output out;
    for (size_t pos = 0; pos < signal.size(); pos += (size_t) blockSize)
    {
        const int n = (int) std::min ((size_t) blockSize, signal.size() - pos);
        out.hz.push_back (detector.process (signal.data() + pos, n));
        out.confidence.push_back (detector.confidence);
    }
    return out;
}

std::vector<float> concat (std::vector<float> a, const std::vector<float>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

uint32_t bitsOf (float f)
{
    uint32_t u;
    std::memcpy (&u, &f, sizeof u);
    return u;
}

// A sung vowel: a 1/k harmonic source up to 4 kHz with 5.5 Hz vibrato of +-50 cents, through a
// cascade of formant resonators. `trueHz` receives the instantaneous fundamental per sample.
std::vector<float> vibratoVowel (double f0, std::initializer_list<std::pair<double, double>> formants,
                                 int numSamples, std::vector<double>& trueHz)
{
    std::vector<float> out ((size_t) numSamples);
    trueHz.resize ((size_t) numSamples);
    double phase = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const double f = f0 * std::pow (2.0, 50.0 / 1200.0 * std::sin (twoPi * 5.5 * i / sr));
        trueHz[(size_t) i] = f;
        double s = 0.0;
        for (int k = 1; k * f < 4000.0; ++k)
            s += std::sin (k * phase) / k;
        out[(size_t) i] = (float) s;
        phase = std::fmod (phase + twoPi * f / sr, twoPi);
    }
    for (auto [freq, bandwidth] : formants)
    {
        const double r = std::exp (-M_PI * bandwidth / sr);
        const double a1 = 2.0 * r * std::cos (twoPi * freq / sr), a2 = -r * r;
        const double gain = 1.0 - a1 - a2;
        double y1 = 0.0, y2 = 0.0;
        for (auto& x : out)
        {
            const double y = gain * x + a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = y;
            x = (float) y;
        }
    }
    const double level = testsupport::rms (out.data(), numSamples);
    for (auto& x : out)
        x = (float) (x * 0.2 / level);
    return out;
}
} // namespace

TEST (PitchDetector, LagLimitsWindowsAndHopFollowRangeAndRate)
{
    struct Case
    {
        double rate;
        int range, minLag, maxLag, window, integration, hop, ring;
        float minHz;
    };
    const Case cases[] = {
        { 44100.0, 0, 88, 801, 1602, 801, 264, 2048, 55.0f },
        { 44100.0, 1, 44, 551, 1102, 551, 264, 2048, 80.0f },
        { 44100.0, 2, 27, 294, 588, 294, 264, 2048, 150.0f },
        { 44100.0, 7, 44, 551, 1102, 551, 264, 2048, 80.0f },
        { 44100.0, -1, 44, 551, 1102, 551, 264, 2048, 80.0f },
        { 48000.0, 2, 30, 320, 640, 320, 288, 2048, 150.0f },
        { 96000.0, 0, 192, 1745, 3490, 1745, 576, 3490, 55.0f },
    };
    for (const auto& c : cases)
    {
        PitchDetector d;
        d.setRange (c.range);
        d.prepare (c.rate);
        EXPECT_EQ (d.minLag, c.minLag) << c.rate << " range " << c.range;
        EXPECT_EQ (d.maxLag, c.maxLag) << c.rate << " range " << c.range;
        EXPECT_EQ (d.windowSize, c.window) << c.rate << " range " << c.range;
        EXPECT_EQ (d.integrationSize, c.integration) << c.rate << " range " << c.range;
        EXPECT_EQ (d.hopSize, c.hop) << c.rate;
        EXPECT_EQ (d.ringSize, c.ring) << c.rate;
        EXPECT_EQ ((int) d.diff.size(), (int) (c.rate / 55.0) + 1) << c.rate;
        EXPECT_EQ (d.getMinFrequency(), c.minHz) << c.range;
    }
    EXPECT_EQ (PitchDetector::getLowestFrequency(), 55.0f);
}

TEST (PitchDetector, TracksSinesAndHarmonicTonesInEachRange)
{
    struct Case
    {
        int range;
        double hz;
        int harmonics; // 0 = pure sine
        double toleranceCents;
    };
    const Case cases[] = {
        { PitchDetector::Low, 60.0, 5, 1.0 },    { PitchDetector::Low, 110.0, 0, 1.0 },
        { PitchDetector::Low, 470.0, 8, 2.0 },   { PitchDetector::Mid, 220.0, 0, 1.0 },
        { PitchDetector::Mid, 440.0, 5, 1.0 },   { PitchDetector::Mid, 85.0, 10, 1.0 },
        { PitchDetector::High, 1400.0, 5, 3.0 }, { PitchDetector::High, 700.0, 0, 2.0 },
        { PitchDetector::High, 160.0, 6, 1.0 },
        // Just above the range the still-falling curve is extrapolated to the pitch.
        { PitchDetector::Mid, 1080.0, 0, 1.0 },  { PitchDetector::Low, 520.0, 0, 3.0 },
    };
    for (const auto& c : cases)
    {
        PitchDetector d;
        d.setRange (c.range);
        d.prepare (sr);
        const auto tone = c.harmonics == 0 ? testsupport::sine (c.hz, sr, 22050)
                                           : testsupport::harmonicTone (c.hz, sr, 22050, c.harmonics);
        const auto out = feed (d, tone, 256);
        // Every reported pitch is right (no octave slips on the way in), the last ones closely.
        for (size_t i = 0; i < out.hz.size(); ++i)
        {
            if (out.hz[i] > 0.0f)
            {
                ASSERT_LT (std::abs (centsBetween (out.hz[i], c.hz)), 20.0) << c.hz << " Hz, block " << i;
            }
        }
        EXPECT_NEAR (centsBetween (out.hz.back(), c.hz), 0.0, c.toleranceCents) << c.hz << " Hz";
        EXPECT_GT (out.confidence.back(), 0.85f) << c.hz << " Hz";
    }
}

TEST (PitchDetector, FirstResultComesOneHopAfterTheRingWraps)
{
    // The call in which the ring wraps counts all of its samples towards the first hop.
    struct Case
    {
        std::vector<int> blocks;
        size_t firstResultBlock;
    };
    const Case cases[] = {
        { std::vector<int> (40, 64), 35 },   // wraps at the end of block 31, 5 x 64 >= 264
        { { 2047, 1, 263, 1 }, 2 },          // 2048 samples exactly wrap; 1 + 263 is a hop
        { { 2047, 1, 262, 1 }, 3 },
        { { 2000, 300 }, 1 },                // wraps inside the block, which counts in full
        { { 2000, 100, 100, 100 }, 3 },
    };
    for (const auto& c : cases)
    {
        PitchDetector d;
        d.prepare (sr);
        int total = 0;
        for (int b : c.blocks)
            total += b;
        const auto tone = testsupport::sine (220.0, sr, total);
        int pos = 0;
        for (size_t i = 0; i < c.blocks.size(); ++i)
        {
            const float hz = d.process (tone.data() + pos, c.blocks[i]);
            pos += c.blocks[i];
            if (i < c.firstResultBlock)
            {
                ASSERT_EQ (hz, 0.0f) << "block " << i;
                ASSERT_EQ (d.confidence, 0.0f) << "block " << i;
            }
            else if (i == c.firstResultBlock)
            {
                EXPECT_NEAR (centsBetween (hz, 220.0), 0.0, 1.0);
                EXPECT_GT (d.confidence, 0.85f);
            }
        }
    }
}

TEST (PitchDetector, SmoothingIsAnEighteenMillisecondOnePoleWhateverTheBlockSize)
{
    // After a jump from 200 Hz to 220 Hz, once the window holds only the new tone every analysis
    // shrinks the remaining error by (1 - w), w = t / (t + 0.018), t = samples between analyses.
    struct Case
    {
        int block, analysisEvery;
    };
    for (const Case c : { Case { 264, 1 }, Case { 128, 3 }, Case { 512, 1 }, Case { 100, 3 } })
    {
        PitchDetector d;
        d.prepare (sr);
        const auto out = feed (d, concat (testsupport::sine (200.0, sr, 8192), testsupport::sine (220.0, sr, 8192)),
                               c.block);
        const size_t switchBlock = (size_t) (8192 / c.block);
        EXPECT_NEAR (out.hz[switchBlock - 1], 200.0f, 0.05f) << c.block;

        const double t = c.block * c.analysisEvery / sr;
        const double keep = 1.0 - t / (t + 0.018);
        // First whole-window analysis after the switch, plus a little margin.
        size_t i = switchBlock + (size_t) ((1102 + 2 * c.block * c.analysisEvery) / c.block) + 1;
        while (out.hz[i] == out.hz[i - 1])
            ++i;
        int steps = 0;
        for (; i + c.analysisEvery < out.hz.size() && 220.0 - out.hz[i] > 0.5; i += (size_t) c.analysisEvery)
        {
            const double ratio = (220.0 - out.hz[i + (size_t) c.analysisEvery]) / (220.0 - out.hz[i]);
            EXPECT_NEAR (ratio, keep, 0.01) << "block " << c.block << " at " << i;
            ++steps;
        }
        EXPECT_GE (steps, 3) << c.block;
        EXPECT_NEAR (out.hz.back(), 220.0f, 0.05f) << c.block;
    }
}

TEST (PitchDetector, HoldsTheLastPitchForAbout120msThenReportsNone)
{
    struct Case
    {
        int block, analysisEvery, heldAnalyses;
    };
    // holdCount = (int) (44100 * 0.12 / samples between analyses)
    for (const Case c : { Case { 264, 1, 20 }, Case { 128, 3, 13 }, Case { 1024, 1, 5 } })
    {
        PitchDetector d;
        d.prepare (sr);
        const auto out = feed (d, concat (testsupport::harmonicTone (220.0, sr, 8192), std::vector<float> (16384, 0.0f)),
                               c.block);
        size_t lastAccepted = 0;
        for (size_t i = 0; i < out.hz.size(); ++i)
            if (out.confidence[i] >= 0.55f)
                lastAccepted = i;
        // The tone is seen until silence fills most of the 1102-sample window.
        ASSERT_GE ((lastAccepted + 1) * (size_t) c.block, (size_t) 8192);
        ASSERT_LT (lastAccepted * (size_t) c.block, (size_t) (8192 + 1102));

        const float held = out.hz[lastAccepted];
        EXPECT_LT (std::abs (centsBetween (held, 220.0)), 100.0);
        const size_t holdEnd = lastAccepted + (size_t) (c.analysisEvery * c.heldAnalyses);
        for (size_t i = lastAccepted + 1; i <= holdEnd; ++i)
        {
            ASSERT_EQ (out.hz[i], held) << "block " << c.block << ", " << i;
            ASSERT_EQ (bitsOf (out.confidence[i]), 0x3EE147AFu) << "block " << c.block << ", " << i;
        }
        for (size_t i = holdEnd + 1; i < out.hz.size(); ++i)
        {
            ASSERT_EQ (out.hz[i], 0.0f) << "block " << c.block << ", " << i;
            ASSERT_EQ (out.confidence[i], 0.0f) << "block " << c.block << ", " << i;
        }
        const double heldMs = 1000.0 * (double) (holdEnd + 1 - lastAccepted - 1) * c.block / sr;
        EXPECT_GT (heldMs, 110.0);
        EXPECT_LT (heldMs, 125.0);
    }
}

TEST (PitchDetector, RangeChangeAppliesAtTheNextCallAndKeepsTheRing)
{
    PitchDetector d;
    d.prepare (sr);
    const auto tone = testsupport::harmonicTone (70.0, sr, 16384, 6);

    // 70 Hz lies below Mid: it is never reported there.
    const int midPart = 31 * 264;
    const auto mid = feed (d, std::vector<float> (tone.begin(), tone.begin() + midPart), 264);
    for (float hz : mid.hz)
        EXPECT_TRUE (hz == 0.0f || std::abs (centsBetween (hz, 70.0)) > 100.0) << hz;

    d.setRange (PitchDetector::Low);
    EXPECT_EQ (d.maxLag, 551) << "applied by process, not by the setter";
    EXPECT_EQ (d.getMinFrequency(), 55.0f);

    // The very next analysis already sees a full window (the ring was not cleared) and is
    // smoothed from whatever pitch Mid left behind (neither was that).
    const float before = d.f0;
    const float hz = d.process (tone.data() + midPart, 264);
    EXPECT_EQ (d.minLag, 88);
    EXPECT_EQ (d.maxLag, 801);
    EXPECT_GT (d.confidence, 0.85f);
    if (before > 0.0f)
    {
        const float w = (264.0f / 44100.0f) / (264.0f / 44100.0f + 0.018f);
        EXPECT_NEAR (hz, (1.0f - w) * before + w * 70.0f, 0.05f);
    }
    else
    {
        EXPECT_NEAR (centsBetween (hz, 70.0), 0.0, 1.0);
    }
    const auto low = feed (d, std::vector<float> (tone.begin() + midPart + 264, tone.end()), 264);
    EXPECT_NEAR (centsBetween (low.hz.back(), 70.0), 0.0, 1.0);

    d.setRange (PitchDetector::High);
    d.process (tone.data(), 264);
    EXPECT_EQ (d.minLag, 27);
    EXPECT_EQ (d.maxLag, 294);
}

TEST (PitchDetector, FollowsAVibratoVowelWithoutOctaveErrors)
{
    struct Case
    {
        int range;
        double hz;
        std::initializer_list<std::pair<double, double>> formants;
    };
    const Case cases[] = {
        { PitchDetector::Low, 98.0, { { 730.0, 90.0 }, { 1090.0, 110.0 }, { 2440.0, 170.0 } } },  // low "ah"
        { PitchDetector::Mid, 196.0, { { 300.0, 60.0 }, { 2300.0, 150.0 }, { 3000.0, 200.0 } } }, // "ee"
        { PitchDetector::Mid, 330.0, { { 850.0, 90.0 }, { 1220.0, 110.0 } } },                    // "ah"
        { PitchDetector::High, 523.0, { { 950.0, 100.0 }, { 1400.0, 120.0 }, { 2900.0, 200.0 } } },
    };
    const int block = 264; // one analysis per call
    for (const auto& c : cases)
    {
        PitchDetector d;
        d.setRange (c.range);
        d.prepare (sr);
        std::vector<double> trueHz;
        const auto vowel = vibratoVowel (c.hz, c.formants, (int) sr * 2, trueHz);

        // Besides the smoothed output, record each analysis on its own: analyseFrame() reads the
        // same window again and leaves the tracking state alone.
        std::vector<float> output, analysis;
        for (size_t pos = 0; pos + block <= vowel.size(); pos += block)
        {
            output.push_back (d.process (vowel.data() + pos, block));
            analysis.push_back (d.analyseFrame());
        }

        // Both lag the voice (window, smoothing): compare with the true pitch at the best delay.
        struct Fit
        {
            double median = 1e9, worst = 0.0;
        };
        const auto bestFit = [&] (const std::vector<float>& hz)
        {
            Fit best;
            for (int delay = 0; delay < 4096; delay += 8)
            {
                std::vector<double> errors;
                double worst = 0.0;
                for (size_t i = (size_t) (0.25 * sr / block); i < hz.size(); ++i)
                {
                    const size_t at = (i + 1) * block - 1 - (size_t) delay;
                    const double e = hz[i] > 0.0f ? std::abs (centsBetween (hz[i], trueHz[at])) : 1200.0;
                    errors.push_back (e);
                    worst = std::max (worst, e);
                }
                std::nth_element (errors.begin(), errors.begin() + (long) errors.size() / 2, errors.end());
                if (errors[errors.size() / 2] < best.median)
                    best = { errors[errors.size() / 2], worst };
            }
            return best;
        };
        const Fit raw = bestFit (analysis), smoothed = bestFit (output);
        EXPECT_LT (raw.median, 5.0) << c.hz << " Hz";
        EXPECT_LT (raw.worst, 20.0) << c.hz << " Hz";
        // The 18 ms smoothing takes a little off the vibrato's depth, never the note.
        EXPECT_LT (smoothed.median, 10.0) << c.hz << " Hz";
        EXPECT_LT (smoothed.worst, 30.0) << c.hz << " Hz: a lost or octave-slipped frame";
        std::printf ("%g Hz: median error %.2f cents per analysis, %.2f cents smoothed\n", c.hz, raw.median,
                     smoothed.median);
    }
}

TEST (PitchDetector, ProcessingAllocatesNothingAfterPrepare)
{
    PitchDetector d;
    d.prepare (sr);
    const auto signal = concat (testsupport::harmonicTone (150.0, sr, 20000), std::vector<float> (8000, 0.0f));
    testsupport::AllocationScope scope;
    for (int pass = 0; pass < 3; ++pass)
    {
        d.setRange (pass);
        for (size_t pos = 0; pos + 512 <= signal.size(); pos += 512)
            d.process (signal.data() + pos, 512);
    }
    d.process (signal.data(), 4000); // more than a hop and more than the ring's remainder at once
    EXPECT_EQ (scope.count(), 0);
}

TEST (PitchDetector, AbsorbsBadInput)
{
    PitchDetector unprepared;
    const auto tone = testsupport::sine (220.0, sr, 8192);
    EXPECT_EQ (unprepared.process (tone.data(), 512), 0.0f);
    EXPECT_EQ (unprepared.confidence, 0.0f);

    PitchDetector d;
    d.prepare (sr);
    feed (d, tone, 256);
    EXPECT_EQ (d.process (nullptr, 256), d.f0);
    EXPECT_EQ (d.process (tone.data(), -5), d.f0);

    // Non-finite samples count as silence instead of poisoning every later window.
    auto spoiled = testsupport::sine (220.0, sr, 16384);
    spoiled.erase (spoiled.begin(), spoiled.begin() + 8192); // continues the tone above
    spoiled[100] = std::numeric_limits<float>::quiet_NaN();
    spoiled[200] = std::numeric_limits<float>::infinity();
    spoiled[300] = -std::numeric_limits<float>::infinity();
    const auto out = feed (d, spoiled, 256);
    for (size_t i = 0; i < out.hz.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (out.hz[i]) && std::isfinite (out.confidence[i])) << i;
        if (out.hz[i] > 0.0f)
        {
            ASSERT_LT (std::abs (centsBetween (out.hz[i], 220.0)), 20.0) << i;
        }
    }
    EXPECT_NEAR (centsBetween (out.hz.back(), 220.0), 0.0, 1.0);
}

TEST (PitchDetector, ParabolicRefinementAroundTheLag)
{
    PitchDetector d;
    d.prepare (sr);
    struct Case
    {
        int tau;
        float a, b, c, expected;
    };
    const Case cases[] = {
        { 100, 0.4f, 0.1f, 0.4f, 100.0f },       // symmetric minimum
        { 100, 0.5f, 0.1f, 0.3f, 100.1666667f }, // vertex leans towards the lower neighbour
        { 100, 0.3f, 0.3f, 0.3f, 100.0f },       // flat: no curvature to refine on
        { 100, 0.10f, 0.14f, 0.20f, 97.5f },     // still falling: the vertex lies past the fitted points
        // Nearly straight (exact in binary): the vertex lies 64 lags short of tau ...
        { 100, 0.25f, 0.3740234375f, 0.5f, 36.0f },
        { 64, 0.25f, 0.3740234375f, 0.5f, 64.0f },  // ... at lag 0, which is no period
        { 65, 0.25f, 0.3740234375f, 0.5f, 65.0f },  // ... at lag 1, above Nyquist
        { 100, 0.25f, 0.374755859375f, 0.5f, -156.0f }, // a negative lag is left for process() to reject
    };
    for (const auto& c : cases)
    {
        d.cmnd.assign (d.cmnd.size(), 0.5f);
        d.cmnd[(size_t) c.tau - 1] = c.a;
        d.cmnd[(size_t) c.tau] = c.b;
        d.cmnd[(size_t) c.tau + 1] = c.c;
        EXPECT_NEAR (d.interpolateLag (c.tau), c.expected, 1e-4f) << c.tau << ": " << c.a << " " << c.b << " " << c.c;
    }
    EXPECT_EQ (d.interpolateLag (d.maxLag), (float) d.maxLag);
    EXPECT_EQ (d.interpolateLag (0), 0.0f);
}

TEST (PitchDetector, ConfidenceIsOneMinusTheNormalisedDifferenceAtTheChosenLag)
{
    // A 220 Hz sine in white noise. The expected value is worked out here, in double precision,
    // from the newest window: d(tau) over 551 samples for the lags 1..551 (Mid at 44100 Hz),
    // d'(tau) = tau d(tau) / (d(1) + ... + d(tau)), and the lag in 44..551 that the 0.15 threshold
    // picks, or the smallest d' when nothing falls below it.
    enum Branch
    {
        threshold,
        fallback,
        refused // the smallest d' leaves less than 0.55
    };
    struct Case
    {
        float noise;
        Branch branch;
    };
    for (const Case c : { Case { 0.05f, threshold }, Case { 0.2f, threshold }, Case { 0.4f, fallback },
                          Case { 0.8f, refused } })
    {
        auto signal = testsupport::sine (220.0, sr, 4096);
        const auto hiss = testsupport::noise (4096, 99, c.noise);
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] += hiss[i];

        constexpr int window = 1102, integration = 551, minLag = 44, maxLag = 551;
        const float* frame = signal.data() + signal.size() - window;
        std::vector<double> dn ((size_t) maxLag + 1, 1.0);
        double runningSum = 0.0;
        for (int tau = 1; tau <= maxLag; ++tau)
        {
            double d = 0.0;
            for (int j = 0; j < integration; ++j)
                d += ((double) frame[j] - frame[j + tau]) * ((double) frame[j] - frame[j + tau]);
            runningSum += d;
            dn[(size_t) tau] = tau * d / runningSum;
        }
        int lag = -1;
        for (int tau = minLag; tau <= maxLag && lag < 0; ++tau)
            if (dn[(size_t) tau] < 0.15)
                for (lag = tau; lag + 1 <= maxLag && dn[(size_t) lag + 1] < dn[(size_t) lag];)
                    ++lag;
        ASSERT_EQ (lag >= 0, c.branch == threshold) << c.noise;
        if (lag < 0)
            lag = (int) (std::min_element (dn.begin() + minLag, dn.end()) - dn.begin());
        const double expected = c.branch == refused ? 0.0 : 1.0 - dn[(size_t) lag];
        ASSERT_EQ (1.0 - dn[(size_t) lag] < 0.55, c.branch == refused) << c.noise;

        // One call: the ring wraps and a whole hop arrives, so exactly this window is analysed.
        PitchDetector d;
        d.prepare (sr);
        const float hz = d.process (signal.data(), (int) signal.size());
        EXPECT_NEAR (d.confidence, expected, 1.0e-4) << c.noise << ", d' " << dn[(size_t) lag];
        if (c.branch == refused)
            EXPECT_EQ (hz, 0.0f) << c.noise;
        else
            EXPECT_NEAR (sr / hz, lag, 1.0) << c.noise; // refined within a lag of the one chosen
    }
}
