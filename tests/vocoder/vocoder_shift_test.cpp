/*
 * Unit-tests the spectral stage on states made by vocoder_create: the envelope cutoff, peak
 * picking and vocoder_shift_spectrum, fed hand-built spectra instead of framed audio.
 * setMagnitudes writes a zero-phase spectrum, analyseSineFrame windows and transforms a sine the
 * way the framing would, and bin reads a complex bin back. Tests write fields such as
 * formantRatio, magnitude and spectrum directly, so they need the buffers and transforms a created
 * state holds.
 */
#include "src/vocoder/VocoderState.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace
{
using StatePtr = std::unique_ptr<VocoderState, decltype (&vocoder_destroy)>;

StatePtr makeState (double sampleRate = 48000.0)
{
    return StatePtr (vocoder_create (sampleRate), &vocoder_destroy);
}

std::complex<float> bin (const fftwf_complex* spectrum, std::uint64_t k)
{
    // fftwf_complex holds the real part, then the imaginary part.
    return { spectrum[k][0], spectrum[k][1] };
}

// Zero-phase spectrum with the given magnitude per bin.
void setMagnitudes (VocoderState& s, const std::function<float (std::uint64_t)>& magnitudeOf)
{
    for (std::uint64_t k = 0; k < s.binCount; ++k)
    {
        // Real part only, so each bin has phase zero and the given value as its magnitude.
        s.spectrum[k][0] = magnitudeOf (k);
        s.spectrum[k][1] = 0.0f;
    }
}

float gaussian (std::uint64_t k, double centre, double width, double amplitude)
{
    // One width from the centre, the value has fallen to amplitude / e.
    const double d = ((double) k - centre) / width;
    return (float) (amplitude * std::exp (-d * d));
}

// Analyses the sine frame that ends `frameIndex` hops into a steady sine, as the framing would.
float analyseSineFrame (VocoderState& s, double binsPerCycle, int frameIndex)
{
    const std::uint64_t n = s.frameSize, l = s.fftSize;
    // Step per sample so the sine makes binsPerCycle cycles over L samples and sits at that bin;
    // 100.4 lies between bins 100 and 101.
    const double w = 2.0 * M_PI * binsPerCycle / (double) l;
    std::fill (s.frame, s.frame + l, 0.0f);
    float energy = 0.0f;
    for (std::uint64_t j = 0; j < n; ++j)
    {
        // Sample j of frame i is input sample j + i * hop, so the phase runs on across frames.
        const float t = (float) (0.5 * std::sin (w * (double) (j + (std::uint64_t) frameIndex * s.hopSize)));
        // Rotating by N / 2 puts the frame's centre sample (j = N / 2) at index 0 of the L-sample
        // buffer; the remaining N samples stay zero.
        s.frame[(l - n / 2 + j) % l] = t * s.window[j];
        energy += t * t;
    }
    s.transforms->forward (s.frame, s.spectrum);
    // Mean square of the unwindowed sine, about 0.125 for amplitude 0.5, passed on as the frame
    // energy.
    return energy / (float) n;
}

// Overload for complex bins; the using below keeps the float version from testsupport usable too.
bool allZero (const fftwf_complex* p, std::uint64_t n)
{
    for (std::uint64_t i = 0; i < n; ++i)
        if (p[i][0] != 0.0f || p[i][1] != 0.0f)
            return false;
    return true;
}

using testsupport::allZero;
} // namespace

