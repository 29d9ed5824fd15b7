#include "engines/SignalsmithEngine.h"
#include "engines/StftStretcher.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr double rate = 44100.0;
constexpr int blockLength = 1323; // 30 ms and 7.5 ms at 44.1 kHz
constexpr int intervalLength = 330;

struct Settings
{
    float transpose = 1.0f;
    float formantSemitones = 0.0f;
    bool compensate = false;
};

void configure (StftStretcher& s, const Settings& settings)
{
    s.configure (1, blockLength, intervalLength);
    s.setTransposeFactor (settings.transpose);
    s.setFormantSemitones (settings.formantSemitones, settings.compensate);
}

void processInBlocks (StftStretcher& s, const float* input, float* output, int numSamples, int blockSize)
{
    for (int start = 0; start < numSamples; start += blockSize)
    {
        const int n = std::min (blockSize, numSamples - start);
        const float* in[] = { input + start };
        float* out[] = { output + start };
        s.process (in, n, out, n);
    }
}

std::vector<float> shift (const std::vector<float>& input, const Settings& settings, int blockSize = 512)
{
    StftStretcher s;
    configure (s, settings);
    std::vector<float> output (input.size());
    processInBlocks (s, input.data(), output.data(), (int) input.size(), blockSize);
    return output;
}

double semitonesToRatio (double st) { return std::pow (2.0, st / 12.0); }

// Equal harmonics of f0 through one two-pole resonance of 400 Hz bandwidth: a vowel-like
// spectral envelope with a single formant.
std::vector<float> resonantVowel (double f0, double formantHz, int numSamples)
{
    std::vector<float> source ((size_t) numSamples, 0.0f);
    for (int k = 1; f0 * k < rate * 0.45; ++k)
    {
        const double w = 2.0 * M_PI * f0 * k / rate;
        for (int i = 0; i < numSamples; ++i)
            source[(size_t) i] += (float) (0.02 * std::sin (w * i + k * k));
    }
    const double r = std::exp (-M_PI * 400.0 / rate);
    const double a1 = 2.0 * r * std::cos (2.0 * M_PI * formantHz / rate), a2 = -r * r;
    std::vector<float> out (source.size());
    double y1 = 0.0, y2 = 0.0;
    for (size_t i = 0; i < source.size(); ++i)
    {
        const double y = (1.0 - r) * source[i] + a1 * y1 + a2 * y2;
        out[i] = (float) y;
        y2 = y1;
        y1 = y;
    }
    return out;
}

// Power-weighted mean frequency between 400 Hz and 4 kHz: where the formant sits.
double spectralCentroidHz (const std::vector<float>& x, int from, int count)
{
    constexpr int fftSize = 16384;
    const auto spectrum = testsupport::smoothedSpectrum (x.data() + from, count, fftSize, 1);
    const double binHz = rate / fftSize;
    double weighted = 0.0, total = 0.0;
    for (int k = (int) (400.0 / binHz); k <= (int) (4000.0 / binHz); ++k)
    {
        const double p = spectrum[(size_t) k] * spectrum[(size_t) k];
        weighted += p * k * binHz;
        total += p;
    }
    return weighted / total;
}

// First sample at which the 64-sample RMS from there on reaches half of `level`.
int halfLevelCrossing (const std::vector<float>& x, int from, double level)
{
    for (int i = from; i + 64 <= (int) x.size(); ++i)
        if (testsupport::rms (x.data() + i, 64) >= 0.5 * level)
            return i;
    return -1;
}
} // namespace

TEST (StretcherSignal, TransposesAHarmonicToneToTheTargetPitch)
{
    const auto input = testsupport::harmonicTone (220.0, rate, (int) rate * 2);
    const int from = (int) rate, count = 8192; // well past the first frames
    for (const double semitones : { 4.0, -5.0, 12.0, -12.0, 0.0 })
    {
        SCOPED_TRACE (semitones);
        const auto output = shift (input, { (float) semitonesToRatio (semitones) });
        const double f = testsupport::estimateFundamental (output.data() + from, count, rate);
        EXPECT_NEAR (testsupport::centsBetween (f, 220.0 * semitonesToRatio (semitones)), 0.0, 3.0);
        // Partials stay coherent from frame to frame: no cancellation, no build-up.
        EXPECT_NEAR (testsupport::rms (output.data() + from, count) / testsupport::rms (input.data() + from, count), 1.0, 0.1);
    }
}

