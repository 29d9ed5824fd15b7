#pragma once

#include "engines/PitchShiftEngine.h"

#include <atomic>
#include <cstdint>
#include <vector>

// Time-domain pitch-synchronous overlap-add shifter. Keeps formants, needs the input period from
// outside and delays its output by 2.5 of the longest accepted periods.
class PsolaEngine final : public PitchShiftEngine
{
public:
    static constexpr int windowLength = 4096;

    PsolaEngine() = default;
    ~PsolaEngine() override = default;

    void prepare (double sampleRate, int maxBlockSize) override;
    void reset() override;
    void setPitchRatio (float ratio) override;
    void setFormantSemitones (float semitones) override;
    void setInputPeriod (float periodSamples) override;
    void setMinFrequency (float hz) override;
    void process (const float* input, float* output, int numSamples) override;
    int getLatencySamples() const override;
    const char* getName() const override;

    // Shared raised-cosine grain window, built once per program.
    static const float* getGrainWindow();
    static void buildGrainWindow (float* destination);

    // Half-length of a grain for period p, ratio and latency: two periods, or two synthesis
    // spacings when lowering, bounded so that no read reaches unwritten input.
    static int grainHalfLength (float period, float ratio, int latency);

    // Read-only views for diagnostics and tests.
    int getRingSize() const { return ringSize; }
    int getBlockSize() const { return blockSize; }
    int getMaxPeriod() const { return maxPeriod.load (std::memory_order_relaxed); }
    float getMinFrequency() const { return minFrequency; }
    float getPitchRatio() const { return pitchRatio; }
    float getPeriod() const { return period; }
    float getLastValidPeriod() const { return lastValidPeriod; }
    float getWet() const { return wet; }
    float getCrossfadeStep() const { return crossfadeStep; }
    bool isResetPending() const { return resetPending.load (std::memory_order_relaxed); }
    bool isPrepared() const { return prepared; }

private:
    void processChunk (const float* input, float* output, int n);
    void placeGrain (double s, float p, int halfLength, int lat);
    void findPitchMark (double centre, float p);
    void updatePeriodLimits();
    float readInput (int64_t position) const;
    float readInterpolated (double position) const;

    double sampleRate = 44100.0;
    int blockSize = 512;
    std::atomic<int> maxPeriod { 802 };
    std::atomic<int> latency { 1604 };
    bool prepared = false;
    std::atomic<bool> resetPending { false };
    float minFrequency = 0.0f;
    std::vector<float> inputRing, grainAccum, weightAccum;
    int ringSize = 0;
    int64_t ringMask = 0;
    int64_t writePos = 0;
    int64_t outPos = 0;
    double synthPos = 0.0;
    float period = 0.0f;
    float lastValidPeriod = 0.0f;
    double analysisMark = 0.0;
    bool markLocked = false;
    float pitchRatio = 1.0f;
    float wet = 0.0f;
    float crossfadeStep = 0.002f;
};