TEST (VocoderShift, EnvelopeCutoffFollowsTheSourcePeriod)
{
    const float nan = std::nanf (""), inf = std::numeric_limits<float>::infinity();
    struct Case { double rate; float period; std::int64_t cutoff; };
    // No period: the period of 250 Hz; the cutoff stays within 8 .. L / 4.
    for (const auto& c : { Case { 48000, 0.0f, 172 }, Case { 48000, -5.0f, 172 }, Case { 48000, nan, 172 },
                           Case { 48000, 4.0f, 8 }, Case { 48000, 2000.0f, 1024 }, Case { 48000, inf, 1024 },
                           Case { 48000, 200.0f, 180 }, Case { 96000, 0.0f, 345 }, Case { 96000, 5000.0f, 2048 } })
    {
        // The cap is L / 4: 1024 at 48000 and 2048 at 96000. The expected values equal 0.9 times
        // the period rounded down. The default 48000 / 250 = 192 gives 172, 200 gives 180 and
        // 96000 / 250 = 384 gives 345, while 4 gives 3.6, raised to 8.
        auto s = makeState (c.rate);
        vocoder_set_period (s.get(), c.period);
        EXPECT_EQ (vocoder_envelope_cutoff (*s), c.cutoff) << c.rate << " " << c.period;
    }
}

TEST (VocoderShift, PeakPicking)
{
    auto s = makeState();
    const std::uint64_t k = s->binCount;
    struct Case { std::vector<std::pair<std::uint64_t, float>> bins; std::vector<std::uint64_t> peaks; };
    const Case cases[] = {
        { { { 10, 1.0f }, { 11, 1.0f } }, { 10 } },                 // equal neighbours: the lower one
        { { { 20, 1.0f }, { 22, 1.0f } }, { 20 } },                 // equal two bins apart: the lower one
        { { { 1, 5.0f }, { 0, 9.0f } }, {} },                       // never bins 0 and 1
        { { { k - 2, 5.0f }, { k - 1, 9.0f } }, {} },               // never the last two
        { { { 500, 1e-6f }, { 600, 1.0f }, { 700, 2e-5f } }, { 600, 700 } }, // above 1e-5 of the largest only
        { { { 30, 1.0f }, { 31, 0.5f }, { 32, 0.8f }, { 33, 0.1f } }, { 30 } } // a bump within two bins is no peak
    };
    for (const auto& c : cases)
    {
        // Magnitudes are cleared per case, and the largest value set is passed as the reference
        // for the relative threshold.
        std::fill (s->magnitude, s->magnitude + k, 0.0f);
        float largest = 0.0f;
        for (auto [b, m] : c.bins)
        {
            s->magnitude[b] = m;
            largest = std::max (largest, m);
        }
        // Returns how many peak bins were written to s->peaks.
        const auto count = vocoder_find_peaks (*s, largest);
        EXPECT_EQ (std::vector<std::uint64_t> (s->peaks, s->peaks + count), c.peaks) << c.bins.front().first;
    }
}

TEST (VocoderShift, FramesWithoutPeaksContributeNothing)
{
    auto s = makeState();
    vocoder_set_pitch_ratio (s.get(), 1.5f);
    for (float level : { 0.0f, 1.0f })
    {
        // Flat spectra, all zero or all one, contain no peak.
        setMagnitudes (*s, [level] (std::uint64_t) { return level; });
        vocoder_shift_spectrum (*s, 0.1f);
        EXPECT_TRUE (allZero (s->shiftedSpectrum, s->binCount)) << level;
        EXPECT_TRUE (allZero (s->prevPhaseAdvance, s->binCount)) << level;
        // The frame counts as seen even when it produced nothing.
        EXPECT_TRUE (s->hasPrevFrame);
    }
    // The expected value is the sum of the bin indices 0 .. K - 1 for the last, all-one frame, K(K
    // - 1) / 2. That is 2098176 for K = 2049, exact in float.
    EXPECT_EQ (s->prevHfc, (float) s->binCount * (float) (s->binCount - 1) / 2.0f);
}

