/*
 * Runs a frame-based spectral pitch and formant shifter behind a C interface. vocoder_create sizes
 * every buffer from the sample rate, and vocoder_process feeds samples one at a time into an input
 * ring. Every quarter frame, runFrame windows the last frame into a zero-padded buffer, transforms
 * it, lets vocoder_shift_spectrum build the shifted spectrum, transforms back and overlap-adds
 * into an output ring, which is read and cleared sample by sample. The setters change the ratios,
 * period and frame stagger between process calls; vocoder_set_stagger also resets the audio
 * history.
 */
#include "src/vocoder/VocoderState.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace
{
// Used where a failed allocation or plan would leave no usable state, so callers never receive a
// half-built one.
[[noreturn]] void fatal (const char* what)
{
    std::fprintf (stderr, "vocoder: %s\n", what);
    std::abort();
}

// Zero-filled, FFTW-aligned (the transforms run on some of these with the new-array interface,
// which needs the alignment they were planned with). Running out of memory here is fatal.
template <typename T>
T* allocateZeroed (std::uint64_t count)
{
    // Rejects empty arrays and counts whose byte size would overflow size_t.
    if (count == 0 || count > std::numeric_limits<std::size_t>::max() / sizeof (T))
        fatal ("array size out of range");
    const auto bytes = static_cast<std::size_t> (count) * sizeof (T);
    auto* p = static_cast<T*> (fftwf_malloc (bytes));
    if (p == nullptr)
        fatal ("out of memory");
    std::memset (static_cast<void*> (p), 0, bytes);
    return p;
}

void freeArray (void* p) noexcept
{
    if (p != nullptr)
        fftwf_free (p);
}

template <typename T>
void fillZero (T* p, std::uint64_t count) noexcept
{
    std::memset (static_cast<void*> (p), 0, static_cast<std::size_t> (count) * sizeof (T));
}

void runFrame (VocoderState& s)
{
    // With the counter already advanced, f is the slot of the oldest sample, so j runs from oldest
    // to newest.
    const std::uint64_t n = s.frameSize;
    const std::uint64_t l = s.fftSize;
    const std::uint64_t f = s.sampleCounter % n;
    // Puts the frame's centre at index 0 of the 2n buffer. The first half goes to the end of the
    // buffer and the second half wraps to the start, with the zero padding in the middle. For n =
    // 2048: j 0–1023 go to 3072–4095 and j 1024–2047 go to 0–1023.
    const std::uint64_t centreOffset = l - n / 2;

    // The inverse of the previous frame left data here, and the padding must be zero.
    fillZero (s.frame, l);

    float energy = 0.0f;
    for (std::uint64_t j = 0; j < n; ++j)
    {
        const float t = s.inputRing[(f + j) % n];
        s.frame[(centreOffset + j) % l] = t * s.window[j];
        energy += t * t;
    }
    // The mean square of the unwindowed frame.
    energy = energy / static_cast<float> (n);

    s.transforms->forward (s.frame, s.spectrum);
    vocoder_shift_spectrum (s, energy);
    s.transforms->inverse (s.shiftedSpectrum, s.frame);

    // The squared periodic Hann summed over four frames at a quarter-frame hop is 1.5, and the
    // inverse transform scales by L: this restores unit gain.
    const float scale = 1.0f / (static_cast<float> (l) * 1.5f);
    // The synthesis window is applied again, so the squared Hann is what sums to 1.5. Writing
    // starts at f, the slot read next. For n = 2048 the scale is 1 / 6144.
    for (std::uint64_t k = 0; k < n; ++k)
        s.outputRing[(f + k) % n] += s.frame[(centreOffset + k) % l] * s.window[k] * scale;
}
} // namespace

