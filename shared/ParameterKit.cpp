#include "shared/ParameterKit.h"

#include "analysis/NoteScale.h"

namespace parameterkit
{
std::unique_ptr<juce::AudioParameterFloat> makeFloat (const char* id, const char* name, float start, float end,
                                                      float step, float defaultValue, TextFunction text)
{
    return std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { id, 1 }, name, juce::NormalisableRange<float> (start, end, step), defaultValue,
        juce::AudioParameterFloatAttributes().withStringFromValueFunction (text));
}

std::unique_ptr<juce::AudioParameterChoice> makeChoice (const char* id, const char* name,
                                                        const juce::StringArray& choices, int defaultIndex)
{
    return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 0 }, name, choices, defaultIndex);
}

std::unique_ptr<juce::AudioParameterBool> makeBool (const char* id, const char* name)
{
    return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 0 }, name, false);
}

juce::String formatPercent (float value, int)
{
    return juce::String (juce::roundToInt (value * 100.0f)) + " %";
}

juce::String formatSemitones (float value, int)
{
    return juce::String (value * 6.0f, 1) + " st";
}

std::unique_ptr<juce::RangedAudioParameter> makeSharedParameter (const juce::String& id)
{
    if (id == "root_note")
        return makeChoice ("root_note", "Root Note", getRootNames(), 0);
    if (id == "scale_type")
        return makeChoice ("scale_type", "Scale Type", getScaleNames(), 0);
    if (id == "custom_notes")
        return std::make_unique<juce::AudioParameterInt> (juce::ParameterID { "custom_notes", 0 }, "Custom Notes",
                                                          0, 4095, 4095);
    if (id == "throat")
        return makeFloat ("throat", "Throat", -1.0f, 1.0f, 0.001f, 0.0f, formatSemitones);
    if (id == "key_stability")
        return makeFloat ("key_stability", "Key Stability", 0.0f, 1.0f, 0.01f, 0.6f, formatPercent);
    if (id == "key_hold")
        return makeBool ("key_hold", "Hold Key");
    if (id == "voice_range")
        return makeChoice ("voice_range", "Voice Range", { "Low", "Mid", "High" }, 1);
    if (id == "engine")
        return makeChoice ("engine", "Engine", { "Studio", "Signalsmith", "Live (PSOLA)", "Auto (Live / Studio)" }, 3);
    if (id == "key_reset")
        return makeBool ("key_reset", "Reset Key");
    return nullptr;
}
} // namespace parameterkit
