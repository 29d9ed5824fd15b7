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

constexpr int kernelDensity = 64; // kernel table entries per bin
// Lobes are fitted and drawn out to four block-bins; the Hann side lobes beyond are under -45 dB.
constexpr double kernelBlockBins = 4.0;
// A fitted frequency stays within this many bins of its peak, so two fits never coincide.
constexpr double frequencyLeeway = 0.75;
// Peaks count down to 70 dB under the frame's loudest bin.
constexpr float peakFloor = 1.0e-7f;
// A partial has gone on steadily for this many frames (a block at the usual interval of a
// quarter block) and is within 30 dB of the loudest peak within 18 block-bins (600 Hz at the
// usual 30 ms block); anything else is noise to the envelopes.
constexpr int steadyAge = 4;
constexpr double noiseFloorRatio = 1.0e-3;
constexpr double envelopeBlockBins = 18.0;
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
    // Power of the Hann side lobes relative to their main lobe, as a function of the distance in
    // bins, 6 dB above the lobes' envelope 1 / (pi d (d^2 - 1)) (d in block-bins). Inside the main
    // lobe (d < 2) a second maximum is a partial of its own.
    const double binsPerBlockBin = (double) fftSize / block;
    sideLobeCeiling.assign ((size_t) std::ceil (12.0 * binsPerBlockBin) + 1, 0.0f);
    for (size_t d = 0; d < sideLobeCeiling.size(); ++d)
    {
        const double x = (double) d / binsPerBlockBin;
        if (x >= 2.0)
        {
            const double envelope = 1.0 / (pi * x * (x * x - 1.0));
            sideLobeCeiling[d] = (float) (4.0 * envelope * envelope);
        }
    }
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
    noiseLogEnvelope.assign ((size_t) numBins, 0.0f);
    peaks.assign ((size_t) numBins, 0);
    candidates.assign ((size_t) numBins, 0);
    regionStart.assign ((size_t) numBins, 0);

    // The window's transform about its own centre, which is real; for even blocks that centre
    // lies half a sample before the frame's index 0, and `tilt` moves every spectrum onto it.
    kernelReach = kernelBlockBins * binsPerBlockBin;
    kernel.assign ((size_t) (std::ceil (kernelReach * kernelDensity) + 2), 0.0f);
    // About its centre the window is 1/2 + 1/2 cos (2 pi m / block), whose transform is a sum of
    // three Dirichlet kernels.
    const double middle = 0.5 * (block - 1);
    auto dirichlet = [this] (double w) {
        const double d = std::sin (0.5 * w);
        return std::abs (d) < 1.0e-12 ? (double) block : std::sin (0.5 * w * block) / d;
    };
    for (size_t i = 0; i < kernel.size(); ++i)
    {
        const double w = twoPi * ((double) i / kernelDensity) / fftSize, step = twoPi / block;
        kernel[i] = (float) (0.5 * dirichlet (w) + 0.25 * (dirichlet (w - step) + dirichlet (w + step)));
    }
    tilt.assign ((size_t) numBins, Complex());
    for (int k = 0; k < numBins; ++k)
        tilt[(size_t) k] = std::polar (1.0f, (float) (-twoPi * k * (centre - middle) / fftSize));

    // Peaks are at least two bins apart, so a lobe overlaps the lobes of a bounded number of others.
    kernelSpan = 2 * (int) std::ceil (kernelReach) + 1;
    bandLimit = (int) std::ceil (kernelReach + frequencyLeeway) + 2;
    const size_t maxPeaks = (size_t) numBins / 2 + 1;
    residual.assign ((size_t) numBins, Complex());
    frequency.assign (maxPeaks, 0.0);
    previousFrequency.assign (maxPeaks, 0.0);
    previousAge.assign (maxPeaks, 0);
    age.assign (maxPeaks, 0);
    match.assign (maxPeaks, -1);
    previousRotation.assign (maxPeaks, 0.0f);
    peakRotation.assign (maxPeaks, 0.0f);
    gram.assign (maxPeaks * (size_t) bandLimit, 0.0);
    slices.assign (maxPeaks * (size_t) kernelSpan, 0.0f);
    sliceStart.assign (maxPeaks, 0);
    tonal.assign (maxPeaks, 0);
    pointLog.assign (maxPeaks, 0.0f);
    profileStart.assign (maxPeaks, 0);
    amplitude.assign (maxPeaks, {});
    previousAmplitude.assign (maxPeaks, {});

    reset();
}

