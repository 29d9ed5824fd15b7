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

// What became of a load, save or delete. On failure, reason says what went wrong in words a user
// can act on, to be shown after the preset's name.
struct PresetResult
{
    bool ok = false;
    juce::String name;   // the preset acted on; for a save, the name it was stored under
    juce::String reason; // empty on success

    explicit operator bool() const noexcept { return ok; }

    static PresetResult success (const juce::String& presetName) { return { true, presetName, {} }; }
    static PresetResult failure (const juce::String& presetName, const juce::String& why) { return { false, presetName, why }; }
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
    bool isFactoryPreset (const juce::String& name) const;

    // Changes nothing when it fails.
    PresetResult loadPreset (const juce::String& name);

    // Stores the current settings as a user preset and makes it current. A factory preset's name,
    // in any case, always loads the factory settings, so such a save goes to the first free
    // "<name> 2", "<name> 3", ... instead; a name that differs from an existing user preset only
    // in case replaces that preset (one file on case-insensitive file systems) under its own name.
    // A failed save writes nothing and keeps the current name.
    PresetResult savePreset (const juce::String& name);

    // Removes a user preset's file. A failure keeps the current name.
    PresetResult deletePreset (const juce::String& name);
    void stepPreset (int step);
    void resetToDefaults();

    juce::AudioProcessorValueTreeState& apvts;
    std::vector<FactoryPreset> factoryPresets;
    juce::File presetFolder;
    juce::String currentPresetName;

private:
    juce::String nameToSaveUnder (const juce::String& cleanName) const;
    void setAllToDefaults();
    juce::String firstFactoryName() const;
};