TEST (StretcherSignal, OutputTrailsInputByTheReportedLatency)
{
    StftStretcher s;
    configure (s, {});
    const int latency = s.inputLatency() + s.outputLatency();
    EXPECT_EQ (latency, blockLength - 1);

    // Untransposed, the output is the input delayed, sample for sample.
    std::vector<float> input (8000, 0.0f), output (8000);
    input[1000] = 1.0f;
    processInBlocks (s, input.data(), output.data(), 8000, 100);
    for (int i = 0; i < 8000; ++i)
        ASSERT_NEAR (output[(size_t) i], i == 1000 + latency ? 1.0f : 0.0f, 1.0e-5f) << i;

    // Transposed, a tone onset still arrives the latency later (the window blurs it a little).
    auto tone = testsupport::harmonicTone (220.0, rate, 20000);
    std::fill (tone.begin(), tone.begin() + 5000, 0.0f);
    const double level = testsupport::rms (tone.data() + 8000, 4000);
    const int inputCrossing = halfLevelCrossing (tone, 0, level);
    for (const double semitones : { 4.0, -5.0 })
    {
        SCOPED_TRACE (semitones);
        const auto out = shift (tone, { (float) semitonesToRatio (semitones) });
        const int outputCrossing = halfLevelCrossing (out, 0, testsupport::rms (out.data() + 12000, 4000));
        EXPECT_NEAR (outputCrossing - inputCrossing, latency, 32);
    }
}

TEST (StretcherSignal, FormantEnvelopeStaysUnderTranspositionAndMovesByTheFormantShift)
{
    // Each case is compared with the signal it should have become: the source transposed and
    // the resonance wherever the settings put it; `wrongHz` is where a mistake would put it.
    const int length = (int) rate * 2, from = (int) rate / 2, count = 16384;
    const double f0 = 220.0, formant = 1500.0;
    const auto input = resonantVowel (f0, formant, length);
    struct Case
    {
        float transpose, semitones;
        bool compensate;
        double formantHz, wrongHz;
    };
    const double up3 = semitonesToRatio (3.0);
    for (const auto& c : { Case { 1.26f, 0.0f, true, formant, formant * 1.26 },
                           Case { 0.75f, 0.0f, true, formant, formant * 0.75 },
                           Case { 1.26f, 3.0f, true, formant * up3, formant * 1.26 * up3 },
                           Case { 1.0f, -3.0f, true, formant / up3, formant },
                           Case { 1.26f, 0.0f, false, formant * 1.26, formant } })
    {
        SCOPED_TRACE (::testing::Message() << "transpose " << c.transpose << ", formant " << c.semitones
                                           << " st, compensation " << c.compensate);
        const auto output = shift (input, { c.transpose, c.semitones, c.compensate });
        const double got = spectralCentroidHz (output, from, count);
        const double want = spectralCentroidHz (resonantVowel (f0 * c.transpose, c.formantHz, length), from, count);
        const double wrong = spectralCentroidHz (resonantVowel (f0 * c.transpose, c.wrongHz, length), from, count);
        EXPECT_NEAR (got / want, 1.0, 0.03);
        EXPECT_GT (std::abs (got - wrong), 4.0 * std::abs (got - want));
    }
}

