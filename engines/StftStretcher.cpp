#include "engines/StftStretcher.h"

#include "src/vocoder/RealFft.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;
constexpr double largest = 3.4028234663852886e38; // the largest finite float

int nextPowerOfTwo (int n)
{
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

double wrapPhase (double x) { return x - twoPi * std::floor (x / twoPi + 0.5); }

// Region gains are limited so that an envelope valley cannot turn noise into a loud partial.
constexpr double maxLogGain = 4.605170185988091;  // ln 100
constexpr double minLogGain = -9.210340371976182; // ln 1e-4
} // namespace

void StftStretcher::FftwFree::operator() (void* p) const noexcept { sorivanta::RealFft::freeBuffer (p); }

StftStretcher::StftStretcher() = default;
StftStretcher::~StftStretcher() = default;

void StftStretcher::configure (int channels, int blockSamples, int intervalSamples)
{
    fft.reset();
    timeBuffer.reset();
    spectrum.reset();
    work.reset();
    block = interval = fftSize = numBins = centre = 0;

    if (channels != 1 || blockSamples < 8 || blockSamples > (1 << 22))
        return;

    // Hann frames further apart than half a block would leave the signal near their edges all
    // but unheard (and the synthesis would have to blow it up again), so longer intervals run
    // at half a block.
    const int newInterval = std::clamp (intervalSamples, 1, blockSamples / 2);
    // Zero padding by at least a quarter block leaves room for the spread a shift adds to a frame.
    const int newFftSize = nextPowerOfTwo (blockSamples + blockSamples / 4);
    const int newBins = newFftSize / 2 + 1;

    auto newFft = std::make_unique<sorivanta::RealFft> (newFftSize);
    RealBuffer newTime (sorivanta::RealFft::allocateReal (newFftSize));
    ComplexBuffer newSpectrum (reinterpret_cast<Complex*> (sorivanta::RealFft::allocateComplex (newBins)));
    ComplexBuffer newWork (reinterpret_cast<Complex*> (sorivanta::RealFft::allocateComplex (newBins)));
    if (! newFft->isValid() || newTime == nullptr || newSpectrum == nullptr || newWork == nullptr)
        return;

    fft = std::move (newFft);
    timeBuffer = std::move (newTime);
    spectrum = std::move (newSpectrum);
    work = std::move (newWork);
    block = blockSamples;
    interval = newInterval;
    fftSize = newFftSize;
    numBins = newBins;
    centre = block / 2;
    // The Hann main lobe reaches 2 block-bins out; its first side lobe peaks near 2.5.
    peakRadius = std::max (2, (int) std::lround (2.5 * fftSize / block));
    // Samples wait in the output ring for the latency plus up to one interval; the input ring
    // needs a block.
    ringMask = (std::uint64_t) nextPowerOfTwo (block + newInterval) - 1;

    analysisWindow.assign ((size_t) block, 0.0f);
    synthesisWindow.assign ((size_t) block, 0.0f);
    for (int n = 0; n < block; ++n)
    {
        const double s = std::sin (pi * (n + 0.5) / block);
        analysisWindow[(size_t) n] = (float) (s * s);
    }
    // Divide the synthesis window by the overlap-added product of both windows, so that an
    // unmodified spectrum reconstructs the input exactly for any interval; 1 / fftSize undoes
    // the unnormalised transform pair.
    for (int n = 0; n < block; ++n)
    {
        double overlap = 0.0;
        for (int m = n % interval; m < block; m += interval)
            overlap += (double) analysisWindow[(size_t) m] * analysisWindow[(size_t) m];
        synthesisWindow[(size_t) n] = (float) (analysisWindow[(size_t) n] / (overlap * fftSize));
    }

    // Cepstral lifter: a half Hann over the first sixth of the block (5 ms at the usual 30 ms
    // block), which smooths the envelope over roughly 200 Hz either side. The log spectrum it
    // smooths is already drawn through the partials, so voice pitch barely ripples it.
    const int cutoff = std::max (4, block / 6);
    lifter.assign ((size_t) fftSize, 0.0f);
    for (int n = 0; n < fftSize; ++n)
    {
        const int q = std::min (n, fftSize - n);
        if (q < cutoff)
            lifter[(size_t) n] = (float) ((0.5 + 0.5 * std::cos (pi * q / cutoff)) / fftSize);
    }

    inputRing.assign ((size_t) ringMask + 1, 0.0f);
    outputRing.assign ((size_t) ringMask + 1, 0.0);
    previousSpectrum.assign ((size_t) numBins, Complex());
    power.assign ((size_t) numBins, 0.0f);
    rotation.assign ((size_t) numBins, 0.0f);
    nextRotation.assign ((size_t) numBins, 0.0f);
    strongest.assign ((size_t) numBins, 0.0f);
    logEnvelope.assign ((size_t) numBins, 0.0f);
    peaks.assign ((size_t) numBins, 0);
    regionStart.assign ((size_t) numBins, 0);

    reset();
}

