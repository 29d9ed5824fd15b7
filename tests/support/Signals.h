#pragma once

#include <cstddef>
#include <vector>

// Test signals and measurements shared by the test executables.
namespace testsupport
{
// Sum of `harmonics` partials at f0, 2 f0, ... with amplitudes amplitude / k.
std::vector<float> harmonicTone (double f0, double sampleRate, int numSamples, int harmonics = 5,
                                 float amplitude = 0.3f);

std::vector<float> sine (double frequency, double sampleRate, int numSamples, float amplitude = 0.5f);

// Uniform white noise in [-amplitude, amplitude], the same for the same seed.
std::vector<float> noise (int numSamples, unsigned seed, float amplitude = 0.5f);

// Fundamental of a steady periodic signal, found with a difference function and refined on a
// multiple of the period, so it is accurate to well under a cent on a few thousand samples.
// Returns 0 when no period between minHz and maxHz is found.
double estimateFundamental (const float* samples, int numSamples, double sampleRate,
                            double minHz = 50.0, double maxHz = 2000.0);

double centsBetween (double frequency, double reference);

double rms (const float* samples, int numSamples);

// Every value exactly 0.
bool allZero (const float* values, std::size_t count);

// Magnitude spectrum (Hann window, zero padded to fftSize, a power of two) smoothed over
// `smoothingBins` bins on either side: a crude spectral envelope for comparisons.
std::vector<double> smoothedSpectrum (const float* samples, int numSamples, int fftSize,
                                      int smoothingBins);

// Power spectrum under a 4-term Blackman-Harris window (side lobes below -92 dB), zero padded
// to a power of two. A steady partial keeps all but a negligible part of its energy within
// lobeHz of its frequency.
struct PowerSpectrum
{
    std::vector<double> power; // bin k lies at k * binHz
    double binHz = 0.0;
    double lobeHz = 0.0;

    // Energy of the bins from lowHz to highHz, both included.
    double between (double lowHz, double highHz) const;
    double total() const;
};

PowerSpectrum powerSpectrum (const float* samples, int numSamples, double sampleRate);
} // namespace testsupport
