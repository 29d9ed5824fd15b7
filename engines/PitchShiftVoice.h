#pragma once

#include "engines/PitchShiftEngine.h"

#include <array>
#include <atomic>
#include <memory>

// One pitch-shifted voice: holds an engine of each type (made on the first prepare and kept),
// renders through the requested one and glides its ratio once per block.
class PitchShiftVoice
{
public:
    PitchShiftVoice() = default;
    ~PitchShiftVoice();
    PitchShiftVoice (const PitchShiftVoice&) = delete;
    PitchShiftVoice& operator= (const PitchShiftVoice&) = delete;

    void prepare (double sampleRate, int maxBlockSize);
    void process (const float* input, float* output, int numSamples);

    PitchShiftEngine* getCurrentEngine() const;
    int getCurrentLatencySamples() const;
    // Latency of the engine this slot would render through with engine type `type`.
    int getLatencySamplesFor (int type) const;
    int getMaxLatencySamples() const;

    void resetEngines();
    void reprepareEngines();

    void setEngineType (int type) { engineType.store (type, std::memory_order_relaxed); }
    void setMinFrequency (float hz);
    void setPitchRatio (float ratio);
    void setGlideSeconds (float seconds) { glideSeconds = seconds; }
    void setFormantSemitones (float semitones) { formantSemitones = semitones; }
    void setInputPeriod (float periodSamples) { inputPeriod = periodSamples; }
    void setStagger (int voiceIndex, int voiceCount);

    // Read-only views for diagnostics and tests.
    PitchShiftEngine* getEngine (int type) const;
    int getEngineType() const { return engineType.load (std::memory_order_relaxed); }
    float getSmoothedRatio() const { return smoothedRatio; }
    float getInputPeriod() const { return inputPeriod; }
    bool isPrepared() const { return prepared; }

private:
    std::array<std::unique_ptr<PitchShiftEngine>, 4> engines;
    std::atomic<int> engineType { EngineType::initial };
    int lastType = -1;
    float pitchRatio = 1.0f;
    float glideSeconds = 0.0f;
    float formantSemitones = 0.0f;
    float inputPeriod = 0.0f;
    float smoothedRatio = 1.0f;
    double sampleRate = 44100.0;
    int maxBlockSize = 256;
    float minFrequency = 55.0f;
    bool prepared = false;
    int staggerIndex = 0;
    int staggerCount = 1;
};