// A burst after silence restarts the phase rotation; the first frame and near-silent bursts do not.
TEST (VocoderShift, TransientsRestartThePhaseRotation)
{
    struct Case { bool silenceFirst; float energy; bool transient; };
    // A cleared prevPhaseAdvance marks a restart. One is expected after silence at energy 0.01,
    // but not on a first frame and not at energy 1e-7.
    for (const auto& c : { Case { true, 0.01f, true }, Case { false, 0.01f, false }, Case { true, 1e-7f, false } })
    {
        auto s = makeState();
        vocoder_set_pitch_ratio (s.get(), 1.5f);
        if (c.silenceFirst)
        {
            setMagnitudes (*s, [] (std::uint64_t) { return 0.0f; });
            vocoder_shift_spectrum (*s, 0.0f);
            // A silent frame leaves prevHfc at 0 and produces nothing.
            EXPECT_EQ (s->prevHfc, 0.0f);
            EXPECT_TRUE (allZero (s->shiftedSpectrum, s->binCount));
        }
        setMagnitudes (*s, [] (std::uint64_t k) { return gaussian (k, 300.0, 10.0, 1.0); });
        vocoder_shift_spectrum (*s, c.energy);
        EXPECT_EQ (allZero (s->prevPhaseAdvance, s->binCount), c.transient) << c.silenceFirst << " " << c.energy;
        EXPECT_FALSE (allZero (s->shiftedSpectrum, s->binCount));
    }
}

// A steady sine's region moves by (r - 1) times its measured (not bin-centre) frequency,
// rotated as one block.
TEST (VocoderShift, SineRegionMovesByItsTrueFrequency)
{
    struct Case { float ratio; std::int64_t shift; };
    // The expected shift is round((r - 1) * 100.4): 100, then 200.8 to 201, then -50.2 to -50. A
    // bin-centre estimate of 100 would give 200 for ratio 3.
    for (const auto& c : { Case { 2.0f, 100 }, Case { 3.0f, 201 }, Case { 0.5f, -50 } })
    {
        auto s = makeState();
        vocoder_set_pitch_ratio (s.get(), c.ratio);
        s->formantRatio = c.ratio; // envelope moves along, so the region keeps its level
        // Three frames, so later frames have a previous phase to measure the frequency from.
        for (int frame = 0; frame < 3; ++frame)
        {
            const float energy = analyseSineFrame (*s, 100.4, frame);
            vocoder_shift_spectrum (*s, energy);
        }
        // Complex gain from source bin 100 to its destination; its magnitude must be about 1.
        const auto factor = bin (s->shiftedSpectrum, (std::uint64_t) (100 + c.shift)) / bin (s->spectrum, 100);
        EXPECT_NEAR (std::abs (factor), 1.0f, 0.01f);
        // Every bin of the region, 96 .. 104, must move with that same complex factor, within 1e-3
        // of the peak's magnitude.
        for (std::uint64_t k = 96; k <= 104; ++k)
        {
            const auto expected = bin (s->spectrum, k) * factor;
            const auto got = bin (s->shiftedSpectrum, (std::uint64_t) ((std::int64_t) k + c.shift));
            EXPECT_LT (std::abs (got - expected), 1e-3f * std::abs (bin (s->spectrum, 100))) << c.ratio << " bin " << k;
        }
    }
}

TEST (VocoderShift, DownwardShiftDropsBinsBelowZero)
{
    auto s = makeState();
    const std::uint64_t k = s->binCount;
    vocoder_set_pitch_ratio (s.get(), 0.5f);
    // One peak at bin 40 whose region covers everything: shift -20.
    setMagnitudes (*s, [] (std::uint64_t b) { return 1.0f / (1.0f + std::abs ((float) b - 40.0f)); });
    vocoder_shift_spectrum (*s, 0.1f);

    const auto factor = bin (s->shiftedSpectrum, 20) / bin (s->spectrum, 40);
    // Source bins 21 .. K - 2 must reach bins 1 .. K - 22 with the peak's factor; source bins 0 ..
    // 19 would land below zero.
    for (std::uint64_t j = 1; j + 21 < k; ++j)
        ASSERT_LT (std::abs (bin (s->shiftedSpectrum, j) - bin (s->spectrum, j + 20) * factor), 1e-5f) << j;
    // The top 20 bins would need source bins K and above, so they must stay empty.
    for (std::uint64_t j = k - 20; j < k; ++j)
        EXPECT_EQ (std::abs (bin (s->shiftedSpectrum, j)), 0.0f) << j;
}