void StftStretcher::reset()
{
    std::fill (inputRing.begin(), inputRing.end(), 0.0f);
    std::fill (outputRing.begin(), outputRing.end(), 0.0);
    std::fill (previousSpectrum.begin(), previousSpectrum.end(), Complex());
    std::fill (rotation.begin(), rotation.end(), 0.0f);
    position = 0;
    intervalFill = 0;
}

void StftStretcher::setTransposeFactor (float factor)
{
    if (std::isfinite (factor) && factor > 0.0f)
        transposeFactor = factor;
}

void StftStretcher::setFormantSemitones (float semitones, bool compensate)
{
    if (! std::isfinite (semitones))
        return;
    formantFactor = std::exp2 (std::clamp (semitones, -120.0f, 120.0f) / 12.0f);
    compensatePitch = compensate;
}

int StftStretcher::inputLatency() const noexcept { return block > 0 ? block / 2 : 0; }

// A frame runs as soon as its last sample is in and covers the block that ends there, so the
// earliest output sample of a frame is complete block - 1 samples after it came in.
int StftStretcher::outputLatency() const noexcept { return block > 0 ? block - 1 - block / 2 : 0; }

void StftStretcher::process (const float* const* inputs, int inputSamples, float* const* outputs,
                                 int outputSamples)
{
    if (outputs == nullptr || outputs[0] == nullptr || outputSamples <= 0)
        return;

    float* out = outputs[0];
    const float* in = inputs != nullptr ? inputs[0] : nullptr;
    const int n = in != nullptr ? std::clamp (inputSamples, 0, outputSamples) : 0;
    if (block == 0)
    {
        std::fill (out, out + outputSamples, 0.0f);
        return;
    }

    const std::uint64_t latency = (std::uint64_t) (inputLatency() + outputLatency());
    int done = 0;
    while (done < n)
    {
        const int count = std::min (n - done, interval - intervalFill);
        // Take the whole segment in before writing any of it out, so input and output may alias.
        for (int i = 0; i < count; ++i)
        {
            const float x = in[done + i];
            inputRing[(size_t) ((position + (std::uint64_t) i) & ringMask)] = std::isfinite (x) ? x : 0.0f;
        }
        position += (std::uint64_t) count;
        intervalFill += count;
        if (intervalFill == interval)
        {
            runFrame (position);
            intervalFill = 0;
        }
        const std::uint64_t first = position - (std::uint64_t) count - latency;
        for (int i = 0; i < count; ++i)
        {
            double& slot = outputRing[(size_t) ((first + (std::uint64_t) i) & ringMask)];
            out[done + i] = (float) std::clamp (slot, -largest, largest);
            slot = 0.0;
        }
        done += count;
    }
    std::fill (out + n, out + outputSamples, 0.0f);
}

