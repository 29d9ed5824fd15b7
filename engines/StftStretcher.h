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
// Peaks are the local maxima clear of a louder one's side lobes, plus the last frame's partials:
// the harmonics of a low voice lie under two analysis bins apart, and near a glottal pulse their
// lobes merge with no maximum between them. The lobes of all peaks are fitted to the spectrum
// jointly (least squares over the window's own transform), which pulls overlapping partials
// apart; their frequencies are refined from the fitted amplitudes of this frame and the last, and
// every partial is drawn again as a clean lobe at its transposed frequency. What the fit leaves
// over moves with the region of its peak (identity phase locking). Each partial's phase carries a
// rotation that accumulates the shifted phase advance, so it stays coherent from frame to frame.
//
// For the formant step, partials (peaks that went on steadily for a block and stand near the
// loudest around them) and noise (breath, and whatever else) each keep an envelope of their own:
// the partials' is the log spectrum through them, the noise's the log spectrum of everything else,
// both smoothed by a cepstral lifter.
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
    float kernelAt (double offset) const noexcept;
    void sampleKernels (int numPeaks);
    // Adds peak `peak`'s sampled lobe, scaled by `amplitudeOfPeak`, to `bins`.
    void addLobe (int peak, Complex amplitudeOfPeak, Complex* bins) const noexcept;
    void factorGram (int numPeaks);
    void solveAmplitudes (int numPeaks, const Complex* bins, std::complex<double>* result);
    void classifyPeaks (int numPeaks);
    void computeLogEnvelope (int numPeaks);
    void drawTonalEnvelope (int numPeaks, float* envelope);
    void smoothLogSpectrum (Complex* logSpectrum, float* smoothed);
    float envelopeAt (const std::vector<float>& envelope, double bin) const noexcept;

    int block = 0, interval = 0, fftSize = 0, numBins = 0, centre = 0;
    std::uint64_t ringMask = 0;

    std::unique_ptr<sorivanta::RealFft> fft;
    RealBuffer timeBuffer;
    ComplexBuffer spectrum, work; // analysis spectrum; envelope and then shifted spectrum

    std::vector<float> analysisWindow, synthesisWindow, lifter, sideLobeCeiling;
    std::vector<float> inputRing;
    std::vector<double> outputRing; // sums frames of any level without overflow
    std::vector<Complex> previousSpectrum;
    std::vector<float> power, rotation, nextRotation, strongest, logEnvelope, noiseLogEnvelope;
    std::vector<int> candidates, peaks, regionStart;

    // The window's transform, sampled kernelDensity times per bin out to kernelReach bins, and
    // what the joint fit of the peaks' lobes works on (sized in configure for every peak count).
    std::vector<float> kernel;
    double kernelReach = 0.0;
    int kernelSpan = 0, bandLimit = 0;
    std::vector<Complex> tilt, residual;
    std::vector<double> frequency, gram;
    std::vector<float> slices, pointLog;
    std::vector<int> sliceStart, profileStart;
    std::vector<unsigned char> tonal; // the peak stands above the noise and shapes the envelope
    std::vector<std::complex<double>> amplitude, previousAmplitude;
    std::vector<double> previousFrequency; // the last frame's audible partials, in bins
    std::vector<int> previousAge, age;     // frames a peak has gone on steadily
    std::vector<int> match;                // the last frame's partial a peak goes on from, or -1
    std::vector<float> previousRotation, peakRotation;
    int numPrevious = 0;
    bool previousValid = false;

    std::uint64_t position = 0;
    int intervalFill = 0;

    float transposeFactor = 1.0f;
    float formantFactor = 1.0f;
    bool compensatePitch = false;
};
