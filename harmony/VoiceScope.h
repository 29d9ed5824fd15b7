#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The strip of 30 semitone lanes (C3 to F5) under the harmony editor's header: lit lanes are the
// notes the harmony may use, a white pill marks the lead and outlined amber pills the four
// harmony targets. A passive view: the editor writes the public fields on the message thread and
// repaints; the scope reads nothing else and takes no input.
class VoiceScope : public juce::Component,
                   public juce::SettableTooltipClient
{
public:
    VoiceScope() = default;
    ~VoiceScope() override;

    void paint (juce::Graphics& g) override;

    static constexpr int firstNote = 48; // C3
    static constexpr int numLanes = 30;  // up to F5

    float leadNote = -1.0f;                          // fractional MIDI note, negative: none
    float targetNotes[4] { -1.0f, -1.0f, -1.0f, -1.0f }; // voices 1-4, negative: none
    int mask = 0;                                    // bit i lights pitch class i
    bool hasNotes = false;                           // false: the empty-scale message instead

private:
    void drawPitchMarker (juce::Graphics& g, float pitch, juce::uint32 colour, float heightFraction,
                          bool filled) const;
    juce::Rectangle<float> laneBounds (int midiNote) const;
    float laneWidth() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VoiceScope)
};