namespace vocoder_detail
{
std::uint64_t toUint64Saturating (double x) noexcept
{
    // Zero, negatives and NaN map to 0, values of 2^64 or more map to the maximum, and everything
    // else truncates.
    if (! (x > 0.0)) // NaN too
        return 0;
    if (x >= 18446744073709551616.0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t> (x);
}

std::int64_t toInt64Saturating (float x) noexcept
{
    if (std::isnan (x))
        return 0;
    // Both bounds are ±2^63, which float represents exactly, so these comparisons are exact.
    if (x >= 9223372036854775808.0f)
        return std::numeric_limits<std::int64_t>::max();
    if (x < -9223372036854775808.0f)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t> (x);
}
} // namespace vocoder_detail

VocoderState vocoder_construct (double sampleRate)
{
    VocoderState s;
    s.sampleRate = sampleRate;

    // An infinite rate would never satisfy the doubling rule; it gets the smallest frame, like NaN.
    const std::uint64_t target = std::isfinite (sampleRate) ? vocoder_detail::toUint64Saturating (sampleRate * 0.042) : 0;
    // The frame is the smallest power of two of at least 2048 samples that covers 42 ms: 48 kHz
    // gives 2048, 96 kHz gives 4096 and 192 kHz gives 8192.
    std::uint64_t n = 2048;
    while (n < target && n <= std::numeric_limits<std::uint64_t>::max() / 4)
        n *= 2;

    s.frameSize = n;
    // The transform is twice the frame (zero padding), the hop is a quarter frame, and the bin
    // count is fftSize / 2 + 1.
    s.fftSize = 2 * n;
    s.hopSize = n / 4;
    s.binCount = n + 1;

    // RealFft takes its length as int.
    if (s.fftSize > static_cast<std::uint64_t> (std::numeric_limits<int>::max()))
        fatal ("frame size out of range");

    s.transforms = new (std::nothrow) sorivanta::RealFft (static_cast<int> (s.fftSize));
    if (s.transforms == nullptr || ! s.transforms->isValid())
        fatal ("could not plan the transforms");

    s.inputRing = allocateZeroed<float> (n);
    s.outputRing = allocateZeroed<float> (n);
    s.window = allocateZeroed<float> (n);
    s.frame = allocateZeroed<float> (s.fftSize);
    s.spectrum = allocateZeroed<fftwf_complex> (s.binCount);
    s.shiftedSpectrum = allocateZeroed<fftwf_complex> (s.binCount);
    s.cepstrumBuffer = allocateZeroed<fftwf_complex> (s.binCount);
    s.magnitude = allocateZeroed<float> (s.binCount);
    s.phase = allocateZeroed<float> (s.binCount);
    s.prevPhase = allocateZeroed<float> (s.binCount);
    s.phaseAdvance = allocateZeroed<float> (s.binCount);
    s.prevPhaseAdvance = allocateZeroed<float> (s.binCount);
    s.envelope = allocateZeroed<float> (s.binCount);
    s.logMagnitude = allocateZeroed<float> (s.binCount);
    s.peaks = allocateZeroed<std::uint64_t> (s.binCount);

    const float twoPi = 6.28318530717958647692f;
    // A periodic Hann (it divides by n, not n − 1), whose squares at a quarter-frame hop sum to a
    // constant.
    for (std::uint64_t i = 0; i < n; ++i)
        s.window[i] = 0.5f - 0.5f * std::cos ((static_cast<float> (i) * twoPi) / static_cast<float> (n));

    return s;
}

void vocoder_release (VocoderState& s)
{
    delete s.transforms;
    s.transforms = nullptr;
    for (void* p : { static_cast<void*> (s.inputRing), static_cast<void*> (s.outputRing),
                     static_cast<void*> (s.window), static_cast<void*> (s.frame),
                     static_cast<void*> (s.spectrum), static_cast<void*> (s.shiftedSpectrum),
                     static_cast<void*> (s.cepstrumBuffer), static_cast<void*> (s.magnitude),
                     static_cast<void*> (s.phase), static_cast<void*> (s.prevPhase),
                     static_cast<void*> (s.phaseAdvance), static_cast<void*> (s.prevPhaseAdvance),
                     static_cast<void*> (s.envelope), static_cast<void*> (s.logMagnitude),
                     static_cast<void*> (s.peaks) })
        freeArray (p);
    // Leaves a value-initialised state behind after every buffer is freed.
    s = VocoderState {};
}

void vocoder_clear (VocoderState& s)
{
    fillZero (s.inputRing, s.frameSize);
    fillZero (s.outputRing, s.frameSize);
    fillZero (s.prevPhase, s.binCount);
    fillZero (s.prevPhaseAdvance, s.binCount);
    // Starting the counter at the stagger offset moves where this voice's frame boundaries fall.
    s.sampleCounter = s.staggerOffset;
    s.prevHfc = 0.0f;
    s.hasPrevFrame = false;
}

void vocoder_process_block (VocoderState& s, const float* input, std::int64_t inputCount,
                            float* output, std::int64_t outputCount)
{
    // Only the shorter of the two counts is processed.
    const std::int64_t count = inputCount < outputCount ? inputCount : outputCount;
    const std::uint64_t n = s.frameSize;

    for (std::int64_t i = 0; i < count; ++i)
    {
        // A non-finite sample would poison every frame it stays in; it counts as silence.
        const float x = input[i];
        s.inputRing[s.sampleCounter % n] = std::isfinite (x) ? x : 0.0f;
        ++s.sampleCounter;

        if (s.sampleCounter % s.hopSize == 0)
            runFrame (s);

        float& slot = s.outputRing[s.sampleCounter % n];
        output[i] = slot;
        // The slot is cleared after reading so the next overlap-add into it starts from zero.
        slot = 0.0f;
    }
}

extern "C" {

VocoderState* vocoder_create (double sampleRate)
{
    auto* state = new (std::nothrow) VocoderState (vocoder_construct (sampleRate));
    if (state == nullptr)
        fatal ("out of memory");
    return state;
}

void vocoder_destroy (VocoderState* state)
{
    if (state == nullptr)
        return;
    vocoder_release (*state);
    delete state;
}

void vocoder_reset (VocoderState* state)
{
    if (state != nullptr)
        vocoder_clear (*state);
}

uint32_t vocoder_latency (const VocoderState* state)
{
    if (state == nullptr)
        return 0;
    // One frame minus a sample, for example 2047 at 48 kHz.
    return static_cast<uint32_t> (state->frameSize - 1);
}

void vocoder_process (VocoderState* state, const float* input, float* output, int32_t numSamples)
{
    // Non-positive counts or a missing output buffer do nothing; a missing state or input gives
    // silence.
    if (numSamples <= 0 || output == nullptr)
        return;
    if (state == nullptr || input == nullptr)
    {
        std::memset (output, 0, static_cast<std::size_t> (numSamples) * sizeof (float));
        return;
    }
    vocoder_process_block (*state, input, numSamples, output, numSamples);
}

void vocoder_set_formant_semitones (VocoderState* state, float semitones)
{
    if (state != nullptr)
        state->formantRatio = std::pow (2.0f, semitones / 12.0f);
}

void vocoder_set_stagger (VocoderState* state, int32_t voiceIndex, int32_t voiceCount)
{
    if (state == nullptr)
        return;
    const std::uint64_t c = voiceCount >= 2 ? static_cast<std::uint64_t> (voiceCount) : 1;
    const std::uint64_t i = voiceIndex > 0 ? static_cast<std::uint64_t> (voiceIndex) : 0;
    // A voice count below 2 counts as 1 and a negative index as 0. With a hop of 512 and 4 voices,
    // index 3 gets offset 384.
    state->staggerOffset = ((i % c) * state->hopSize) / c;
    vocoder_clear (*state);
}

void vocoder_set_pitch_ratio (VocoderState* state, float ratio)
{
    if (state == nullptr || ! std::isfinite (ratio))
        return;
    // Non-finite ratios are ignored, and the rest is clamped to 0.25–4.
    state->pitchRatio = ratio < 0.25f ? 0.25f : (ratio > 4.0f ? 4.0f : ratio);
}

void vocoder_set_period (VocoderState* state, float periodSamples)
{
    if (state != nullptr)
        state->sourcePeriod = periodSamples;
}

} // extern "C"