// The envelope gain keeps formants in place (F = 1), moves them with the pitch (F = r),
// and never exceeds its bounds.
TEST (VocoderShift, FormantGain)
{
    // A floor of 1e-4, a quiet peak of 1e-3 at bin 100 and a loud one of 10 at bin 1500.
    auto quietAndLoud = [] (std::uint64_t b) { return 1e-4f + gaussian (b, 100.0, 3.0, 1e-3) + gaussian (b, 1500.0, 20.0, 10.0); };
    auto onePeak = [] (std::uint64_t b) { return 1e-4f + gaussian (b, 300.0, 30.0, 1.0); };
    struct Case { std::function<float (std::uint64_t)> magnitudes; float ratio, formant; std::uint64_t peak; std::int64_t shift; float low, high; };
    // Formant ratios 100 / 1500 and 15 make each peak read the envelope at the other, and the
    // gains must land on exp(2.3) and exp(-6.9) within 0.01%. Equal pitch and formant ratios keep
    // the gain at 1. Pitch 1.5 with formant 1 reads the floor near bin 450 and falls below 0.01,
    // and ratio 1 gives exactly 1.
    const Case cases[] = {
        { quietAndLoud, 1.0f, 100.0f / 1500.0f, 100, 0, std::exp (2.3f) * 0.9999f, std::exp (2.3f) * 1.0001f },
        { quietAndLoud, 1.0f, 15.0f, 1500, 0, std::exp (-6.9f) * 0.9999f, std::exp (-6.9f) * 1.0001f },
        { onePeak, 1.5f, 1.5f, 300, 150, 0.999f, 1.001f },
        { onePeak, 1.5f, 1.0f, 300, 150, 0.0f, 0.01f },
        { onePeak, 1.0f, 1.0f, 300, 0, 1.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        auto s = makeState();
        vocoder_set_pitch_ratio (s.get(), c.ratio);
        s->formantRatio = c.formant;
        setMagnitudes (*s, c.magnitudes);
        vocoder_shift_spectrum (*s, 0.1f);
        // Gain is the destination bin's magnitude over the source peak's magnitude.
        const float gain = std::abs (bin (s->shiftedSpectrum, (std::uint64_t) ((std::int64_t) c.peak + c.shift)))
                           / std::abs (bin (s->spectrum, c.peak));
        EXPECT_GE (gain, c.low) << c.ratio << " " << c.formant;
        EXPECT_LE (gain, c.high) << c.ratio << " " << c.formant;
    }
}

// Extreme settings never make an index leave the arrays or the output non-finite.
TEST (VocoderShift, ExtremeFormantRatiosStayFinite)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Writing formantRatio directly lets zero, negative, infinite, NaN and extreme ratios reach
    // the shift without the semitone setter.
    for (float formant : { 0.0f, -1.0f, inf, std::nanf (""), 1e-30f, 1e30f })
    {
        auto s = makeState();
        vocoder_set_pitch_ratio (s.get(), 4.0f);
        s->formantRatio = formant;
        setMagnitudes (*s, [] (std::uint64_t b) { return 1e-4f + gaussian (b, 300.0, 30.0, 1.0); });
        vocoder_shift_spectrum (*s, 0.1f);
        // ASSERT stops each case at its first non-finite bin.
        for (std::uint64_t j = 0; j < s->binCount; ++j)
            ASSERT_TRUE (std::isfinite (s->shiftedSpectrum[j][0]) && std::isfinite (s->shiftedSpectrum[j][1])) << formant;
    }
}
