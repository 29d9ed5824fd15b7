#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// One octave of pitch classes in two rows (five black keys on top, seven white below). Lit keys
// are the notes in mask; while editable, a press toggles a key and a drag applies the same change
// to every key it passes. Edits are reported only through onChange; the keyboard knows nothing of
// parameters.
class MiniKeyboard : public juce::Component,
                     public juce::SettableTooltipClient
{
public:
    ~MiniKeyboard() override;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;

    // The key of a pitch class (C = 0 .. B = 11), in component pixels.
    juce::Rectangle<int> getKeyBounds (int pitchClass) const;
    // The pitch class whose key contains the point, or -1 in a gap.
    int keyIndexAt (juce::Point<int> point) const;
    // Sets or clears one key as the current drag mode says; calls onChange when it changed.
    void applyKey (int pitchClass);

    std::function<void (int)> onChange;
    int mask = 4095;
    bool editable = false;
    bool dragSets = true;
};
