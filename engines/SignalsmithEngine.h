#pragma once

#include "engines/PitchShiftEngine.h"
#include "engines/StftStretcher.h"

#include <algorithm>

// Pitch shifter over a one-channel spectral stretcher, which does all the signal processing.
// The engine decides only what reaches the stretcher and when: settings are handed over in
// process(), each at most once per block and only when it changed. It is a template over the
// stretcher so that the exact calls can be checked against a recording stand-in.
template <typename Stretcher>
class StretcherEngine : public PitchShiftEngine
{
public:
    void prepare (double sampleRate, int /*maxBlockSize*/) override
    {
        stretch.configure (1, lengthFor (sampleRate, 0.03, 64), lengthFor (sampleRate, 0.0075, 16));
        stretch.reset();
        prepared = true;
        pitchRatio = 1.0f;
        appliedPitchRatio = -1.0f;
        appliedFormantSemitones = 1.0e9f;
    }

    void reset() override
    {
        if (prepared)
            stretch.reset();
    }

    void setPitchRatio (float ratio) override { pitchRatio = ratio; }
    void setFormantSemitones (float semitones) override { formantSemitones = semitones; }

    void process (const float* input, float* output, int numSamples) override
    {
        numSamples = std::max (0, numSamples);
        if (! prepared)
        {
            std::fill (output, output + numSamples, 0.0f);
            return;
        }
        // Written as negated equality so that a NaN on either side counts as a change.
        if (! (pitchRatio == appliedPitchRatio))
        {
            stretch.setTransposeFactor (pitchRatio);
            appliedPitchRatio = pitchRatio;
        }
        if (! (formantSemitones == appliedFormantSemitones))
        {
            stretch.setFormantSemitones (formantSemitones, true);
            appliedFormantSemitones = formantSemitones;
        }
        const float* inputs[] = { input };
        float* outputs[] = { output };
        stretch.process (inputs, numSamples, outputs, numSamples);
    }

    int getLatencySamples() const override
    {
        return prepared ? stretch.inputLatency() + stretch.outputLatency() : 0;
    }

    const char* getName() const override { return "Signalsmith"; }

    Stretcher& getStretcher() noexcept { return stretch; }
    const Stretcher& getStretcher() const noexcept { return stretch; }

private:
    // seconds x rate, truncated, with a floor; rates beyond any real device are capped so the
    // conversion to int stays defined.
    static int lengthFor (double sampleRate, double seconds, int floor)
    {
        const double length = sampleRate * seconds;
        if (! (length >= (double) floor))
            return floor;
        return (int) std::min (length, 1.0e7);
    }

    Stretcher stretch;
    bool prepared = false;
    float pitchRatio = 1.0f;
    float formantSemitones = 0.0f;
    float appliedFormantSemitones = 1.0e9f; // none applied yet
    float appliedPitchRatio = -1.0f;        // none applied yet
};

class SignalsmithEngine final : public StretcherEngine<StftStretcher>
{
};

extern template class StretcherEngine<StftStretcher>;
