/*
 * Runs one frame's spectral step of the phase vocoder. It takes magnitude, phase and a
 * bin-weighted energy sum from spectrum, then builds a cepstrally smoothed log envelope and finds
 * magnitude peaks. Each peak carries the bins of its region to a new position, rotated by an
 * accumulated phase advance and scaled by an envelope ratio. Phases and advances are swapped into
 * the prev arrays at the end, so frames must arrive in order. The envelope and peak steps read
 * magnitude, which vocoder_shift_spectrum fills first.
 */
#include "src/vocoder/VocoderState.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace
{
constexpr float pi = 3.14159265358979323846f;
constexpr float twoPi = 6.28318530717958647692f;

float wrapPhase (float d) noexcept
{
    // Result lies in [-pi, pi). For example, d = 4 gives floor((4 + pi) / 2pi) = 1, so the result
    // is 4 - 2pi ≈ -2.283.
    return d - twoPi * std::floor ((d + pi) / twoPi);
}

// NaN lands on the lower bound so that it can never turn into an index.
float clampOrLow (float x, float lo, float hi) noexcept
{
    if (! (x > lo))
        return lo;
    return x < hi ? x : hi;
}

// Envelope value at a fractional bin x in 0 .. K - 1.
float envelopeAt (const VocoderState& s, float x) noexcept
{
    const std::int64_t floorX = vocoder_detail::toInt64Saturating (std::floor (x));
    // Index is held to 0 .. K - 2 so that i + 1 stays inside envelope. For example, x = 10.25
    // gives i = 10 and frac = 0.25.
    std::int64_t i = floorX < 0 ? 0 : floorX;
    const auto last = static_cast<std::int64_t> (s.binCount) - 2;
    if (i > last)
        i = last;
    const float frac = x - static_cast<float> (i);
    return (1.0f - frac) * s.envelope[i] + frac * s.envelope[i + 1];
}

// One cepstral smoothing pass: logMagnitude -> real parts of cepstrumBuffer, liftered at cutoff.
void smoothingPass (VocoderState& s, std::int64_t cutoff)
{
    const std::uint64_t k = s.binCount;
    const std::uint64_t l = s.fftSize;

    for (std::uint64_t b = 0; b < k; ++b)
    {
        s.cepstrumBuffer[b][0] = s.logMagnitude[b];
        s.cepstrumBuffer[b][1] = 0.0f;
    }
    s.transforms->inverse (s.cepstrumBuffer, s.frame);

    const float invL = 1.0f / static_cast<float> (l);
    for (std::uint64_t n = 0; n < l; ++n)
    {
        // Quefrency is symmetric: sample n and sample l - n stand for the same distance q.
        const auto q = static_cast<std::int64_t> (n <= l / 2 ? n : l - n);
        float weight;
        // Raised-sine taper over eight quefrencies: weight is 1 at q = cutoff - 4, 0.5 at cutoff
        // and 0 at cutoff + 4, so it joins both flat parts without a step.
        if (q < cutoff - 4)
            weight = 1.0f;
        else if (q < cutoff + 4)
            weight = 0.5f + 0.5f * std::sin ((static_cast<float> (q - cutoff) * (-pi)) * 0.125f);
        else
            weight = 0.0f;
        s.frame[n] = weight * invL * s.frame[n];
    }
    s.transforms->forward (s.frame, s.cepstrumBuffer);
}

void computeEnvelope (VocoderState& s)
{
    const std::uint64_t k = s.binCount;
    const std::int64_t cutoff = vocoder_envelope_cutoff (s);

    for (std::uint64_t b = 0; b < k; ++b)
        s.logMagnitude[b] = std::log (s.magnitude[b] > 1e-9f ? s.magnitude[b] : 1e-9f);
    smoothingPass (s, cutoff);

    // Raising the log spectrum to its smoothed curve pulls the envelope up to the peaks
    // instead of through their mean.
    for (int pass = 0; pass < 2; ++pass)
    {
        for (std::uint64_t b = 0; b < k; ++b)
        {
            const float e = s.cepstrumBuffer[b][0];
            s.envelope[b] = e;
            if (e > s.logMagnitude[b])
                s.logMagnitude[b] = e;
        }
        smoothingPass (s, cutoff);
    }

    for (std::uint64_t b = 0; b < k; ++b)
        s.envelope[b] = s.cepstrumBuffer[b][0];
}
} // namespace

std::int64_t vocoder_envelope_cutoff (const VocoderState& s)
{
    // With no period known, a 250 Hz pitch is assumed. At 44100 Hz that is 176.4 samples, giving
    // about 158 before the 8 .. fftSize / 4 clamp.
    const float period = s.sourcePeriod > 0.0f ? s.sourcePeriod : static_cast<float> (s.sampleRate) / 250.0f;
    std::int64_t c = vocoder_detail::toInt64Saturating (0.9f * period);
    const auto upper = static_cast<std::int64_t> (s.fftSize / 4);
    if (c < 8)
        c = 8;
    if (c > upper)
        c = upper;
    return c;
}

std::uint64_t vocoder_find_peaks (VocoderState& s, float largestMagnitude)
{
    const std::uint64_t k = s.binCount;
    // Each candidate needs two neighbours on each side, which takes at least five bins.
    if (k < 5)
        return 0;

    // Bins more than 100 dB below the largest magnitude never count as peaks.
    const float floorLevel = 1e-5f * largestMagnitude;
    const float* m = s.magnitude;
    std::uint64_t count = 0;
    // Strict towards lower bins, not towards higher ones: of two equal maxima the lower wins.
    for (std::uint64_t b = 2; b <= k - 3; ++b)
        if (m[b] > floorLevel && m[b] > m[b - 1] && m[b] >= m[b + 1] && m[b] > m[b - 2] && m[b] >= m[b + 2])
            s.peaks[count++] = b;
    return count;
}