TEST (StretcherSignal, WritesNSamplesForNAndTheSameStreamAtAnyBlockSize)
{
    const auto input = testsupport::harmonicTone (180.0, rate, 20000);
    const Settings settings { 1.19f, 2.0f, true };
    const auto reference = shift (input, settings, (int) input.size());
    ASSERT_GT (testsupport::rms (reference.data() + 10000, 10000), 0.05);

    for (const int blockSize : { 1, 64, 333, 512, 4096 })
    {
        SCOPED_TRACE (blockSize);
        StftStretcher s;
        configure (s, settings);
        std::vector<float> output (input.size() + 1, 0.0f);
        output.back() = 42.0f; // guard just past the last block
        processInBlocks (s, input.data(), output.data(), (int) input.size(), blockSize);
        EXPECT_EQ (output.back(), 42.0f);
        output.pop_back();
        EXPECT_EQ (output, reference);
    }

    // In place, as an engine may be driven.
    StftStretcher s;
    configure (s, settings);
    auto inPlace = input;
    processInBlocks (s, inPlace.data(), inPlace.data(), (int) inPlace.size(), 333);
    EXPECT_EQ (inPlace, reference);
}

TEST (StretcherSignal, ResetClearsHistoryAndKeepsTheConfiguration)
{
    StftStretcher s;
    configure (s, { 1.5f, 2.0f, true });
    const auto tone = testsupport::harmonicTone (220.0, rate, 6000);
    std::vector<float> output (6000);
    processInBlocks (s, tone.data(), output.data(), 6000, 512);
    ASSERT_GT (testsupport::rms (output.data() + 3000, 3000), 0.05);

    s.reset();
    EXPECT_EQ (s.inputLatency() + s.outputLatency(), blockLength - 1);
    const std::vector<float> silence (6000, 0.0f);
    processInBlocks (s, silence.data(), output.data(), 6000, 512);
    EXPECT_EQ (output, silence);

    // The transposition survives the reset.
    processInBlocks (s, tone.data(), output.data(), 6000, 512);
    EXPECT_NEAR (testsupport::centsBetween (testsupport::estimateFundamental (output.data() + 3000, 3000, rate), 330.0), 0.0, 5.0);
}

TEST (StretcherSignal, UnusableInputAndSettingsNeverPoisonTheStream)
{
    StftStretcher unconfigured;
    std::vector<float> out (256, 1.0f);
    const std::vector<float> in (256, 0.5f);
    const float* ins[] = { in.data() };
    float* outs[] = { out.data() };
    unconfigured.process (ins, 256, outs, 256);
    EXPECT_EQ (out, std::vector<float> (256, 0.0f));
    EXPECT_EQ (unconfigured.inputLatency() + unconfigured.outputLatency(), 0);

    StftStretcher stereo;
    stereo.configure (2, blockLength, intervalLength);
    EXPECT_EQ (stereo.inputLatency() + stereo.outputLatency(), 0);

    StftStretcher s;
    configure (s, { 1.26f, 0.0f, true });
    for (const float bad : { NAN, INFINITY, 0.0f, -2.0f })
        s.setTransposeFactor (bad);
    s.setFormantSemitones (NAN, true);
    auto tone = testsupport::harmonicTone (220.0, rate, 20000);
    tone[3000] = NAN;
    tone[3001] = INFINITY;
    std::vector<float> output (tone.size());
    processInBlocks (s, tone.data(), output.data(), (int) tone.size(), 512);
    EXPECT_TRUE (std::all_of (output.begin(), output.end(), [] (float v) { return std::isfinite (v); }));
    EXPECT_NEAR (testsupport::centsBetween (testsupport::estimateFundamental (output.data() + 12000, 8000, rate), 220.0 * 1.26), 0.0, 3.0);
}

TEST (StretcherSignal, ProcessingAllocatesNothing)
{
    StftStretcher s;
    configure (s, { 1.26f, 3.0f, true });
    const auto tone = testsupport::harmonicTone (220.0, rate, 8192);
    std::vector<float> output (tone.size());
    testsupport::AllocationScope scope;
    processInBlocks (s, tone.data(), output.data(), 4096, 512);
    s.setTransposeFactor (0.8f);
    s.setFormantSemitones (-2.0f, false);
    processInBlocks (s, tone.data() + 4096, output.data() + 4096, 4096, 333);
    s.reset();
    EXPECT_EQ (scope.count(), 0);
}

