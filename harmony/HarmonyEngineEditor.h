#pragma once

#include "harmony/HarmonyEngineProcessor.h"
#include "harmony/VoiceScope.h"
#include "shared/EditorFrame.h"
#include "shared/PresetBar.h"
#include "shared/SorivantaLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The harmony engine's editor. Every control lives on one 784 x 732 design-space component that
// is laid out once and scaled uniformly to the window; a 33 ms timer polls the processor's
// published values for the read-outs and the scope. The editor changes the processor only through
// parameters and the "editorWidth" property of the parameter state.
class HarmonyEngineEditor : public juce::AudioProcessorEditor,
                            public juce::Timer
{
public:
    static constexpr int designWidth = 784;
    static constexpr int designHeight = 732;

    explicit HarmonyEngineEditor (HarmonyEngineProcessor&);
    ~HarmonyEngineEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    // The design space: paints through the editor and lays out through it, nothing else.
    class Content : public juce::Component
    {
    public:
        explicit Content (HarmonyEngineEditor& ownerEditor) : owner (ownerEditor) {}
        void paint (juce::Graphics& g) override { owner.paintContent (g); }
        void resized() override { owner.layoutContent(); }

        HarmonyEngineEditor& owner;
    };

    // The controls of one harmony voice; plain members whose components are children of the Content.
    struct VoiceStrip
    {
        juce::Label numberLabel;
        juce::ComboBox intervalBox;
        juce::Slider levelSlider;
        juce::Slider panKnob;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> intervalAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> levelAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> panAttachment;
    };

    void paintContent (juce::Graphics&);
    void layoutContent();
    void updateModeControls (int mode);
    static void styleKnob (juce::Slider&);

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    // Fields in construction order; destruction runs in reverse, so every attachment goes before
    // its control and the look-and-feel after every component that used it.
    HarmonyEngineProcessor& processor;
    juce::AudioProcessorValueTreeState& parameters;
    SorivantaLookAndFeel lookAndFeel;
    juce::TooltipWindow tooltipWindow;
    Content content;
    VoiceStrip voiceStrips[4];

    juce::Slider mixKnob;         juce::Label mixCaption;
    juce::Slider leadKnob;        juce::Label leadCaption;
    juce::Slider glideKnob;       juce::Label glideCaption;
    juce::Slider sensitivityKnob; juce::Label sensitivityCaption;
    juce::Slider throatKnob;      juce::Label throatCaption;
    juce::Slider detuneKnob;      juce::Label detuneCaption;
    juce::Slider humanizeKnob;    juce::Label humanizeCaption;
    juce::Slider widthKnob;       juce::Label widthCaption;
    juce::Slider reverbKnob;      juce::Label reverbCaption;
    juce::Slider sizeKnob;        juce::Label sizeCaption;
    std::unique_ptr<SliderAttachment> knobAttachments[10];

    juce::Label engineCaption;
    juce::ComboBox engineBox;
    juce::Label statusLabel;
    std::unique_ptr<ComboBoxAttachment> engineAttachment;

    PresetBar presetBar;

    ScreenFit screenFit { *this };

    juce::Label voiceCaption;
    juce::ComboBox voiceBox;
    std::unique_ptr<ComboBoxAttachment> voiceAttachment;

    juce::Label keySourceCaption;
    juce::ComboBox keySourceBox;
    std::unique_ptr<ComboBoxAttachment> keySourceAttachment;
    juce::Rectangle<int> keySourceDot;
    bool sidechainDotLit = false; // the sidechain flag as of the last repaint of the dot

    juce::Label keyStabilityCaption;
    juce::Slider keyStabilitySlider;
    juce::ToggleButton holdButton { "Hold" };
    std::unique_ptr<SliderAttachment> keyStabilityAttachment;
    std::unique_ptr<ButtonAttachment> holdAttachment;

    juce::Label modeCaption;
    juce::ComboBox modeBox;
    juce::Label rootCaption;
    juce::ComboBox rootBox;
    juce::Label scaleCaption;
    juce::ComboBox scaleBox;
    std::unique_ptr<ComboBoxAttachment> modeAttachment;
    std::unique_ptr<ComboBoxAttachment> rootAttachment;
    std::unique_ptr<ComboBoxAttachment> scaleAttachment;

    int lastMode = -1;

    juce::ToggleButton autotuneButton { "Autotune" };
    juce::ToggleButton freezeButton { "Freeze" };
    juce::TextButton resetKeyButton { "Reset Key" };
    std::unique_ptr<ButtonAttachment> autotuneAttachment;
    std::unique_ptr<ButtonAttachment> freezeAttachment;

    juce::Label keyLabel;
    juce::Label chordLabel;
    juce::Label inputLabel;
    juce::Rectangle<int> readoutCaptionAreas[3];

    juce::String versionText;

    VoiceScope voiceScope;

    juce::Rectangle<int> sectionCaptionAreas[5];

private:
    void resetKey();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HarmonyEngineEditor)
};