void vocoder_shift_spectrum (VocoderState& s, float frameEnergy)
{
    const std::uint64_t k = s.binCount;
    const float hop = static_cast<float> (s.hopSize);
    const float binWidth = twoPi / static_cast<float> (s.fftSize);
    const float r = s.pitchRatio;
    const float formant = s.formantRatio;

    float largest = 0.0f;
    float hfc = 0.0f;
    for (std::uint64_t b = 0; b < k; ++b)
    {
        const float re = s.spectrum[b][0];
        const float im = s.spectrum[b][1];
        const float mag = std::hypot (re, im);
        s.magnitude[b] = mag;
        s.phase[b] = std::atan2 (im, re);
        if (mag > largest)
            largest = mag;
        hfc += static_cast<float> (b) * (mag * mag);
    }

    // A frame is a transient when the weighted energy jumps above four times the previous one; its
    // phase advances then restart at zero.
    const bool transient = s.hasPrevFrame && frameEnergy > 1e-6f && hfc > 4.0f * s.prevHfc;
    s.prevHfc = hfc;

    // Regions add into shiftedSpectrum, so it must start from zero.
    std::memset (static_cast<void*> (s.shiftedSpectrum), 0, sizeof (fftwf_complex) * static_cast<std::size_t> (k));

    std::uint64_t peakCount = 0;
    if (largest > 0.0f)
    {
        computeEnvelope (s);
        peakCount = vocoder_find_peaks (s, largest);
    }

    if (peakCount == 0)
    {
        std::memset (s.phaseAdvance, 0, sizeof (float) * static_cast<std::size_t> (k));
    }
    else
    {
        const float kMax = static_cast<float> (k - 1);
        const auto binLimit = static_cast<std::int64_t> (k);
        std::uint64_t regionStart = 0;

        for (std::uint64_t p = 0; p < peakCount; ++p)
        {
            const std::uint64_t peak = s.peaks[p];

            // Each peak owns bins from the end of the previous region to the lowest bin before the
            // next peak. With no lower bin in between, its region ends at peak + 1. The last
            // region runs to k - 1.
            std::uint64_t regionEnd = k - 1;
            if (p + 1 < peakCount)
            {
                const std::uint64_t next = s.peaks[p + 1];
                std::uint64_t lowest = peak;
                for (std::uint64_t b = peak + 1; b < next; ++b)
                    if (s.magnitude[b] < s.magnitude[lowest])
                        lowest = b;
                regionEnd = lowest == peak ? peak + 1 : lowest;
            }

            const float w0 = static_cast<float> (peak) * binWidth;
            float w = w0;
            if (s.hasPrevFrame)
            {
                // Instantaneous frequency: the deviation of the measured phase change from the
                // bin's expected advance, wrapped and spread over one hop.
                const float d = wrapPhase (s.phase[peak] - s.prevPhase[peak] - w0 * hop);
                w = w0 + d / hop;
            }
            if (! (w > 0.0f))
                w = 0.0f;

            // The advance builds on the previous frame's value at this peak's bin, so phase stays
            // continuous from frame to frame.
            float advance = transient ? 0.0f : w * (r - 1.0f) * hop + s.prevPhaseAdvance[peak];
            advance = wrapPhase (advance);

            const float trueBin = w / binWidth;
            // Example: r = 1.5 and trueBin = 40 give a shift of round(0.5 * 40) = 20 bins.
            const std::int64_t shift = vocoder_detail::toInt64Saturating (std::round ((r - 1.0f) * trueBin));

            // With formant 1 the target is the shifted position, so the moved peak takes the
            // envelope found there. The log-ratio clamp limits the gain to about 0.001 .. 10.
            const float target = clampOrLow (r * trueBin / formant, 0.0f, kMax);
            const float source = trueBin < kMax ? trueBin : kMax;
            const float gain = std::exp (clampOrLow (envelopeAt (s, target) - envelopeAt (s, source), -6.9f, 2.3f));

            const float cr = std::cos (advance) * gain;
            const float ci = std::sin (advance) * gain;

            // Shifts of a whole spectrum or more are skipped before b + shift is formed, yet
            // phaseAdvance is still recorded.
            const bool inReach = shift > -binLimit && shift < binLimit;
            for (std::uint64_t b = regionStart; b <= regionEnd; ++b)
            {
                s.phaseAdvance[b] = advance;
                if (! inReach)
                    continue;
                const std::int64_t j = static_cast<std::int64_t> (b) + shift;
                if (j >= 0 && j < binLimit)
                {
                    const float re = s.spectrum[b][0];
                    const float im = s.spectrum[b][1];
                    // Complex multiplication by gain * e^(i advance).
                    s.shiftedSpectrum[j][0] += re * cr - im * ci;
                    s.shiftedSpectrum[j][1] += im * cr + re * ci;
                }
            }
            regionStart = regionEnd + 1;
        }
    }

    // The current arrays become the previous ones; the old previous arrays are overwritten next
    // frame.
    std::swap (s.phaseAdvance, s.prevPhaseAdvance);
    std::swap (s.phase, s.prevPhase);
    s.hasPrevFrame = true;
    // DC and Nyquist bins of a real signal's spectrum have no imaginary part.
    s.shiftedSpectrum[0][1] = 0.0f;
    s.shiftedSpectrum[k - 1][1] = 0.0f;
}
