#include "analysis/PitchDetector.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
constexpr float yinThreshold = 0.15f;
constexpr float acceptConfidence = 0.55f;
constexpr float smoothingSeconds = 0.018f;
constexpr float holdSeconds = 0.12f;

// d(tau) = sum over j < integration of (frame[j] - frame[j + tau])^2 for tau = 1..maxLag.
// The lags are the inner loop so that it runs over contiguous memory with no reduction and
// vectorises without reassociating anything: every d(tau) still adds its terms in j order,
// exactly as the plain per-lag sum would. Four rows of j share one pass over d.
void differenceFunction (const float* __restrict frame, float* __restrict d, int maxLag,
                         int integration) noexcept
{
    std::fill (d, d + maxLag + 1, 0.0f);
    int j = 0;
    for (; j + 4 <= integration; j += 4)
    {
        const float x0 = frame[j], x1 = frame[j + 1], x2 = frame[j + 2], x3 = frame[j + 3];
        const float* __restrict r0 = frame + j;
        const float* __restrict r1 = frame + j + 1;
        const float* __restrict r2 = frame + j + 2;
        const float* __restrict r3 = frame + j + 3;
        for (int tau = 1; tau <= maxLag; ++tau)
        {
            const float e0 = x0 - r0[tau], e1 = x1 - r1[tau], e2 = x2 - r2[tau], e3 = x3 - r3[tau];
            float acc = d[tau];
            acc += e0 * e0;
            acc += e1 * e1;
            acc += e2 * e2;
            acc += e3 * e3;
            d[tau] = acc;
        }
    }
    for (; j < integration; ++j)
    {
        const float x = frame[j];
        const float* __restrict r = frame + j;
        for (int tau = 1; tau <= maxLag; ++tau)
        {
            const float e = x - r[tau];
            d[tau] += e * e;
        }
    }
}
} // namespace

PitchDetector::RangeLimits PitchDetector::getRangeLimits (int r) noexcept
{
    switch (r)
    {
        case Low: return { 55.0f, 500.0f };
        case High: return { 150.0f, 1600.0f };
        default: return { 80.0f, 1000.0f };
    }
}

float PitchDetector::getMinFrequency() const noexcept
{
    return getRangeLimits (range.load (std::memory_order_relaxed)).minHz;
}

void PitchDetector::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    const int longestLag = std::max (0, (int) (sampleRate / getLowestFrequency()));
    ringSize = std::max (2048, 2 * longestLag);

    ring.assign ((size_t) ringSize, 0.0f);
    frame.assign ((size_t) ringSize, 0.0f);
    diff.assign ((size_t) longestLag + 1, 0.0f);
    cmnd.assign ((size_t) longestLag + 1, 0.0f);

    appliedRange = -1;
    applyRange (range.load (std::memory_order_relaxed));

    writePos = 0;
    ringFilled = false;
    f0 = 0.0f;
    holdCount = 0;
    confidence = 0.0f;
    samplesSinceAnalysis = 0;
    hopSize = std::max (1, (int) (sampleRate * (double) 0.006f));
}

void PitchDetector::applyRange (int r) noexcept
{
    appliedRange = r;
    const auto limits = getRangeLimits (r);
    // The clamps only matter for a nonsensical sample rate; they keep every lag inside the arrays.
    const int longestLag = (int) diff.size() - 1;
    minLag = std::clamp ((int) (sampleRate / limits.maxHz), 0, std::max (0, longestLag));
    maxLag = std::clamp ((int) (sampleRate / limits.minHz), 0, std::max (0, longestLag));
    windowSize = std::min (std::max (512, 2 * maxLag), ringSize);
    integrationSize = windowSize / 2;
}

