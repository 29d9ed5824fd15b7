#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The colours both editors are painted in (ARGB).
namespace SorivantaPalette
{
constexpr juce::uint32 window = 0xff14161a, panel = 0xff23272f, outline = 0xff2e333d, track = 0xff474d58,
                       dimText = 0xff7a828f, text = 0xffe8eaed, accent = 0xffffb627,
                       disabledAccent = 0xff8a6216, scope = 0xff1c1f26;
}

// One flat, dark look for both editors. Each editor owns one and sets it on itself.
// A rotary slider with the component property "centred" set to true fills its arc from the middle.
class SorivantaLookAndFeel : public juce::LookAndFeel_V4
{
public:
    SorivantaLookAndFeel();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    juce::Font getLabelFont (juce::Label&) override;
    // A value box that opens with its whole value selected however often it is clicked into.
    juce::Label* createSliderTextBox (juce::Slider&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                           juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;
};

// The tooltip text laid out for the given width: 12 pt text, line spacing 1.5, wrapped by word.
juce::TextLayout buildTooltipLayout (const juce::String& text, float maxWidth);

// The editor width saved in the state's "editorWidth" property; 0 when none is stored.
int getStoredEditorWidth (juce::AudioProcessorValueTreeState& parameters);

// The small grey capital caption over a control.
void styleCaptionLabel (juce::Label& label, const juce::String& text);

// A spaced capital heading at the left of area with a one-pixel rule filling the rest of the row.
void drawSectionCaption (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text);
