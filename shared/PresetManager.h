#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

// One parameter value of a built-in preset: the plain value in the parameter's own range
// (a choice index for choices, 0 or 1 for booleans).
struct PresetValue
{
    const char* paramId = nullptr;
    float value = 0.0f;
};

// A built-in preset. Parameters it does not list return to their defaults when it loads.
struct FactoryPreset
{
    const char* name = nullptr;
    std::vector<PresetValue> values;
};

// Lists, loads, saves, deletes and steps through the presets of one parameter state.
// Message thread only.
class PresetManager
{
public:
    // User presets live in <user application data>/Sorivanta/<productName>/Presets.
    PresetManager (juce::AudioProcessorValueTreeState& state, const juce::String& productName,
                   std::vector<FactoryPreset> factory);

    // Same, with an explicit user preset folder (tests keep away from the real user folder).
    PresetManager (juce::AudioProcessorValueTreeState& state, std::vector<FactoryPreset> factory,
                   const juce::File& folder);

    static juce::File defaultPresetFolder (const juce::String& productName);

    juce::StringArray getUserPresetNames() const;
    juce::StringArray getAllPresetNames() const;
    bool isUserPreset (const juce::String& name) const;

    void loadPreset (const juce::String& name);
    void savePreset (const juce::String& name);
    void deletePreset (const juce::String& name);
    void stepPreset (int step);
    void resetToDefaults();

    juce::AudioProcessorValueTreeState& apvts;
    std::vector<FactoryPreset> factoryPresets;
    juce::File presetFolder;
    juce::String currentPresetName;

private:
    // Returns whether the preset was applied.
    bool applyPreset (const juce::String& name);
    bool isFactoryName (const juce::String& name) const;
    void setAllToDefaults();
    juce::String firstFactoryName() const;
};
