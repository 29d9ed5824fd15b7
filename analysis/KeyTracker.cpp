/*
 * Tracks the musical key from MIDI and from added chroma. update() runs once per sub-block: it
 * marks held notes, adds noteWeight to each note-on's pitch class, re-derives the time constants
 * when stability changed, decays the chroma by the block length and advances the counters, then
 * calls updateKey(). updateKey() correlates the chroma with both profiles at all twelve roots. The
 * first key waits for firstKeyDelay of non-trivial chroma. A later change needs a rival that beats
 * the current key by margin for changeTime, at least minChangeInterval after the last change.
 */
#include "analysis/KeyTracker.h"

#include <algorithm>
#include <climits>
#include <cmath>

const float KeyTracker::majorProfile[12] = { 6.35f, 2.23f, 3.48f, 2.33f, 4.38f, 4.09f,
                                             2.52f, 5.19f, 2.39f, 3.66f, 2.29f, 2.88f };
const float KeyTracker::minorProfile[12] = { 6.33f, 2.68f, 3.52f, 5.38f, 2.60f, 3.53f,
                                             2.54f, 4.75f, 3.98f, 2.69f, 3.34f, 3.17f };

namespace
{
constexpr auto relaxed = std::memory_order_relaxed;

const int majorScale[7] = { 0, 2, 4, 5, 7, 9, 11 };
const int minorScale[7] = { 0, 2, 3, 5, 7, 8, 10 };

// Sample counts from seconds; saturates rather than overflowing at absurd rates.
int samplesFrom (double product) noexcept
{
    if (! (product > 0.0))
        return 0;
    if (product >= (double) INT_MAX)
        return INT_MAX;
    return (int) product;
}

// Counters that grow with session time stop at INT_MAX; they are only compared upwards.
int saturatingAdd (int value, int n) noexcept
{
    // Expects n ≥ 0, which update() ensures by clamping the block length.
    return value > INT_MAX - n ? INT_MAX : value + n;
}

int pitchClass (int value) noexcept
{
    return ((value % 12) + 12) % 12;
}
} // namespace

float pearsonCorrelation (const float* x, const float* y) noexcept
{
    float sumX = 0.0f, sumY = 0.0f;
    for (int i = 0; i < 12; ++i)
    {
        sumX += x[i];
        sumY += y[i];
    }
    const float mx = sumX / 12.0f;
    const float my = sumY / 12.0f;

    float num = 0.0f, sxx = 0.0f, syy = 0.0f;
    for (int i = 0; i < 12; ++i)
    {
        const float dx = x[i] - mx;
        const float dy = y[i] - my;
        num += dx * dy;
        sxx += dx * dx;
        syy += dy * dy;
    }
    const float den = std::sqrt (sxx * syy);
    return den > 0.0f ? num / den : 0.0f;
}

void KeyTracker::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    appliedStability = -1.0f;
    applyStability (stability.load (relaxed));
    candidateRoot = -1;
    candidateTime = 0;
    std::fill (std::begin (held), std::end (held), false);
    heldCount = 0;
    std::fill (std::begin (chroma), std::end (chroma), 0.0f);
    keyMask = NoteMask {};
    root = 0;
    major = true;
    keyCode.store (KeyCodes::initial, relaxed);
    hasKey.store (false, relaxed);
    reDetectCountdown = 0;
    reDetecting.store (false, relaxed);
    samplesSinceChange = minChangeInterval;
    firstKeyCountdown = -1;
}

void KeyTracker::setStability (float x) noexcept
{
    if (std::isnan (x))
        return; // a NaN would re-derive the time constants from garbage on every block
    // Stored clamped to 0..1; the audio thread picks it up at its next update().
    stability.store (x < 0.0f ? 0.0f : std::min (1.0f, x), relaxed);
}

void KeyTracker::setHold (bool shouldHold) noexcept
{
    hold.store (shouldHold, relaxed);
}

