/*
 * Generates test signals and measures pitch, level and spectra of float buffers.
 * estimateFundamental builds a normalised difference function from differenceAt and picks a coarse
 * period. refineMinimum then sharpens it, once on the period and again on a multiple of it.
 * smoothedSpectrum and powerSpectrum window the samples, run them through fftInPlace and keep the
 * bins from 0 Hz to half the sample rate. The generators depend only on their arguments, noise
 * included, since it seeds its own generator.
 */
#include "tests/support/Signals.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>

namespace testsupport
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

// Mean squared difference between the signal and itself shifted by lag, over the n - lag pairs; it
// is near 0 when lag is a whole period.
double differenceAt (const float* x, int n, int lag)
{
    double sum = 0.0;
    for (int i = 0; i + lag < n; ++i)
    {
        const double d = (double) x[i] - (double) x[i + lag];
        sum += d * d;
    }
    return sum / (double) (n - lag);
}

// Parabolic refinement of a minimum of the difference function around integer lag.
double refineMinimum (const float* x, int n, int lag)
{
    // Fits a parabola through the three values and returns its vertex. With a=4, b=1, c=2, denom
    // is 4 and the result is lag + 0.25. A denom at or below 0 is no minimum, so the integer lag
    // stands.
    const double a = differenceAt (x, n, lag - 1), b = differenceAt (x, n, lag), c = differenceAt (x, n, lag + 1);
    const double denom = a - 2.0 * b + c;
    if (denom <= 0.0)
        return (double) lag;
    return (double) lag + 0.5 * (a - c) / denom;
}

// Iterative radix-2 FFT of a power-of-two length; test-only, clarity over speed.
void fftInPlace (std::vector<std::complex<double>>& buf)
{
    // Bit-reversal reordering: for a size of 8, index 1 (001) swaps with 4 (100) and 3 (011) with
    // 6 (110); `i < j` keeps each pair from swapping twice.
    const int fftSize = (int) buf.size();
    for (int i = 1, j = 0; i < fftSize; ++i)
    {
        int bit = fftSize >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (buf[(size_t) i], buf[(size_t) j]);
    }
    // Butterflies over doubling sizes with twiddle e^(-2πi/size): a forward, unscaled transform.
    for (int size = 2; size <= fftSize; size <<= 1)
    {
        const std::complex<double> step = std::polar (1.0, -twoPi / size);
        for (int start = 0; start < fftSize; start += size)
        {
            std::complex<double> w (1.0, 0.0);
            for (int k = 0; k < size / 2; ++k)
            {
                const auto a = buf[(size_t) (start + k)];
                const auto b = buf[(size_t) (start + k + size / 2)] * w;
                buf[(size_t) (start + k)] = a + b;
                buf[(size_t) (start + k + size / 2)] = a - b;
                w *= step;
            }
        }
    }
}
} // namespace

std::vector<float> harmonicTone (double f0, double sampleRate, int numSamples, int harmonics, float amplitude)
{
    std::vector<float> out ((size_t) numSamples, 0.0f);
    for (int k = 1; k <= harmonics; ++k)
    {
        // Partials at or above Nyquist are left out: at f0 10000 Hz and 44100 Hz only k = 1 and 2
        // are summed, since 30000 is past 22050.
        if (f0 * k >= sampleRate * 0.5)
            break;
        const double w = twoPi * f0 * k / sampleRate;
        for (int i = 0; i < numSamples; ++i)
            out[(size_t) i] += (float) (amplitude / k * std::sin (w * i));
    }
    return out;
}

std::vector<float> sine (double frequency, double sampleRate, int numSamples, float amplitude)
{
    std::vector<float> out ((size_t) numSamples);
    const double w = twoPi * frequency / sampleRate;
    for (int i = 0; i < numSamples; ++i)
        out[(size_t) i] = (float) (amplitude * std::sin (w * i));
    return out;
}

std::vector<float> noise (int numSamples, unsigned seed, float amplitude)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> out ((size_t) numSamples);
    for (auto& x : out)
        x = dist (rng);
    return out;
}