int StftStretcher::findPeaks (float maxPower)
{
    // A peak is the highest bin within the main-lobe radius on both sides, so the window's
    // side lobes never count: their phase advance belongs to the partial next door.
    const float threshold = maxPower * 1.0e-7f;
    int count = 0;
    for (int k = 1; k + 1 < numBins; ++k)
    {
        const float p = power[(size_t) k];
        if (p <= threshold)
            continue;
        bool highest = true;
        for (int j = std::max (0, k - peakRadius); j < k && highest; ++j)
            highest = power[(size_t) j] < p;
        for (int j = k + 1; j <= std::min (numBins - 1, k + peakRadius) && highest; ++j)
            highest = power[(size_t) j] <= p;
        if (highest)
            peaks[(size_t) count++] = k;
    }
    if (count == 0)
    {
        // A flat spectrum (an impulse) has no peak: it moves as one region.
        peaks[0] = (int) (std::max_element (power.begin(), power.end()) - power.begin());
        count = 1;
    }

    // Each peak owns the bins from the lowest point after its lower neighbour.
    regionStart[0] = 0;
    for (int i = 1; i < count; ++i)
    {
        int lowest = peaks[(size_t) i - 1] + 1;
        for (int k = lowest + 1; k < peaks[(size_t) i]; ++k)
            if (power[(size_t) k] < power[(size_t) lowest])
                lowest = k;
        regionStart[(size_t) i] = lowest;
    }
    return count;
}

void StftStretcher::computeLogEnvelope (int numPeaks)
{
    // Log power drawn straight through the peaks (so the harmonic valleys do not drag it down),
    // then smoothed by keeping only the low quefrencies of its cepstrum.
    auto logPowerAt = [this] (int k) { return std::log (power[(size_t) k] + 1.0e-30f); };
    Complex* e = work.get();
    int next = 0;
    float lowValue = logPowerAt (peaks[0]);
    int lowBin = 0;
    for (int k = 0; k < numBins; ++k)
    {
        while (next < numPeaks && peaks[(size_t) next] <= k)
        {
            lowBin = peaks[(size_t) next];
            lowValue = logPowerAt (lowBin);
            ++next;
        }
        float value = lowValue;
        if (next < numPeaks && next > 0)
        {
            const int highBin = peaks[(size_t) next];
            const float t = (float) (k - lowBin) / (float) (highBin - lowBin);
            value = lowValue + t * (logPowerAt (highBin) - lowValue);
        }
        e[k] = Complex (value, 0.0f);
    }

    float* cepstrum = timeBuffer.get();
    fft->inverse (reinterpret_cast<fftwf_complex*> (e), cepstrum);
    for (int n = 0; n < fftSize; ++n)
        cepstrum[n] *= lifter[(size_t) n];
    fft->forward (cepstrum, reinterpret_cast<fftwf_complex*> (e));
    for (int k = 0; k < numBins; ++k)
        logEnvelope[(size_t) k] = e[k].real();
}

float StftStretcher::logEnvelopeAt (double bin) const noexcept
{
    if (! (bin > 0.0))
        return logEnvelope[0];
    if (bin >= (double) (numBins - 1))
        return logEnvelope[(size_t) numBins - 1];
    const int i = (int) bin;
    const float t = (float) (bin - i);
    return logEnvelope[(size_t) i] + t * (logEnvelope[(size_t) i + 1] - logEnvelope[(size_t) i]);
}