void KeyTracker::applyStability (float x) noexcept
{
    const float a = std::isnan (x) ? 0.0f : std::clamp (x, 0.0f, 1.0f);
    appliedStability = a;

    // The chroma falls to 5% after 2 × 6^a seconds: 2 s at a = 0, about 5.9 s at the default 0.6,
    // and 12 s at a = 1.
    chromaDecay = std::pow (0.05f, 1.0f / (2.0f * std::pow (6.0f, a) * (float) sampleRate));
    // At a = 0.6 this gives 4 s between changes, a rival held for 2.5 s, a margin of 0.17 and a
    // conflict threshold of 4; the first-key delay is 0.33 s.
    minChangeInterval = samplesFrom ((5.0f * a + 1.0f) * sampleRate);
    changeTime = samplesFrom ((3.75f * a + 0.25f) * sampleRate);
    margin = 0.2f * a + 0.05f;
    conflictThreshold = 3 + (int) std::nearbyint (2.0f * a);
    // 0.29999998 rather than 0.3 keeps the delay at a = 1 one sample under 0.45 s.
    firstKeyDelay = samplesFrom ((0.29999998f * a + 0.15f) * sampleRate);
}

void KeyTracker::update (const juce::MidiBuffer& midi, int numSamples) noexcept
{
    const int n = std::max (0, numSamples);

    for (const auto event : midi)
    {
        // Messages shorter than three bytes are skipped.
        if (event.numBytes < 3)
            continue;

        const auto* data = event.data;
        const int status = data[0] & 0xf0;
        const int note = data[1];

        // A note-on with velocity 0 falls through to the note-off branch below.
        if (status == 0x90 && data[2] > 0)
        {
            if (note < 128 && ! held[note])
            {
                held[note] = true;
                ++heldCount;
            }
            // Repeated note-ons weigh in again; sustained notes do not.
            chroma[note % 12] += noteWeight;
        }
        else if (status == 0x80 || status == 0x90)
        {
            if (note < 128 && held[note])
            {
                held[note] = false;
                --heldCount;
            }
        }
        else if (status == 0xb0 && (note == 123 || note == 120))
        {
            std::fill (std::begin (held), std::end (held), false);
            heldCount = 0;
        }
    }

    const float requested = stability.load (relaxed);
    if (requested != appliedStability)
        applyStability (requested);

    // One power covers the whole block, so n = 0 leaves the chroma unchanged.
    const float decay = std::pow (chromaDecay, (float) n);
    for (auto& c : chroma)
        c *= decay;

    samplesSinceChange = saturatingAdd (samplesSinceChange, n);

    if (reDetectCountdown > 0)
    {
        reDetectCountdown -= n;
        if (reDetectCountdown <= 0)
            reDetecting.store (false, relaxed);
    }

    updateKey (n);
}

