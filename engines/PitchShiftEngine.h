#pragma once

#include <memory>

// Abstract mono pitch shifter. Engines are made by createPitchShiftEngine and owned by a
// PitchShiftVoice, which is the only caller of these operations. Setters store values that the
// next process() applies; nothing here allocates or locks after prepare().
class PitchShiftEngine
{
public:
    virtual ~PitchShiftEngine() = default;

    virtual void prepare (double sampleRate, int maxBlockSize) = 0;
    virtual void reset() = 0;
    virtual void setPitchRatio (float ratio) = 0;
    virtual void setFormantSemitones (float semitones) = 0;
    virtual void setInputPeriod (float /*periodSamples*/) {}
    virtual void setMinFrequency (float /*hz*/) {}
    virtual void setStagger (int /*voiceIndex*/, int /*voiceCount*/) {}
    virtual void process (const float* input, float* output, int numSamples) = 0;
    virtual int getLatencySamples() const = 0;
    virtual const char* getName() const = 0;
};

// Integer engine code, stored in atomics and parameters as a plain int.
namespace EngineType
{
enum : int
{
    None = 0,
    Signalsmith = 1,
    Psola = 2,
    Vocoder = 3
};

constexpr int initial = Vocoder;
} // namespace EngineType

// Status name the editors show for an engine type ("?" for unknown codes).
const char* engineStatusName (int engineType);

// The "engine" parameter's choice index turned into an engine type.
int resolveEngineType (int engineChoice, bool renderingOffline, bool formantActive);

// 1 Signalsmith, 2 PSOLA, 3 vocoder; anything else yields no engine.
std::unique_ptr<PitchShiftEngine> createPitchShiftEngine (int engineType);
