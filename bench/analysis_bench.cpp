// CPU cost of the pitch detector (each voice range) and the chord analyser at 44.1 kHz in
// 512-sample blocks, as a share of one core per second of audio.
#include "analysis/ChordAnalyser.h"
#include "analysis/PitchDetector.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;
constexpr double twoPi = 6.283185307179586476925286766559;

// Each harmonic k of the tone has amplitude 1/k, and the pitch swings vibratoCents either side of
// f0 at 5.5 Hz; a vibratoCents of 0 gives a steady tone.
std::vector<float> voiceLikeSignal (double f0, int numSamples, double vibratoCents = 50.0)
{
    std::vector<float> out ((size_t) numSamples);
    double phase = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        // With the default 50 cents and f0 = 220 Hz, f moves between about 213.7 and 226.4 Hz.
        const double f = f0 * std::pow (2.0, vibratoCents / 1200.0 * std::sin (twoPi * 5.5 * i / sampleRate));
        double s = 0.0;
        for (int k = 1; k <= 8; ++k)
            s += std::sin (k * phase) / k;
        // The harmonic amplitudes sum to about 2.72, so with the 0.2 scale a sample stays within
        // about ±0.54.
        out[(size_t) i] = (float) (0.2 * s);
        // The phase is advanced after the sample is taken, so the first sample is 0, and it is
        // wrapped into [0, 2π) so the sine arguments stay small over more than a million samples.
        phase = std::fmod (phase + twoPi * f / sampleRate, twoPi);
    }
    return out;
}

// Wall-clock seconds of a single call of fn, taken with the monotonic steady clock.
template <typename Fn>
double secondsFor (Fn&& fn)
{
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

// The difference function as a plain per-lag sum: the float reduction cannot be vectorised
// without reordering, so this is the baseline the detector's loop order is measured against.
float perLagDifference (const float* frame, float* d, int maxLag, int integration)
{
    // Lag 0 is never written; reading frame[j + tau] needs at least integration + maxLag samples
    // in frame.
    for (int tau = 1; tau <= maxLag; ++tau)
    {
        float sum = 0.0f;
        for (int j = 0; j < integration; ++j)
        {
            const float e = frame[j] - frame[j + tau];
            sum += e * e;
        }
        d[tau] = sum;
    }
    // The caller adds the returned last sum into a sink, so the loops' results stay in use.
    return d[maxLag];
}
} // namespace

int main()
{
    const int audioSeconds = 30;
    // 44100 × 30 = 1,323,000 samples.
    const int numSamples = (int) sampleRate * audioSeconds;

    std::printf ("Analysis benchmark: %.0f Hz, %d-sample blocks, %d s of audio per run\n\n", sampleRate, blockSize,
                 audioSeconds);

    const char* rangeNames[] = { "Low", "Mid", "High" };
    const double voiceHz[] = { 110.0, 220.0, 440.0 };
    // The range index runs 0..2, matching Low, Mid and High, and each test voice (110, 220, 440
    // Hz) lies inside that range's limits.
    for (int range = 0; range < 3; ++range)
    {
        const auto signal = voiceLikeSignal (voiceHz[range], numSamples);
        PitchDetector detector;
        // The range is set before prepare, so the first process call already sees it.
        detector.setRange (range);
        detector.prepare (sampleRate);
        float checksum = 0.0f;
        int analyses = 0;
        const double seconds = secondsFor ([&]
        {
            // Only whole blocks are fed: 2583 blocks of 512 samples, leaving the last 504 samples
            // unused.
            for (int pos = 0; pos + blockSize <= numSamples; pos += blockSize)
            {
                checksum += detector.process (signal.data() + pos, blockSize);
                // A block counts as one analysis when the detector's samples-since-analysis
                // counter is zero right after the call.
                analyses += detector.samplesSinceAnalysis == 0 ? 1 : 0;
            }
        });
        // maxLag × integrationSize is the number of multiply-adds that the per-lag difference sum
        // performs for one window.
        const long macs = (long) detector.maxLag * detector.integrationSize;
        std::printf ("Pitch detector, %-4s range: CPU per second of audio: %.3f %% of one core "
                     "(lags %d..%d, %ld multiply-adds per analysis, %.1f analyses per second, %.1f us each; "
                     "checksum %.1f)\n",
                     rangeNames[range], 100.0 * seconds / audioSeconds, detector.minLag, detector.maxLag, macs,
                     analyses / (double) audioSeconds, 1e6 * seconds / analyses, (double) checksum);
    }

    {
        PitchDetector detector;
        detector.setRange (PitchDetector::Low);
        detector.prepare (sampleRate);
        const auto frame = voiceLikeSignal (110.0, detector.ringSize);
        // d is indexed by lag up to maxLag inclusive, hence maxLag + 1 entries.
        std::vector<float> d ((size_t) detector.maxLag + 1);
        const int runs = 2000;
        float sink = 0.0f;
        const double perLag = secondsFor ([&]
        {
            for (int r = 0; r < runs; ++r)
                sink += perLagDifference (frame.data(), d.data(), detector.maxLag, detector.integrationSize);
        });
        // The tone goes straight into the detector's ring, so that every analyseFrame call in the
        // timed loop analyses the same window.
        std::copy (frame.begin(), frame.end(), detector.ring.begin());
        const double detectorLoop = secondsFor ([&]
        {
            for (int r = 0; r < runs; ++r)
                sink += detector.analyseFrame();
        });
        std::printf ("\nMultiply-adds per analysis on Low: %d lags x %d samples = %ld\n", detector.maxLag,
                     detector.integrationSize, (long) detector.maxLag * detector.integrationSize);
        // The multiply-add rate divides by the time of the whole YIN analysis, not by the time of
        // the difference sum alone.
        std::printf ("One Low analysis: %.1f us (whole YIN analysis) vs %.1f us (plain per-lag difference sum "
                     "alone); %.2f G multiply-adds per second (sink %.1f)\n",
                     1e6 * detectorLoop / runs, 1e6 * perLag / runs,
                     (double) detector.maxLag * detector.integrationSize * runs / detectorLoop / 1e9, (double) sink);
    }

    {
        std::vector<float> signal ((size_t) numSamples, 0.0f);
        // C5, E5 and G5 without vibrato, summed into a steady C major triad.
        for (double hz : { 523.25, 659.26, 783.99 })
        {
            const auto tone = voiceLikeSignal (hz, numSamples, 0.0);
            for (size_t i = 0; i < signal.size(); ++i)
                signal[i] += tone[i];
        }
        auto analyser = std::make_unique<ChordAnalyser>();
        analyser->prepare (sampleRate);
        int analyses = 0;
        const double seconds = secondsFor ([&]
        {
            for (int pos = 0; pos + blockSize <= numSamples; pos += blockSize)
                if (analyser->pushSamples (signal.data() + pos, blockSize, true))
                {
                    analyser->getChordNotes (0.25f);
                    ++analyses;
                }
        });
        std::printf ("\nChord analyser: CPU per second of audio: %.3f %% of one core "
                     "(%.1f analyses per second, %.1f us each; last chord %s)\n",
                     100.0 * seconds / audioSeconds, analyses / (double) audioSeconds, 1e6 * seconds / analyses,
                     chordNameForMask (analyser->getChordNotes (0.25f)).toRawUTF8());
    }
    return 0;
}
