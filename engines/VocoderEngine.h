#pragma once

#include "engines/PitchShiftEngine.h"
#include "src/vocoder/Vocoder.h"

// The spectral engine ("Studio"): a thin owner of one vocoder state, to which it forwards every
// operation. A fresh state is made on every prepare, so prepare belongs off the audio thread.
class VocoderEngine final : public PitchShiftEngine
{
public:
    VocoderEngine() = default;
    ~VocoderEngine() override;

    VocoderEngine (const VocoderEngine&) = delete;
    VocoderEngine& operator= (const VocoderEngine&) = delete;

    void prepare (double sampleRate, int maxBlockSize) override;
    void reset() override;
    void setPitchRatio (float ratio) override;
    void setFormantSemitones (float semitones) override;
    void setInputPeriod (float periodSamples) override;
    void setMinFrequency (float hz) override;
    void setStagger (int voiceIndex, int voiceCount) override;
    void process (const float* input, float* output, int numSamples) override;
    int getLatencySamples() const override;
    const char* getName() const override;

private:
    VocoderState* handle = nullptr;
    // Kept here as well so that the state made by a later prepare gets the same stagger.
    int staggerIndex = 0;
    int staggerCount = 1;
};