double estimateFundamental (const float* x, int n, double sampleRate, double minHz, double maxHz)
{
    // The lag range comes from the pitch range: at 44100 Hz with the defaults, minLag is 22 and
    // maxLag 882, so at least 1768 samples are needed. minLag stays at 2 or more because
    // refinement reads lag - 1.
    const int minLag = std::max (2, (int) std::floor (sampleRate / maxHz));
    const int maxLag = (int) std::ceil (sampleRate / minHz);
    if (n < 2 * maxLag + 4)
        return 0.0;

    // Cumulative-mean normalised difference; first dip under the threshold is the period.
    std::vector<double> d ((size_t) maxLag + 2, 0.0);
    double running = 0.0;
    int coarse = -1;
    double best = 1e30;
    int bestLag = -1;
    // Each difference is divided by the mean of all differences up to its lag, d(lag) * lag /
    // running, so short lags are not favoured and a perfect period falls towards 0.
    for (int lag = 1; lag <= maxLag + 1; ++lag)
    {
        d[(size_t) lag] = differenceAt (x, n, lag);
        running += d[(size_t) lag];
        const double norm = running > 0.0 ? d[(size_t) lag] * lag / running : 1.0;
        d[(size_t) lag] = norm;
    }
    // The first lag under 0.1 starts a dip; the walk goes on to its bottom. `best` only covers
    // lags up to that break.
    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        if (d[(size_t) lag] < best)
        {
            best = d[(size_t) lag];
            bestLag = lag;
        }
        if (d[(size_t) lag] < 0.1)
        {
            while (lag + 1 <= maxLag && d[(size_t) lag + 1] < d[(size_t) lag])
                ++lag;
            coarse = lag;
            break;
        }
    }
    if (coarse < 0)
        coarse = bestLag;
    // With no dip under 0.1, the lowest value seen is used, but a result above 0.5 is taken as no
    // periodic signal.
    if (coarse < minLag || best > 0.5)
        return 0.0;

    double period = refineMinimum (x, n, coarse);

    // Refine on the largest multiple of the period that still leaves half the window to compare.
    const int multiple = std::max (1, (int) ((n / 2) / period));
    // For n 4096 and period 100.3, the multiple is 20: lag 2006 is hill-climbed for at most 8
    // steps, refined and divided by 20, which shrinks the error by the same factor.
    if (multiple > 1)
    {
        int lag = (int) std::lround (period * multiple);
        for (int step = 0; step < 8; ++step)
        {
            const double here = differenceAt (x, n, lag);
            if (differenceAt (x, n, lag - 1) < here)
                --lag;
            else if (differenceAt (x, n, lag + 1) < here)
                ++lag;
            else
                break;
        }
        period = refineMinimum (x, n, lag) / multiple;
    }
    return sampleRate / period;
}

double centsBetween (double frequency, double reference)
{
    // 880 against 440 gives 1200 cents; a frequency below the reference gives a negative value.
    return 1200.0 * std::log2 (frequency / reference);
}

double rms (const float* x, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) x[i] * x[i];
    // No samples give 0 instead of a division by zero.
    return n > 0 ? std::sqrt (sum / n) : 0.0;
}

bool allZero (const float* values, std::size_t count)
{
    return std::all_of (values, values + count, [] (float v) { return v == 0.0f; });
}

std::vector<double> smoothedSpectrum (const float* x, int n, int fftSize, int smoothingBins)
{
    std::vector<std::complex<double>> buf ((size_t) fftSize);
    const int len = std::min (n, fftSize);
    for (int i = 0; i < len; ++i)
    {
        // Hann window over the first min(n, fftSize) samples; the rest of the buffer stays zero as
        // padding.
        const double w = 0.5 - 0.5 * std::cos (twoPi * i / (len - 1));
        buf[(size_t) i] = x[i] * w;
    }
    fftInPlace (buf);
    // For real input the upper half mirrors the lower, so only bins 0 to fftSize/2 are kept.
    const int bins = fftSize / 2 + 1;
    std::vector<double> mag ((size_t) bins), out ((size_t) bins);
    for (int k = 0; k < bins; ++k)
        mag[(size_t) k] = std::abs (buf[(size_t) k]);
    for (int k = 0; k < bins; ++k)
    {
        double s = 0.0;
        int count = 0;
        // The average window is clipped at the edges and `count` counts only bins inside it: with
        // smoothingBins 2, bin 0 averages bins 0 to 2.
        for (int j = std::max (0, k - smoothingBins); j <= std::min (bins - 1, k + smoothingBins); ++j, ++count)
            s += mag[(size_t) j];
        out[(size_t) k] = s / count;
    }
    return out;
}

PowerSpectrum powerSpectrum (const float* x, int n, double sampleRate)
{
    // Next power of two at or above n: 3000 samples give 4096.
    int fftSize = 1;
    while (fftSize < n)
        fftSize <<= 1;
    std::vector<std::complex<double>> buf ((size_t) fftSize);
    for (int i = 0; i < n; ++i)
    {
        const double t = twoPi * (i + 0.5) / n;
        // The window is sampled at bin centres (i + 0.5) / n over the real samples only, not over
        // the padding.
        const double w = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2.0 * t) - 0.01168 * std::cos (3.0 * t);
        buf[(size_t) i] = x[i] * w;
    }
    fftInPlace (buf);
    PowerSpectrum result;
    result.binHz = sampleRate / fftSize;
    // The main lobe of this window reaches 4 bins of the unpadded length on either side: 4 * 48000
    // / 4096 is about 47 Hz.
    result.lobeHz = 4.0 * sampleRate / std::max (1, n);
    result.power.resize ((size_t) fftSize / 2 + 1);
    for (size_t k = 0; k < result.power.size(); ++k)
        result.power[k] = std::norm (buf[k]);
    return result;
}

double PowerSpectrum::between (double lowHz, double highHz) const
{
    // Only bins whose frequency lies inside the range count: ceil and floor drop partly covered
    // bins, and the range is clamped to existing bins.
    const int first = std::max (0, (int) std::ceil (lowHz / binHz));
    const int last = std::min ((int) power.size() - 1, (int) std::floor (highHz / binHz));
    double sum = 0.0;
    for (int k = first; k <= last; ++k)
        sum += power[(size_t) k];
    return sum;
}

// The upper bound lands one bin past the last and is clamped, so every bin is summed.
double PowerSpectrum::total() const { return between (0.0, binHz * (double) power.size()); }
} // namespace testsupport