namespace
{
// Runs `input` through the engine as a voice slot would: prepared at `sampleRate`, 512-sample blocks.
std::vector<float> throughEngine (const std::vector<float>& input, double sampleRate, double ratio)
{
    SignalsmithEngine engine;
    engine.prepare (sampleRate, 512);
    engine.setPitchRatio ((float) ratio);
    std::vector<float> output (input.size());
    for (size_t start = 0; start < input.size(); start += 512)
    {
        const int n = (int) std::min<size_t> (512, input.size() - start);
        engine.process (input.data() + start, output.data() + start, n);
    }
    return output;
}

struct HarmonicShares
{
    double upperOnTarget; // share of the band of harmonics 2-5 that sits on k r f0
    double offTargetDb;   // everything off k r f0, k = 1..5, relative to all output
};

HarmonicShares measureHarmonics (const float* x, int n, double sampleRate, double f)
{
    const auto spectrum = testsupport::powerSpectrum (x, n, sampleRate);
    const double w = spectrum.lobeHz;
    double upper = 0.0, all = 0.0;
    for (int k = 1; k <= 5; ++k)
    {
        const double line = spectrum.between (k * f - w, k * f + w);
        all += line;
        if (k >= 2)
            upper += line;
    }
    const double total = spectrum.total();
    return { upper / spectrum.between (1.5 * f, 5.5 * f), 10.0 * std::log10 (std::max (total - all, 1.0e-30) / total) };
}
} // namespace

TEST (StretcherSignal, EveryPartialOfALowVoiceMovesToItsTransposedFrequency)
{
    // Harmonics a few analysis bins apart must each be found and moved by their own frequency,
    // or they move with a louder neighbour and the voice turns inharmonic; an octave down, the
    // partials of a bass land under two bins apart and must still each keep their own phase.
    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
        for (const double f0 : { 55.0, 60.0, 80.0, 98.0, 110.0, 120.0, 150.0, 220.0, 440.0 })
            for (const double semitones : { 4.0, -5.0, 7.0, 12.0, -12.0 })
            {
                SCOPED_TRACE (::testing::Message() << sampleRate << " Hz, f0 " << f0 << " Hz, " << semitones << " st");
                const double ratio = semitonesToRatio (semitones);
                const int settle = (int) (0.15 * sampleRate), count = (int) (0.4 * sampleRate);
                const auto input = testsupport::harmonicTone (f0, sampleRate, settle + count);
                const auto output = throughEngine (input, sampleRate, ratio);
                const auto shares = measureHarmonics (output.data() + settle, count, sampleRate, f0 * ratio);
                EXPECT_GE (shares.upperOnTarget, 0.95);
                EXPECT_LT (shares.offTargetDb, -30.0);
            }
}

namespace
{
// Reads x at fractional index t by cubic Lagrange interpolation.
double readAt (const std::vector<float>& x, double t)
{
    const int i = (int) std::floor (t);
    if (i < 1 || i + 2 >= (int) x.size())
        return 0.0;
    const double d = t - i;
    const double a = x[(size_t) i - 1], b = x[(size_t) i], c = x[(size_t) i + 1], e = x[(size_t) i + 2];
    return b + d * (0.5 * (c - a) + d * (a - 2.5 * b + 2.0 * c - 0.5 * e + d * (1.5 * (b - c) + 0.5 * (e - a))));
}
} // namespace

