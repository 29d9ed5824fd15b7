#pragma once

// Internal to the vocoder module (and its tests): the state record behind the opaque handle of
// Vocoder.h and the steps that work on it. Nothing outside src/vocoder and tests/vocoder uses it.

#include "src/vocoder/RealFft.h"
#include "src/vocoder/Vocoder.h"

#include <cstdint>

struct VocoderState
{
    // One real transform pair of length fftSize. FFTW keeps whatever work space it needs inside
    // its plans, so the state carries no separate scratch areas.
    sorivanta::RealFft* transforms = nullptr;

    float* inputRing = nullptr;          // frameSize; the sample taken at sampleCounter sits at sampleCounter % frameSize
    float* outputRing = nullptr;         // frameSize; overlap-add accumulator, one slot read and cleared per sample
    float* window = nullptr;             // frameSize; periodic Hann
    float* frame = nullptr;              // fftSize; zero-phase frame, real side of every transform
    fftwf_complex* spectrum = nullptr;         // binCount
    fftwf_complex* shiftedSpectrum = nullptr;  // binCount
    fftwf_complex* cepstrumBuffer = nullptr;   // binCount
    float* magnitude = nullptr;          // binCount
    float* phase = nullptr;              // binCount
    float* prevPhase = nullptr;          // binCount
    float* phaseAdvance = nullptr;       // binCount
    float* prevPhaseAdvance = nullptr;   // binCount
    float* envelope = nullptr;           // binCount; natural log of the smoothed magnitude
    float* logMagnitude = nullptr;       // binCount
    std::uint64_t* peaks = nullptr;      // binCount; ascending peak bins, a prefix is used

    double sampleRate = 0.0;
    std::uint64_t frameSize = 0;         // N, a power of two >= 2048
    std::uint64_t fftSize = 0;           // 2N
    std::uint64_t hopSize = 0;           // N / 4
    std::uint64_t binCount = 0;          // N + 1
    std::uint64_t sampleCounter = 0;     // samples taken plus staggerOffset
    std::uint64_t staggerOffset = 0;     // 0 .. hopSize - 1
    float pitchRatio = 1.0f;             // 0.25 .. 4
    float formantRatio = 1.0f;
    float sourcePeriod = 0.0f;           // <= 0: unknown
    float prevHfc = 0.0f;
    bool hasPrevFrame = false;
};

// Builds a complete state for the sample rate. Aborts the process when memory or transform
// planning fails. The record owns its arrays; release them with vocoder_release.
VocoderState vocoder_construct (double sampleRate);
void vocoder_release (VocoderState& state);

// Clears the signal history (rings, phase histories, transient memory); settings stay.
void vocoder_clear (VocoderState& state);

// Processes min(inputCount, outputCount) samples.
void vocoder_process_block (VocoderState& state, const float* input, std::int64_t inputCount,
                            float* output, std::int64_t outputCount);

// One frame's spectral step: spectrum -> shiftedSpectrum (see Vocoder.cpp / VocoderShift.cpp).
void vocoder_shift_spectrum (VocoderState& state, float frameEnergy);

// Quefrency above which the envelope lifter removes the cepstrum.
std::int64_t vocoder_envelope_cutoff (const VocoderState& state);

// Collects the peaks of state.magnitude into state.peaks; returns their number.
std::uint64_t vocoder_find_peaks (VocoderState& state, float largestMagnitude);

namespace vocoder_detail
{
// Float-to-integer conversions that saturate and map NaN to 0 (a plain cast would be undefined).
std::uint64_t toUint64Saturating (double x) noexcept;
std::int64_t toInt64Saturating (float x) noexcept;
} // namespace vocoder_detail
