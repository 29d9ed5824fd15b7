#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The frame both editors share: a design-space content component scaled uniformly into a
// resizable window whose width is remembered in the parameter state as "editorWidth".

// "v0.9.4", followed by " · " and the module file's last-write time ("%d %b %H:%M", local time)
// when that time is known.
juce::String makeEditorVersionText();

namespace editorframe
{
// What an editor's first size leaves free on its display for a host's window around it: a title
// bar above (GNOME's is 37 px, Windows' about 45 at 150 %) and the frame's edges at the sides.
// A host may centre its window by the editor's size alone, so as much again stays free below.
inline constexpr int hostTitleBarRoom = 48;
inline constexpr int hostFrameEdgeRoom = 8;
} // namespace editorframe

// Makes the editor resizable (host and corner) at the design aspect between three quarters and
// twice the design size, and gives it the stored width held to those limits (the design width
// when none is stored). An out-of-range width is written back as so held; a width within the
// limits is left exactly as stored. Outside the standalone program the editor starts smaller
// where the display under the mouse (else the primary one) cannot take a host's window around
// it, though not below the lower limit; that size is not stored.
void setUpScalableEditor (juce::AudioProcessorEditor& editor, juce::AudioProcessorValueTreeState& state,
                          int designWidth, int designHeight);

// Shrinks an editor that does not fit the user area of the display it opens on (window frame and
// anything the window adds around the editor included) to the largest size that does, at the
// constrainer's aspect and not below its minimum; a standalone window is then moved onto that
// area. The stored width stays as it was, so the size comes back on a larger screen. Runs each
// time the editor gets a window, after the call that gave it one has returned.
class ScreenFit final : private juce::ComponentListener,
                        private juce::AsyncUpdater
{
public:
    explicit ScreenFit (juce::AudioProcessorEditor& editorToFit);
    ~ScreenFit() override;

    // The width the window was given to fit the screen; scaleContentToEditor does not store it.
    static int fittedWidth (juce::Component& editor);

private:
    void componentParentHierarchyChanged (juce::Component&) override;
    void handleAsyncUpdate() override;

    juce::AudioProcessorEditor& editor;
    juce::ComponentPeer* peerFitted = nullptr;

    JUCE_DECLARE_NON_COPYABLE (ScreenFit)
};

// For the editor's resized: scales content into the editor from its top-left corner and stores a
// changed width (not one given by ScreenFit). Content keeps its design bounds, so its own layout
// runs only once.
void scaleContentToEditor (juce::AudioProcessorEditor& editor, juce::Component& content,
                           juce::AudioProcessorValueTreeState& state, int designWidth, int designHeight);

// Adds the choice texts of a choice parameter as items with ids from 1 (an empty text keeps its
// id unused); adds nothing for a missing or non-choice parameter.
void fillChoiceItems (juce::ComboBox& box, juce::AudioProcessorValueTreeState& state, const juce::String& parameterId);

// A choice box under its caption (centred-left), filled from its choice parameter, with its
// tooltip and attachment, both added to content.
void setUpChoiceControl (juce::Component& content, juce::AudioProcessorValueTreeState& state, juce::Label& caption,
                         const juce::String& captionText, juce::ComboBox& box, const juce::String& parameterId,
                         const juce::String& tooltip,
                         std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment>& attachment);

// A knob as both editors draw them (vertical drag, arc from 1.2 pi to 2.8 pi, an editable 52 x 15
// text box below) under its caption, with its tooltip and attachment, both added to content.
void setUpRotaryKnob (juce::Component& content, juce::AudioProcessorValueTreeState& state, juce::Slider& knob,
                      void (*styleSlider) (juce::Slider&), juce::Label& caption, const juce::String& captionText,
                      const juce::String& parameterId, const juce::String& tooltip,
                      std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>& attachment);

// The key stability row both editors carry: the "KEY STABILITY" caption, the slider with its text
// box at the right, and the "Hold" switch, each added to content and attached. The editors style
// their sliders differently, so the slider's colours come from the caller.
void setUpKeyStabilityRow (juce::Component& content, juce::AudioProcessorValueTreeState& state, juce::Label& caption,
                           juce::Slider& slider, const juce::String& sliderTooltip, void (*styleSlider) (juce::Slider&),
                           std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>& sliderAttachment,
                           juce::ToggleButton& holdButton, const juce::String& holdTooltip,
                           std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>& holdAttachment);

// Sets a parameter from the editor inside one change gesture, so that a host records one undo step.
void setParameterInOneGesture (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                               float normalisedValue);