void KeyTracker::updateKey (int n) noexcept
{
    const bool haveKey = hasKey.load (relaxed);

    // Hold freezes the key only once one exists; before that, the first key is still found.
    if (hold.load (relaxed) && haveKey)
    {
        candidateRoot = -1;
        candidateTime = 0;
        return;
    }

    // Starts below any correlation, so the first pair always leads; the strict > makes ties favour
    // the lower root, and major over minor.
    float bestScore = -2.0f;
    int bestRoot = 0;
    bool bestMajor = true;
    for (int r = 0; r < 12; ++r)
    {
        for (const bool m : { true, false })
        {
            const float score = keyCorrelation (r, m);
            if (score > bestScore)
            {
                bestScore = score;
                bestRoot = r;
                bestMajor = m;
            }
        }
    }

    if (! haveKey)
    {
        float sum = 0.0f;
        for (const float c : chroma)
            sum += c;

        // A chroma sum under 0.05 counts as silence and cancels any running first-key countdown.
        if (sum < 0.05f)
        {
            firstKeyCountdown = -1;
            return;
        }

        // Example: a delay of 14553 samples (0.33 s at 44100 Hz) with 512-sample blocks reaches
        // zero on the 29th block.
        int c = firstKeyCountdown < 0 ? firstKeyDelay : firstKeyCountdown;
        c -= n;
        firstKeyCountdown = c;
        if (c > 0)
            return;

        // A negative countdown counts as not started, so a weak profile restarts the delay.
        if (bestScore <= 0.1f)
            return;

        root = bestRoot;
        major = bestMajor;
        keyCode.store (KeyCodes::make (root, major), relaxed);
        samplesSinceChange = 0;
        firstKeyCountdown = -1;
        candidateRoot = -1;
        candidateTime = 0;
        reDetectCountdown = 0;
        reDetecting.store (false, relaxed);
    }
    else
    {
        const bool better = bestScore > keyCorrelation (root, major) + margin;

        // A rival keeps gathering time only while the very same root and mode stay best; any other
        // winner restarts the count at this block's length, and having no rival clears it.
        if (better && bestRoot == candidateRoot && bestMajor == candidateMajor)
        {
            candidateTime = saturatingAdd (candidateTime, n);
        }
        else if (better)
        {
            candidateRoot = bestRoot;
            candidateMajor = bestMajor;
            candidateTime = n;
        }
        else
        {
            candidateRoot = -1;
            candidateTime = 0;
        }

        // Held notes that contradict the key make a change four times quicker.
        const int need = countHeldOutsideKey() < conflictThreshold ? changeTime : changeTime / 4;

        // All three conditions must hold; otherwise the key, keyMask and hasKey stay as they are.
        if (samplesSinceChange < minChangeInterval || candidateRoot < 0 || candidateTime < need)
            return;

        root = candidateRoot;
        major = candidateMajor;
        keyCode.store (KeyCodes::make (root, major), relaxed);
        samplesSinceChange = 0;
        candidateRoot = -1;
        candidateTime = 0;
    }

    // Reached only after a first key or a change, so keyMask always matches the stored root and
    // mode.
    setKeyMask (root, major);
    hasKey.store (true, relaxed);
}

void KeyTracker::reset() noexcept
{
    std::fill (std::begin (chroma), std::end (chroma), 0.0f);
    candidateTime = 0;
    samplesSinceChange = minChangeInterval;
    firstKeyCountdown = -1;
    candidateRoot = -1;
    // The two-second reDetecting window opens only when a key had been found; keyCode itself is
    // left as it was.
    reDetectCountdown = hasKey.load (relaxed) ? samplesFrom (2.0 * sampleRate) : 0;
    reDetecting.store (reDetectCountdown > 0, relaxed);
    hasKey.store (false, relaxed);
}

void KeyTracker::addChroma (const float* values12, float weight) noexcept
{
    for (int i = 0; i < 12; ++i)
        chroma[i] += weight * values12[i];
}

NoteMask KeyTracker::getHeldNoteMask() const noexcept
{
    NoteMask mask {};
    for (int note = 0; note < 128; ++note)
        if (held[note])
            mask[(size_t) (note % 12)] = true;
    return mask;
}

int KeyTracker::countHeldOutsideKey() const noexcept
{
    // Counts pitch classes, not notes: one class held in two octaves outside the key counts once.
    const NoteMask heldClasses = getHeldNoteMask();
    int count = 0;
    for (size_t i = 0; i < 12; ++i)
        if (heldClasses[i] && ! keyMask[i])
            ++count;
    return count;
}

float KeyTracker::keyCorrelation (int keyRoot, bool keyMajor) const noexcept
{
    const int r = pitchClass (keyRoot);
    float rotated[12];
    // After rotation, index 0 is the root, so index i lines up with the profile's value for i
    // semitones above the root.
    for (int i = 0; i < 12; ++i)
        rotated[i] = chroma[(r + i) % 12];
    return pearsonCorrelation (rotated, keyMajor ? majorProfile : minorProfile);
}

void KeyTracker::setKeyMask (int keyRoot, bool keyMajor) noexcept
{
    const int r = pitchClass (keyRoot);
    const int* intervals = keyMajor ? majorScale : minorScale;
    keyMask = NoteMask {};
    for (int i = 0; i < 7; ++i)
        keyMask[(size_t) ((r + intervals[i]) % 12)] = true;
}
