/*
 * Renders one voice through one of four engine slots indexed by engine code. The slots are filled
 * on the first prepare and kept, so changing the type later only switches slots. The type is an
 * atomic that may be set at any time; process reads it once per block, resets a newly chosen
 * engine and moves the pitch ratio one glide step per block. Latency queries return 0, and resets
 * do nothing, until prepare has run.
 */
#include "engines/PitchShiftVoice.h"

#include <algorithm>
#include <cmath>

namespace
{
// Codes outside 0..3 are clamped into that range. An empty slot (slot 0, or any slot before
// prepare) falls back to the Vocoder slot, which is itself null before prepare.
PitchShiftEngine* pickEngine (const std::array<std::unique_ptr<PitchShiftEngine>, 4>& engines, int type)
{
    const int slot = std::clamp (type, 0, 3);
    if (engines[(size_t) slot] != nullptr)
        return engines[(size_t) slot].get();
    return engines[EngineType::Vocoder].get();
}
} // namespace

PitchShiftVoice::~PitchShiftVoice()
{
    for (int slot = 3; slot >= 0; --slot)
        engines[(size_t) slot].reset();
}

void PitchShiftVoice::prepare (double newSampleRate, int newMaxBlockSize)
{
    sampleRate = newSampleRate;
    maxBlockSize = newMaxBlockSize;

    // Filled slots are kept, so a later prepare only prepares them again. Stagger is handed over
    // before prepare and the minimum frequency after it.
    for (int slot = 0; slot < 4; ++slot)
    {
        auto& engine = engines[(size_t) slot];
        if (engine == nullptr)
            engine = createPitchShiftEngine (slot);
        if (engine == nullptr)
            continue;
        engine->setStagger (staggerIndex, staggerCount);
        engine->prepare (sampleRate, maxBlockSize);
        engine->setMinFrequency (minFrequency);
    }

    smoothedRatio = 1.0f;
    // -1 matches no code, so the first process resets whichever engine it picks.
    lastType = -1;
    pitchRatio = 1.0f;
    glideSeconds = 0.0f;
    formantSemitones = 0.0f;
    prepared = true;
}

void PitchShiftVoice::process (const float* input, float* output, int numSamples)
{
    if (output == nullptr || numSamples <= 0)
        return;

    if (! prepared)
    {
        std::fill (output, output + numSamples, 0.0f);
        return;
    }

    const int type = engineType.load (std::memory_order_relaxed);
    PitchShiftEngine* engine = pickEngine (engines, type);
    if (engine == nullptr)
    {
        std::fill (output, output + numSamples, 0.0f);
        return;
    }

    // A newly picked engine starts from a cleared state rather than buffers left from the last
    // time it ran.
    if (type != lastType)
    {
        engine->reset();
        lastType = type;
    }

    // Written so that a NaN glide time also means no glide; without a usable rate there is no
    // time base to glide over either (n / 0 would turn the coefficient into NaN for good).
    if (! (glideSeconds >= 0.001f) || ! (sampleRate > 0.0))
    {
        smoothedRatio = pitchRatio;
    }
    else
    {
        // One-pole glide stepped once per block. Example: 512 samples at 44.1 kHz give dt ≈ 0.0116
        // s; with a glide of 0.1 s, k ≈ 0.104, so each block covers about a tenth of the remaining
        // distance to the target.
        const float dt = (float) numSamples / (float) sampleRate;
        const float k = dt / (dt + glideSeconds);
        smoothedRatio = smoothedRatio + k * (pitchRatio - smoothedRatio);
    }

    engine->setPitchRatio (smoothedRatio);
    engine->setFormantSemitones (formantSemitones);
    engine->setInputPeriod (inputPeriod);
    engine->process (input, output, numSamples);
}

PitchShiftEngine* PitchShiftVoice::getCurrentEngine() const
{
    // Uses the same fallback as process, so it returns the engine that actually renders.
    return pickEngine (engines, engineType.load (std::memory_order_relaxed));
}

int PitchShiftVoice::getCurrentLatencySamples() const
{
    return getLatencySamplesFor (engineType.load (std::memory_order_relaxed));
}

int PitchShiftVoice::getLatencySamplesFor (int type) const
{
    if (! prepared)
        return 0;
    const auto* engine = pickEngine (engines, type);
    return engine != nullptr ? engine->getLatencySamples() : 0;
}

// The largest latency among the filled slots, whichever slot is selected.
int PitchShiftVoice::getMaxLatencySamples() const
{
    if (! prepared)
        return 0;
    int largest = 0;
    for (const auto& engine : engines)
        if (engine != nullptr)
            largest = std::max (largest, engine->getLatencySamples());
    return largest;
}

void PitchShiftVoice::resetEngines()
{
    if (! prepared)
        return;
    for (auto& engine : engines)
        if (engine != nullptr)
            engine->reset();
    smoothedRatio = 1.0f;
}

// Every engine is prepared again with the stored rate and block size and then reset, and the glide
// restarts from 1.
void PitchShiftVoice::reprepareEngines()
{
    if (! prepared)
        return;
    for (auto& engine : engines)
        if (engine != nullptr)
            engine->prepare (sampleRate, maxBlockSize);
    for (auto& engine : engines)
        if (engine != nullptr)
            engine->reset();
    smoothedRatio = 1.0f;
}

void PitchShiftVoice::setMinFrequency (float hz)
{
    minFrequency = hz;
    if (! prepared)
        return;
    for (auto& engine : engines)
        if (engine != nullptr)
            engine->setMinFrequency (hz);
}

void PitchShiftVoice::setPitchRatio (float ratio)
{
    // One NaN target would otherwise poison the glide for good.
    if (std::isfinite (ratio))
        pitchRatio = ratio;
}

// Only stored here; engines receive it at the next prepare.
void PitchShiftVoice::setStagger (int voiceIndex, int voiceCount)
{
    staggerIndex = voiceIndex;
    staggerCount = voiceCount;
}

// No fallback, unlike pickEngine: slot 0 and codes outside 0..3 give null.
PitchShiftEngine* PitchShiftVoice::getEngine (int type) const
{
    if (type < 0 || type > 3)
        return nullptr;
    return engines[(size_t) type].get();
}
