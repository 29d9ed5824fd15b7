#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

namespace sorivanta
{
class RealFft;
}

// Short-time spectral pitch shifter for one channel: n output samples for every n input samples,
// output partials at the input frequencies times the transposition factor, and an optional
// formant shift that moves the spectral envelope independently of the transposition.
//
// Each interval a frame of the last block of input is analysed (zero-phase, Hann, zero padded).
// Spectral peaks carry per-bin frequency estimates from the phase advance since the previous
// frame; every peak moves its whole region of bins (identity phase locking) to the transposed
// frequency, with a rotation that accumulates the shifted phase advance so partials stay coherent
// from frame to frame. The envelope for the formant step is the log spectrum through its peaks,
// smoothed by a cepstral lifter.
//
// configure() takes all memory; process(), reset() and the setters neither allocate nor lock.
class StftStretcher
{
public:
    StftStretcher();
    ~StftStretcher();

    StftStretcher (const StftStretcher&) = delete;
    StftStretcher& operator= (const StftStretcher&) = delete;

    // Only one channel is supported; any other count leaves the stretcher unconfigured (silent).
    // Block and interval lengths are in samples; an interval longer than half the block runs
    // at half the block (intervalSamples() tells).
    void configure (int channels, int blockSamples, int intervalSamples);

    // Clears all signal history; configuration, transposition and formant settings stay.
    void reset();

    // Applies from the next processed samples on. Non-finite or non-positive factors are ignored.
    void setTransposeFactor (float factor);

    // The envelope moves by 2^(semitones / 12); with compensatePitch it stays put under
    // transposition, otherwise it follows it. Non-finite values are ignored.
    void setFormantSemitones (float semitones, bool compensatePitch);

    // Writes outputSamples samples to outputs[0]; min(inputSamples, outputSamples) of them come
    // from the stream, the rest (if the counts differ) are zero. Non-finite input counts as 0.
    void process (const float* const* inputs, int inputSamples, float* const* outputs, int outputSamples);

    // Together the delay between an input sample and its output; 0 while unconfigured.
    int inputLatency() const noexcept;
    int outputLatency() const noexcept;

    int blockSamples() const noexcept { return block; }
    int intervalSamples() const noexcept { return interval; }

private:
    struct FftwFree
    {
        void operator() (void* p) const noexcept;
    };
    using Complex = std::complex<float>;
    using RealBuffer = std::unique_ptr<float, FftwFree>;
    using ComplexBuffer = std::unique_ptr<Complex, FftwFree>;

    void runFrame (std::uint64_t endPosition);
    int findPeaks (float maxPower);
    void computeLogEnvelope (int numPeaks);
    float logEnvelopeAt (double bin) const noexcept;

    int block = 0, interval = 0, fftSize = 0, numBins = 0, centre = 0, peakRadius = 2;
    std::uint64_t ringMask = 0;

    std::unique_ptr<sorivanta::RealFft> fft;
    RealBuffer timeBuffer;
    ComplexBuffer spectrum, work; // analysis spectrum; envelope and then shifted spectrum

    std::vector<float> analysisWindow, synthesisWindow, lifter;
    std::vector<float> inputRing;
    std::vector<double> outputRing; // sums frames of any level without overflow
    std::vector<Complex> previousSpectrum;
    std::vector<float> power, rotation, nextRotation, strongest, logEnvelope;
    std::vector<int> peaks, regionStart;

    std::uint64_t position = 0;
    int intervalFill = 0;

    float transposeFactor = 1.0f;
    float formantFactor = 1.0f;
    bool compensatePitch = false;
};
