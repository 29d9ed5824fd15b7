#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class TunerProcessor;

// The last few seconds of sung (grey) and corrected (amber) pitch over lanes lit for the notes in
// mask. The 16-semitone window follows the singer: every paint moves centreNote 15 % of the way
// to the mean sung note. Reads the processor's history rings without locks while painting.
class PitchScope : public juce::Component,
                   public juce::SettableTooltipClient
{
public:
    explicit PitchScope (TunerProcessor& processorToShow);
    ~PitchScope() override;

    void paint (juce::Graphics& g) override;

    TunerProcessor& processor;
    int mask = 0;
    float centreNote = 60.0f;

private:
    enum class Ring { sung, output };

    void drawTrace (juce::Graphics& g, Ring ring, juce::uint32 colour, float thickness);
    float noteToY (float note) const;

    // Geometry of the paint in progress.
    int paintWriteIndex = 0;
    float paintWidth = 0.0f, paintHeight = 0.0f, bottomNote = 52.0f;
};