float PitchDetector::process (const float* input, int n) noexcept
{
    if (ring.empty()) // not prepared
    {
        confidence = 0.0f;
        return 0.0f;
    }
    if (input == nullptr || n < 0)
        n = 0;

    for (int i = 0; i < n;)
    {
        const int chunk = std::min (n - i, ringSize - writePos);
        float* dest = ring.data() + writePos;
        for (int k = 0; k < chunk; ++k)
        {
            const float x = input[i + k];
            dest[k] = std::isfinite (x) ? x : 0.0f; // one bad sample must not poison a whole window
        }
        i += chunk;
        writePos += chunk;
        if (writePos == ringSize)
        {
            writePos = 0;
            ringFilled = true;
        }
    }

    if (! ringFilled)
    {
        confidence = 0.0f;
        return 0.0f;
    }

    const int requested = range.load (std::memory_order_relaxed);
    if (requested != appliedRange)
        applyRange (requested);

    samplesSinceAnalysis += n;
    if (samplesSinceAnalysis < hopSize)
        return f0;

    const int elapsed = samplesSinceAnalysis;
    samplesSinceAnalysis = 0;
    float f = analyseFrame();

    if (f > 0.0f && confidence >= acceptConfidence)
    {
        if (f0 > 0.0f)
        {
            const float t = (float) elapsed / (float) sampleRate;
            const float w = t / (t + smoothingSeconds);
            f = (1.0f - w) * f0 + w * f;
        }
        f0 = f;
        holdCount = (int) ((float) sampleRate * holdSeconds / (float) elapsed);
        return f;
    }

    if (holdCount >= 1)
    {
        confidence = heldConfidence;
        --holdCount;
        return f0;
    }

    f0 = 0.0f;
    confidence = 0.0f;
    return 0.0f;
}

float PitchDetector::analyseFrame() noexcept
{
    // Unwrap the newest window, oldest sample first.
    int start = (writePos - windowSize) % ringSize;
    if (start < 0)
        start += ringSize;
    const int first = std::min (windowSize, ringSize - start);
    std::copy (ring.data() + start, ring.data() + start + first, frame.data());
    std::copy (ring.data(), ring.data() + (windowSize - first), frame.data() + first);

    float* d = diff.data();
    float* dn = cmnd.data();
    differenceFunction (frame.data(), d, maxLag, integrationSize);

    dn[0] = 1.0f;
    float runningSum = 0.0f;
    for (int tau = 1; tau <= maxLag; ++tau)
    {
        runningSum += d[tau];
        dn[tau] = runningSum > 0.0f ? (float) tau * d[tau] / runningSum : 1.0f;
    }

    int tau = -1;
    for (int t = minLag; t <= maxLag; ++t)
    {
        if (dn[t] < yinThreshold)
        {
            tau = t;
            while (tau + 1 <= maxLag && dn[tau + 1] < dn[tau])
                ++tau;
            break;
        }
    }

    if (tau >= 0)
    {
        confidence = 1.0f - dn[tau];
    }
    else
    {
        tau = minLag;
        for (int t = minLag + 1; t <= maxLag; ++t)
            if (dn[t] < dn[tau])
                tau = t;
        confidence = 1.0f - dn[tau];
        if (! (confidence >= acceptConfidence))
        {
            confidence = 0.0f;
            return 0.0f;
        }
    }

    const float lag = interpolateLag (tau);
    return (float) (sampleRate / (double) lag);
}

float PitchDetector::interpolateLag (int tau) const noexcept
{
    if (tau <= 0 || tau >= maxLag)
        return (float) tau;
    const float a = cmnd[(size_t) tau - 1];
    const float b = cmnd[(size_t) tau];
    const float c = cmnd[(size_t) tau + 1];
    const float den = 2.0f * (a - 2.0f * b + c);
    if (std::abs (den) < FLT_EPSILON)
        return (float) tau;
    // At the short end of the search the curve may still fall; the vertex then lies past the
    // fitted points and still finds a pitch just above the range. A nearly straight fit can put
    // it anywhere: a period under two samples is no pitch (a negative one process() rejects).
    const float lag = (float) tau + (a - c) / den;
    if (! std::isfinite (lag) || (lag >= 0.0f && lag < 2.0f))
        return (float) tau;
    return lag;
}