void StftStretcher::runFrame (std::uint64_t endPosition)
{
    const std::uint64_t start = endPosition - (std::uint64_t) block;
    float* t = timeBuffer.get();
    Complex* x = spectrum.get();

    // Each frame is analysed at a level near 1 (scaled by a power of two, which is exact), so
    // that no finite input can overflow the transforms or the power spectrum.
    float peakLevel = 0.0f;
    for (int n = 0; n < block; ++n)
        peakLevel = std::max (peakLevel, std::abs (inputRing[(size_t) ((start + (std::uint64_t) n) & ringMask)]));
    if (! (peakLevel > 1.0e-20f))
    {
        std::fill (previousSpectrum.begin(), previousSpectrum.end(), Complex());
        return;
    }
    int exponent = 0;
    std::frexp (peakLevel, &exponent);
    const float scale = std::ldexp (1.0f, -exponent);

    // Zero-phase framing: the window centre sits at index 0, so moving a region by whole bins
    // never shifts its partial in time, and a peak's bins share one phase.
    std::fill (t, t + fftSize, 0.0f);
    for (int n = 0; n < block; ++n)
    {
        const int index = n >= centre ? n - centre : n - centre + fftSize;
        t[index] = inputRing[(size_t) ((start + (std::uint64_t) n) & ringMask)] * scale * analysisWindow[(size_t) n];
    }
    fft->forward (t, reinterpret_cast<fftwf_complex*> (x));

    float maxPower = 0.0f;
    for (int k = 0; k < numBins; ++k)
    {
        power[(size_t) k] = std::norm (x[k]);
        maxPower = std::max (maxPower, power[(size_t) k]);
    }
    if (! (maxPower > 1.0e-30f))
    {
        std::copy (x, x + numBins, previousSpectrum.begin());
        return;
    }

    const int numPeaks = findPeaks (maxPower);
    const double factor = transposeFactor;
    const double envelopeScale = compensatePitch ? (double) formantFactor : (double) formantFactor * factor;
    const bool moveEnvelope = envelopeScale != factor;
    if (moveEnvelope)
        computeLogEnvelope (numPeaks);

    // Phase advance of bin 1 over one interval; a partial at fractional bin f advances f times it.
    const double binAdvance = twoPi * interval / fftSize;
    Complex* y = work.get();
    std::fill (y, y + numBins, Complex());
    std::copy (rotation.begin(), rotation.end(), nextRotation.begin());
    std::fill (strongest.begin(), strongest.end(), 0.0f);

    for (int i = 0; i < numPeaks; ++i)
    {
        const int peak = peaks[(size_t) i];
        const int first = regionStart[(size_t) i];
        const int last = (i + 1 < numPeaks ? regionStart[(size_t) i + 1] : numBins) - 1;

        const double advance = std::arg (x[peak] * std::conj (previousSpectrum[(size_t) peak]));
        const double frequency = peak + wrapPhase (advance - peak * binAdvance) / binAdvance;
        const double shift = std::clamp ((factor - 1.0) * frequency, (double) -numBins, (double) numBins);
        const int move = (int) std::lround (shift);
        const int target = peak + move;
        if (target < 0 || target >= numBins)
            continue;

        // The rotation carries the extra phase the moved partial gains per interval; it is kept per
        // output bin so a partial that stays put picks up its own history.
        const float theta = (float) wrapPhase ((double) rotation[(size_t) target] + shift * binAdvance);
        double logGain = 0.0;
        if (moveEnvelope)
            logGain = std::clamp (0.5 * (logEnvelopeAt (factor * frequency / envelopeScale) - logEnvelopeAt (frequency)),
                                  minLogGain, maxLogGain);
        const Complex turn = std::polar ((float) std::exp (logGain), theta);

        for (int k = std::max (first, -move); k <= last && k + move < numBins; ++k)
        {
            const int o = k + move;
            y[o] += x[k] * turn;
            // Where moved regions overlap, the bin keeps the rotation of its strongest source.
            if (power[(size_t) k] > strongest[(size_t) o])
            {
                strongest[(size_t) o] = power[(size_t) k];
                nextRotation[(size_t) o] = theta;
            }
        }
    }

    y[0].imag (0.0f);
    y[numBins - 1].imag (0.0f);
    fft->inverse (reinterpret_cast<fftwf_complex*> (y), t);
    const double unscale = std::ldexp (1.0, exponent);
    for (int n = 0; n < block; ++n)
    {
        const int index = n >= centre ? n - centre : n - centre + fftSize;
        outputRing[(size_t) ((start + (std::uint64_t) n) & ringMask)] += (double) (t[index] * synthesisWindow[(size_t) n]) * unscale;
    }

    std::copy (x, x + numBins, previousSpectrum.begin());
    rotation.swap (nextRotation);
}