TEST (StretcherSignal, GlidesStayHarmonicAtTheTransposedPitch)
{
    // A five-partial voice whose pitch moves (glides and vibrato). Reading the output on a time
    // axis that runs with the input's phase turns its partials back into steady lines at
    // k r fRef, where the same line measurement as for steady tones applies.
    struct Case
    {
        double from, to, vibratoHz, semitones;
    };
    constexpr double sampleRate = 44100.0, fRef = 100.0;
    for (const auto& c : { Case { 98.0, 196.0, 0.0, 4.0 }, Case { 220.0, 110.0, 0.0, -5.0 }, Case { 60.0, 90.0, 0.0, 7.0 },
                           Case { 220.0, 220.0, 5.5, 4.0 }, Case { 110.0, 110.0, 5.5, -5.0 } })
    {
        SCOPED_TRACE (::testing::Message() << c.from << " to " << c.to << " Hz, vibrato " << c.vibratoHz << " Hz, "
                                           << c.semitones << " st");
        const int length = (int) (1.0 * sampleRate);
        std::vector<double> cycles ((size_t) length + 1, 0.0); // input phase in cycles of f0
        std::vector<float> input ((size_t) length, 0.0f);
        for (int i = 0; i < length; ++i)
        {
            const double t = (double) i / sampleRate;
            const double glide = c.from * std::pow (c.to / c.from, std::clamp ((t - 0.25) / 0.5, 0.0, 1.0));
            const double f = glide * std::pow (2.0, std::sin (2.0 * M_PI * c.vibratoHz * t) / 12.0); // +-1 st
            for (int k = 1; k <= 5; ++k)
                input[(size_t) i] += (float) (0.3 / k * std::sin (2.0 * M_PI * k * cycles[(size_t) i]));
            cycles[(size_t) i + 1] = cycles[(size_t) i] + f / sampleRate;
        }
        const double ratio = semitonesToRatio (c.semitones);
        const auto output = throughEngine (input, sampleRate, ratio);
        const int latency = (int) std::lround (0.03 * sampleRate) - 1;

        // Input index at which the phase reaches each step of fRef, from 0.2 s to 0.85 s.
        std::vector<float> warped;
        const double step = fRef / sampleRate;
        size_t i = (size_t) (0.2 * sampleRate);
        for (double target = cycles[i]; i + 1 < (size_t) (0.85 * sampleRate); target += step)
        {
            while (cycles[i + 1] < target)
                ++i;
            const double at = (double) i + (target - cycles[i]) / (cycles[i + 1] - cycles[i]);
            warped.push_back ((float) readAt (output, at + latency));
        }
        const auto shares = measureHarmonics (warped.data(), (int) warped.size(), sampleRate, fRef * ratio);
        EXPECT_GE (shares.upperOnTarget, 0.95);
        EXPECT_LT (shares.offTargetDb, -35.0);
    }
}

TEST (StretcherSignal, EveryIntervalUpToAWholeBlockKeepsTheStream)
{
    // The rings must hold a block plus whatever interval configure accepts; untransposed, the
    // output is then the input delayed by the latency, even with one frame per block.
    const auto input = testsupport::noise (20000, 7, 0.5f);
    for (const int interval : { blockLength / 2, 3 * blockLength / 4, blockLength })
    {
        SCOPED_TRACE (interval);
        StftStretcher s;
        s.configure (1, blockLength, interval);
        const int latency = s.inputLatency() + s.outputLatency();
        std::vector<float> output (input.size());
        processInBlocks (s, input.data(), output.data(), (int) input.size(), blockLength);
        double error = 0.0, total = 0.0;
        for (size_t i = (size_t) (2 * blockLength + latency); i < input.size(); ++i)
        {
            error += std::pow ((double) output[i] - input[i - (size_t) latency], 2.0);
            total += (double) input[i - (size_t) latency] * input[i - (size_t) latency];
        }
        EXPECT_LT (10.0 * std::log10 (error / total), -60.0);
    }
}

TEST (StretcherSignal, HugeInputGivesFiniteOutputInProportion)
{
    // Any finite input gives finite output; levels far beyond audio scale like any other.
    const auto tone = testsupport::harmonicTone (220.0, rate, 12000, 5, 1.0f);
    const auto reference = shift (tone, { 1.26f, 0.0f, true });
    const double referenceLevel = testsupport::rms (reference.data() + 6000, 6000);
    for (const float scale : { 1.0e17f, 3.0e37f, 3.0e38f })
    {
        SCOPED_TRACE (scale);
        std::vector<float> input (tone.size());
        for (size_t i = 0; i < tone.size(); ++i)
            input[i] = tone[i] * scale / 1.5f; // peaks of the tone reach 1.5
        const auto output = shift (input, { 1.26f, 0.0f, true });
        const bool finite = std::all_of (output.begin(), output.end(), [] (float v) { return std::isfinite (v); });
        EXPECT_TRUE (finite);
        if (finite && scale < 1.0e38f)
        {
            double sum = 0.0;
            for (size_t i = 6000; i < output.size(); ++i)
                sum += std::pow ((double) output[i] * 1.5 / scale, 2.0);
            EXPECT_NEAR (std::sqrt (sum / 6000) / referenceLevel, 1.0, 1.0e-3);
        }
    }
}

