#pragma once

#include "shared/EditorFrame.h"
#include "shared/PresetBar.h"
#include "shared/SorivantaLookAndFeel.h"
#include "tuner/MiniKeyboard.h"
#include "tuner/PitchScope.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

class TunerProcessor;

// Places one knob cell of the "Tune" grid: caption on top, knob below, centred in its column.
void layoutKnobCell (juce::Slider& knob, juce::Label& caption, int column, int rowTop);

// The tuner's window. Every control lives on Content, laid out once in a 560 x 660 design space
// and scaled uniformly to the window. A 33 ms timer polls the processor's published values;
// parameters change only through attachments, the keyboard's edits and Reset Key.
class TunerEditor : public juce::AudioProcessorEditor,
                    public juce::Timer
{
public:
    static constexpr int designWidth = 560, designHeight = 660;

    explicit TunerEditor (TunerProcessor& processorToEdit);
    ~TunerEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    void layoutContent();
    void paintContent (juce::Graphics& g);
    // Applies visibility, keyboard editing and the keyboard caption when the mode changed.
    void updateModeControls (int mode);
    static void styleKnob (juce::Slider& slider);

    // Writes a keyboard edit to "custom_notes" as one gesture.
    void keyboardEdited (int newMask);
    // Pulses "key_reset" as one gesture; the processor sets it back.
    void resetKey();

    struct Content : public juce::Component
    {
        explicit Content (TunerEditor& ownerEditor) : owner (ownerEditor) {}
        void paint (juce::Graphics& g) override { owner.paintContent (g); }
        void resized() override { owner.layoutContent(); }

        TunerEditor& owner;
    };

    TunerProcessor& processor;
    juce::AudioProcessorValueTreeState& parameters;
    SorivantaLookAndFeel lookAndFeel;
    juce::TooltipWindow tooltipWindow;
    Content content;

    juce::Slider retuneKnob;
    juce::Label retuneCaption;
    juce::Slider flexTuneKnob;
    juce::Label flexTuneCaption;
    juce::Slider humanizeKnob;
    juce::Label humanizeCaption;
    juce::Slider throatKnob;
    juce::Label throatCaption;
    juce::Slider vibratoKnob;
    juce::Label vibratoCaption;
    juce::Slider trackingKnob;
    juce::Label trackingCaption;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, 6> knobAttachments;

    juce::Label modeCaption;
    juce::ComboBox modeBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> modeAttachment;

    juce::Label rootCaption;
    juce::ComboBox rootBox;
    juce::Label scaleCaption;
    juce::ComboBox scaleBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> rootAttachment, scaleAttachment;

    PitchScope pitchScope;
    juce::Label keyboardCaption;
    MiniKeyboard keyboard;

    juce::Label engineCaption;
    juce::ComboBox engineBox;
    juce::Label statusLabel;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> engineAttachment;

    juce::Label voiceCaption;
    juce::ComboBox voiceBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> voiceAttachment;

    juce::Label keyStabilityCaption;
    juce::Slider keyStabilitySlider;
    juce::ToggleButton holdButton { "Hold" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> keyStabilityAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> holdAttachment;

    juce::TextButton resetKeyButton { "Reset Key" };
    juce::Label pitchLabel, keyLabel;

    int lastMode = -1;
    juce::String versionText;
    juce::Rectangle<int> keyboardPanel;
    int footerTop = 0;
    juce::Rectangle<int> tuneCaptionArea, scaleSourceCaptionArea;

    // Preset manager, box, step, save and delete buttons, and the band behind them.
    PresetBar presetBar;

    ScreenFit screenFit { *this };

private:
    struct KnobSpec
    {
        juce::Slider* knob;
        juce::Label* caption;
        const char* captionText;
        const char* parameterId;
        const char* tooltip;
    };

    std::array<KnobSpec, 6> knobSpecs() noexcept;
    void setUpKnob (const KnobSpec& spec, int index);
    void setUpChoice (juce::Label& caption, const char* captionText, juce::ComboBox& box, const char* parameterId,
                      const char* tooltip, std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment>& attachment);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TunerEditor)
};