void StftStretcher::reset()
{
    std::fill (inputRing.begin(), inputRing.end(), 0.0f);
    std::fill (outputRing.begin(), outputRing.end(), 0.0);
    std::fill (previousSpectrum.begin(), previousSpectrum.end(), Complex());
    std::fill (rotation.begin(), rotation.end(), 0.0f);
    previousValid = false;
    numPrevious = 0;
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
    // Candidates are the local maxima and the bins of the last frame's partials. The harmonics of a
    // low voice are under two block-bins apart, and in frames near a glottal pulse their lobes
    // merge into one slope with no maximum: carried over, they are still fitted one by one.
    // A candidate under the side-lobe skirt of a stronger one is that partial's side lobe, not a
    // partial: its phase advance belongs next door.
    const float threshold = maxPower * peakFloor;
    int numCandidates = 0;
    // Candidates stay two bins apart (the louder of two neighbours), so that no two fitted lobes
    // can sit on the same frequency.
    auto add = [&] (int k) {
        if (numCandidates > 0 && candidates[(size_t) numCandidates - 1] >= k - 1)
        {
            if (power[(size_t) k] > power[(size_t) candidates[(size_t) numCandidates - 1]])
                candidates[(size_t) numCandidates - 1] = k;
            return;
        }
        candidates[(size_t) numCandidates++] = k;
    };
    int carried = 0;
    for (int k = 1; k + 1 < numBins; ++k)
    {
        for (; carried < numPrevious && std::lround (previousFrequency[(size_t) carried]) <= k; ++carried)
        {
            const int b = (int) std::lround (previousFrequency[(size_t) carried]);
            if (b >= 1 && power[(size_t) b] > threshold)
                add (b);
        }
        const float p = power[(size_t) k];
        if (p > threshold && p > power[(size_t) k - 1] && p >= power[(size_t) k + 1])
            add (k);
    }
    const int reach = (int) sideLobeCeiling.size() - 1;
    int count = 0;
    for (int i = 0; i < numCandidates; ++i)
    {
        const int k = candidates[(size_t) i];
        const float p = power[(size_t) k];
        bool partial = true;
        for (int j = i - 1; j >= 0 && k - candidates[(size_t) j] <= reach && partial; --j)
            partial = power[(size_t) candidates[(size_t) j]] * sideLobeCeiling[(size_t) (k - candidates[(size_t) j])] < p;
        for (int j = i + 1; j < numCandidates && candidates[(size_t) j] - k <= reach && partial; ++j)
            partial = power[(size_t) candidates[(size_t) j]] * sideLobeCeiling[(size_t) (candidates[(size_t) j] - k)] < p;
        if (partial)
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

void StftStretcher::classifyPeaks (int numPeaks)
{
    // A partial has gone on steadily for a block and stands within 30 dB of the loudest peak near
    // it. Anything else is breath or noise between the harmonics (or a partial just starting).
    const int reach = (int) std::lround (envelopeBlockBins * fftSize / block);
    for (int i = 0, lo = 0, hi = 0; i < numPeaks; ++i)
    {
        while (peaks[(size_t) lo] < peaks[(size_t) i] - reach)
            ++lo;
        while (hi + 1 < numPeaks && peaks[(size_t) hi + 1] <= peaks[(size_t) i] + reach)
            ++hi;
        double loudest = 0.0;
        for (int j = lo; j <= hi; ++j)
            loudest = std::max (loudest, std::norm (amplitude[(size_t) j]));
        tonal[(size_t) i] = age[(size_t) i] >= steadyAge && std::norm (amplitude[(size_t) i]) >= loudest * noiseFloorRatio;
    }
}

void StftStretcher::computeLogEnvelope (int numPeaks)
{
    // Drawn through the harmonics and the noise together, the envelope would dip between every
    // two harmonics, and the gains would lift the noise into the dips; so the partials and the
    // noise each get an envelope of their own (the noise's also covers where no harmonic is, as
    // below the first).
    drawTonalEnvelope (numPeaks, logEnvelope.data());

    // The noise's envelope is the smoothed log power of all that is not a partial.
    Complex* e = work.get();
    std::copy (residual.begin(), residual.end(), e);
    for (int i = 0; i < numPeaks; ++i)
        if (! tonal[(size_t) i])
            addLobe (i, Complex (amplitude[(size_t) i]), e);
    for (int k = 0; k < numBins; ++k)
        e[k] = Complex (std::log (std::norm (e[k]) + 1.0e-30f), 0.0f);
    smoothLogSpectrum (e, noiseLogEnvelope.data());
}

void StftStretcher::drawTonalEnvelope (int numPeaks, float* envelope)
{
    // Log power drawn straight through the fitted partials (so the valleys between them do not
    // drag it down), then smoothed by keeping only the low quefrencies of its cepstrum.
    int points = 0;
    for (int i = 0; i < numPeaks; ++i)
        if (tonal[(size_t) i] != 0)
        {
            candidates[(size_t) points] = i; // reused as the list of points
            pointLog[(size_t) points++] = (float) std::log (std::norm (amplitude[(size_t) i]) + 1.0e-30);
        }

    auto pointBin = [this] (int n) { return frequency[(size_t) candidates[(size_t) n]]; };
    auto pointValue = [this] (int n) { return pointLog[(size_t) n]; };
    Complex* e = work.get();
    int next = 0;
    for (int k = 0; k < numBins; ++k)
    {
        while (next < points && pointBin (next) <= k)
            ++next;
        float value;
        if (points == 0)
            value = 0.0f;
        else if (next == 0)
            value = pointValue (0);
        else if (next == points)
            value = pointValue (points - 1);
        else
        {
            const double lowBin = pointBin (next - 1), highBin = pointBin (next);
            const float t = (float) ((k - lowBin) / std::max (highBin - lowBin, 1.0e-9));
            value = pointValue (next - 1) + t * (pointValue (next) - pointValue (next - 1));
        }
        e[k] = Complex (value, 0.0f);
    }
    smoothLogSpectrum (e, envelope);
}

void StftStretcher::smoothLogSpectrum (Complex* logSpectrum, float* smoothed)
{
    float* cepstrum = timeBuffer.get();
    fft->inverse (reinterpret_cast<fftwf_complex*> (logSpectrum), cepstrum);
    for (int n = 0; n < fftSize; ++n)
        cepstrum[n] *= lifter[(size_t) n];
    fft->forward (cepstrum, reinterpret_cast<fftwf_complex*> (logSpectrum));
    for (int k = 0; k < numBins; ++k)
        smoothed[k] = logSpectrum[k].real();
}

float StftStretcher::envelopeAt (const std::vector<float>& envelope, double bin) const noexcept
{
    if (! (bin > 0.0))
        return envelope[0];
    if (bin >= (double) (numBins - 1))
        return envelope[(size_t) numBins - 1];
    const int i = (int) bin;
    const float t = (float) (bin - i);
    return envelope[(size_t) i] + t * (envelope[(size_t) i + 1] - envelope[(size_t) i]);
}

float StftStretcher::kernelAt (double offset) const noexcept
{
    if (! (std::abs (offset) <= kernelReach))
        return 0.0f;
    const double t = std::abs (offset) * kernelDensity;
    const int i = std::min ((int) t, (int) kernel.size() - 2);
    const float f = (float) (t - i);
    return kernel[(size_t) i] + f * (kernel[(size_t) i + 1] - kernel[(size_t) i]);
}

void StftStretcher::sampleKernels (int numPeaks)
{
    for (int i = 0; i < numPeaks; ++i)
    {
        const double f = frequency[(size_t) i];
        const int first = (int) std::ceil (f - kernelReach);
        sliceStart[(size_t) i] = first;
        float* slice = slices.data() + (size_t) i * (size_t) kernelSpan;
        for (int s = 0; s < kernelSpan; ++s)
        {
            const int k = first + s;
            slice[s] = k >= 0 && k < numBins ? kernelAt (k - f) : 0.0f;
        }
    }
}

void StftStretcher::addLobe (int peak, Complex amplitudeOfPeak, Complex* bins) const noexcept
{
    const float* slice = slices.data() + (size_t) peak * (size_t) kernelSpan;
    for (int s = 0; s < kernelSpan; ++s)
    {
        const int k = sliceStart[(size_t) peak] + s;
        if (k >= 0 && k < numBins)
            bins[k] += amplitudeOfPeak * slice[s];
    }
}

// Cholesky factor of the peaks' lobe overlaps. Peaks are in frequency order, so each row reaches
// back only to the first peak whose lobe it touches (a banded profile).
void StftStretcher::factorGram (int numPeaks)
{
    for (int j = 0; j < numPeaks; ++j)
    {
        int lo = j;
        while (lo > 0 && j - lo + 1 < bandLimit && sliceStart[(size_t) lo - 1] + kernelSpan > sliceStart[(size_t) j])
            --lo;
        profileStart[(size_t) j] = lo;
        double* row = gram.data() + (size_t) j * (size_t) bandLimit;
        const float* sj = slices.data() + (size_t) j * (size_t) kernelSpan;
        for (int l = lo; l <= j; ++l)
        {
            const float* sl = slices.data() + (size_t) l * (size_t) kernelSpan;
            const int offset = sliceStart[(size_t) j] - sliceStart[(size_t) l]; // >= 0
            // Four running sums, so the compiler may keep them in one vector register.
            float sums[4] = {};
            const int n = kernelSpan - offset;
            int s = 0;
            for (; s + 4 <= n; s += 4)
                for (int u = 0; u < 4; ++u)
                    sums[u] += sj[s + u] * sl[s + u + offset];
            for (; s < n; ++s)
                sums[0] += sj[s] * sl[s + offset];
            double g = (double) (sums[0] + sums[1]) + (double) (sums[2] + sums[3]);
            const int from = std::max (lo, profileStart[(size_t) l]);
            const double* rowL = gram.data() + (size_t) l * (size_t) bandLimit;
            for (int m = from; m < l; ++m)
                g -= row[m - lo] * rowL[m - profileStart[(size_t) l]];
            if (l < j)
                row[l - lo] = g / rowL[l - profileStart[(size_t) l]];
            else
                // A little ridge keeps nearly coincident lobes from trading huge opposite amplitudes.
                row[j - lo] = std::sqrt (std::max (g + 1.0e-3 * g, 1.0e-30));
        }
    }
}

void StftStretcher::solveAmplitudes (int numPeaks, const Complex* bins, std::complex<double>* result)
{
    for (int j = 0; j < numPeaks; ++j)
    {
        const float* sj = slices.data() + (size_t) j * (size_t) kernelSpan;
        Complex sum;
        const int from = std::max (0, -sliceStart[(size_t) j]), to = std::min (kernelSpan, numBins - sliceStart[(size_t) j]);
        for (int s = from; s < to; ++s)
            sum += sj[s] * bins[sliceStart[(size_t) j] + s];
        std::complex<double> b (sum);
        const int lo = profileStart[(size_t) j];
        const double* row = gram.data() + (size_t) j * (size_t) bandLimit;
        for (int m = lo; m < j; ++m)
            b -= row[m - lo] * result[m];
        result[j] = b / row[j - lo];
    }
    for (int j = numPeaks - 1; j >= 0; --j)
    {
        const int lo = profileStart[(size_t) j];
        const double* row = gram.data() + (size_t) j * (size_t) bandLimit;
        result[j] /= row[j - lo];
        for (int m = lo; m < j; ++m)
            result[m] -= row[m - lo] * result[j];
    }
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
        previousValid = false;
        numPrevious = 0;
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
        x[k] *= tilt[(size_t) k];
        power[(size_t) k] = std::norm (x[k]);
        maxPower = std::max (maxPower, power[(size_t) k]);
    }
    if (! (maxPower > 1.0e-30f))
    {
        previousValid = false;
        numPrevious = 0;
        return;
    }

    // Phase advance of bin 1 over one interval; a partial at fractional bin f advances f times it.
    const double binAdvance = twoPi * interval / fftSize;
    const int numPeaks = findPeaks (maxPower);
    // A partial that was there in the last frame starts from its fitted frequency there; a new one
    // from the phase advance of its bin.
    for (int i = 0, carried = 0; i < numPeaks; ++i)
    {
        const int peak = peaks[(size_t) i];
        double estimate = peak;
        while (carried < numPrevious && previousFrequency[(size_t) carried] < peak - frequencyLeeway)
            ++carried;
        if (carried < numPrevious && previousFrequency[(size_t) carried] <= peak + frequencyLeeway)
            estimate = previousFrequency[(size_t) carried];
        else if (previousValid)
            estimate = peak + wrapPhase (std::arg (x[peak] * std::conj (previousSpectrum[(size_t) peak])) - peak * binAdvance) / binAdvance;
        frequency[(size_t) i] = std::clamp (estimate, peak - frequencyLeeway, peak + frequencyLeeway);
    }

    // A louder neighbour's lobe pulls a peak bin's phase, so the first estimates are only close.
    // Fitted with those frequencies, each partial's own amplitude in this frame and the last
    // shows its phase advance free of its neighbours.
    sampleKernels (numPeaks);
    factorGram (numPeaks);
    if (previousValid)
    {
        solveAmplitudes (numPeaks, previousSpectrum.data(), previousAmplitude.data());
        solveAmplitudes (numPeaks, x, amplitude.data());
        for (int i = 0; i < numPeaks; ++i)
        {
            const auto now = amplitude[(size_t) i], before = previousAmplitude[(size_t) i];
            if (std::norm (now) > 0.0 && std::norm (before) > 0.0)
            {
                const double f = frequency[(size_t) i];
                const double refined = f + wrapPhase (std::arg (now * std::conj (before)) - f * binAdvance) / binAdvance;
                if (std::isfinite (refined))
                    frequency[(size_t) i] = std::clamp (refined, peaks[(size_t) i] - frequencyLeeway, peaks[(size_t) i] + frequencyLeeway);
            }
        }
        sampleKernels (numPeaks);
        factorGram (numPeaks);
    }
    solveAmplitudes (numPeaks, x, amplitude.data());
    for (int i = 0; i < numPeaks; ++i)
        if (! std::isfinite (std::norm (amplitude[(size_t) i])))
            amplitude[(size_t) i] = {};

    // A peak that goes on from the last frame at nearly the same frequency grows a frame older.
    // Noise peaks wander from frame to frame, so only a partial gets old; once old, it may move
    // as fast as a vibrato moves a high harmonic.
    for (int i = 0, j = 0; i < numPeaks; ++i)
    {
        const double f = frequency[(size_t) i];
        while (j + 1 < numPrevious && std::abs (previousFrequency[(size_t) j + 1] - f) <= std::abs (previousFrequency[(size_t) j] - f))
            ++j;
        age[(size_t) i] = 0;
        match[(size_t) i] = -1;
        if (j < numPrevious)
        {
            const int before = previousAge[(size_t) j];
            if (std::abs (previousFrequency[(size_t) j] - f) <= (before >= steadyAge ? 1.0 : 0.3))
            {
                age[(size_t) i] = std::min (before + 1, 1 << 20);
                match[(size_t) i] = j;
            }
        }
    }

    classifyPeaks (numPeaks);
    std::copy (x, x + numBins, residual.begin());
    for (int i = 0; i < numPeaks; ++i)
        addLobe (i, -Complex (amplitude[(size_t) i]), residual.data());

    const double factor = transposeFactor;
    const double envelopeScale = compensatePitch ? (double) formantFactor : (double) formantFactor * factor;
    const bool moveEnvelope = envelopeScale != factor;
    if (moveEnvelope)
        computeLogEnvelope (numPeaks);

    Complex* y = work.get();
    std::fill (y, y + numBins, Complex());
    std::copy (rotation.begin(), rotation.end(), nextRotation.begin());
    std::fill (strongest.begin(), strongest.end(), 0.0f);

    for (int i = 0; i < numPeaks; ++i)
    {
        const int peak = peaks[(size_t) i];
        const int first = regionStart[(size_t) i];
        const int last = (i + 1 < numPeaks ? regionStart[(size_t) i + 1] : numBins) - 1;

        const double f = frequency[(size_t) i];
        const double shift = std::clamp ((factor - 1.0) * f, (double) -numBins, (double) numBins);
        const int move = (int) std::lround (shift);
        const int target = std::clamp (peak + move, 0, numBins - 1);

        // The rotation carries the extra phase the moved partial gains per interval. A partial that
        // goes on from the last frame continues its own; a new one takes what its output bin had,
        // so that it joins whatever sounded there.
        const double before = match[(size_t) i] >= 0 ? (double) previousRotation[(size_t) match[(size_t) i]] : (double) rotation[(size_t) target];
        const float theta = (float) wrapPhase (before + shift * binAdvance);
        peakRotation[(size_t) i] = theta;
        // Partials keep the envelope drawn through the partials, noise keeps its own.
        double logGain = 0.0, noiseLogGain = 0.0;
        if (moveEnvelope)
        {
            const double from = f, to = factor * f / envelopeScale;
            noiseLogGain = std::clamp (0.5 * (envelopeAt (noiseLogEnvelope, to) - envelopeAt (noiseLogEnvelope, from)),
                                       minLogGain, maxLogGain);
            logGain = tonal[(size_t) i] ? std::clamp (0.5 * (envelopeAt (logEnvelope, to) - envelopeAt (logEnvelope, from)),
                                                      minLogGain, maxLogGain)
                                        : noiseLogGain;
        }
        const Complex turn = std::polar ((float) std::exp (logGain), theta);

        // The fitted partial, drawn whole at its transposed frequency.
        const double moved = f + shift;
        const Complex a = Complex (amplitude[(size_t) i]) * turn;
        const int lastOut = moved < numBins - 1 ? std::min (numBins - 1, (int) (moved + kernelReach)) : -1; // none past Nyquist
        for (int o = std::max (0, (int) std::ceil (moved - kernelReach)); o <= lastOut; ++o)
        {
            const float w = kernelAt (o - moved);
            y[o] += a * w;
            const float strength = std::norm (a * w);
            if (strength > strongest[(size_t) o])
            {
                strongest[(size_t) o] = strength;
                nextRotation[(size_t) o] = theta;
            }
        }

        // What the fit left over in the peak's region (its misfit while it glides or starts, and
        // the noise around it) moves with it by whole bins, which keeps an onset where it was in
        // the frame.
        for (int k = std::max (first, -move); k <= last && k + move < numBins; ++k)
        {
            const int o = k + move;
            const Complex r = residual[(size_t) k] * turn;
            y[o] += r;
            if (std::norm (r) > strongest[(size_t) o])
            {
                strongest[(size_t) o] = std::norm (r);
                nextRotation[(size_t) o] = theta;
            }
        }
    }

    for (int k = 0; k < numBins; ++k)
        y[k] *= std::conj (tilt[(size_t) k]);
    y[0].imag (0.0f);
    y[numBins - 1].imag (0.0f);
    fft->inverse (reinterpret_cast<fftwf_complex*> (y), t);
    const double unscale = std::ldexp (1.0, exponent);
    for (int n = 0; n < block; ++n)
    {
        const int index = n >= centre ? n - centre : n - centre + fftSize;
        outputRing[(size_t) ((start + (std::uint64_t) n) & ringMask)] += (double) (t[index] * synthesisWindow[(size_t) n]) * unscale;
    }

    // Partials that the fit finds audible are looked for again in the next frame.
    const double audible = (double) maxPower * peakFloor / ((double) kernel[0] * kernel[0]);
    numPrevious = 0;
    for (int i = 0; i < numPeaks; ++i)
        if (std::norm (amplitude[(size_t) i]) > audible)
        {
            previousFrequency[(size_t) numPrevious] = frequency[(size_t) i];
            previousAge[(size_t) numPrevious] = age[(size_t) i];
            previousRotation[(size_t) numPrevious++] = peakRotation[(size_t) i];
        }

    std::copy (x, x + numBins, previousSpectrum.begin());
    previousValid = true;
    rotation.swap (nextRotation);
}