namespace
{
// Cascade of two-pole resonances (centre and bandwidth in Hz), each with unit gain at DC.
std::vector<float> throughFormants (std::vector<float> x, double sampleRate,
                                    std::initializer_list<std::pair<double, double>> formants)
{
    for (const auto& [centre, bandwidth] : formants)
    {
        const double r = std::exp (-M_PI * bandwidth / sampleRate);
        const double a1 = 2.0 * r * std::cos (2.0 * M_PI * centre / sampleRate), a2 = -r * r;
        double y1 = 0.0, y2 = 0.0;
        for (auto& v : x)
        {
            const double y = (1.0 - a1 - a2) * v + a1 * y1 + a2 * y2;
            v = (float) y;
            y2 = y1;
            y1 = y;
        }
    }
    return x;
}

double decibels (double powerRatio) { return 10.0 * std::log10 (powerRatio); }
} // namespace

TEST (StretcherSignal, BreathNoiseNeitherLeaksTheSungPitchNorBrightensTheVoice)
{
    // A sung /i/ on C5 with aspiration 35 dB under the vowel, shifted to A5 as one harmony voice.
    // The sung pitch must not come through, and the 4-6 kHz band must stay where the same vowel
    // and breath sung on A5 have it: noise between the partials has to move like noise, neither
    // dragging the partials along unshifted nor being lifted by the envelope correction.
    constexpr double sampleRate = 44100.0, c5 = 523.2511306011972;
    const double ratio = semitonesToRatio (9.0);
    const int length = (int) (0.8 * sampleRate), from = (int) (0.2 * sampleRate), count = length - from;
    const auto formantsOfI = { std::pair { 300.0, 60.0 }, std::pair { 2300.0, 100.0 }, std::pair { 3000.0, 150.0 },
                               std::pair { 3500.0, 200.0 } };
    auto vowelOn = [&] (double f0) {
        std::vector<float> source ((size_t) length, 0.0f);
        for (int k = 1; f0 * k < 0.45 * sampleRate; ++k)
            for (int i = 0; i < length; ++i)
                source[(size_t) i] += (float) (0.05 * std::sin (2.0 * M_PI * f0 * k * i / sampleRate + k * k));
        return throughFormants (source, sampleRate, formantsOfI);
    };
    const auto sung = vowelOn (c5), target = vowelOn (c5 * ratio);
    const auto breath = throughFormants (testsupport::noise (length, 11, 1.0f), sampleRate, formantsOfI);
    const float breathGain = (float) (testsupport::rms (sung.data(), length) / testsupport::rms (breath.data(), length)
                                      * std::pow (10.0, -35.0 / 20.0));
    std::vector<float> input ((size_t) length), reference ((size_t) length);
    for (size_t i = 0; i < input.size(); ++i)
    {
        input[i] = sung[i] + breathGain * breath[i];
        reference[i] = target[i] + breathGain * breath[i];
    }

    const auto output = throughEngine (input, sampleRate, ratio);
    const auto out = testsupport::powerSpectrum (output.data() + from, count, sampleRate);
    const auto ref = testsupport::powerSpectrum (reference.data() + from, count, sampleRate);
    const double w = out.lobeHz;
    EXPECT_LT (decibels (out.between (c5 - w, c5 + w) / out.between (c5 * ratio - w, c5 * ratio + w)), -45.0);
    EXPECT_NEAR (decibels (out.between (4000.0, 6000.0) / ref.between (4000.0, 6000.0)), 0.0, 4.0);
    // A pitch tracker hears the harmony note, not the sung one an octave under it.
    EXPECT_NEAR (testsupport::centsBetween (testsupport::estimateFundamental (output.data() + from, count, sampleRate), c5 * ratio), 0.0, 5.0);
}
