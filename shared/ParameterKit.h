#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Parameter building blocks of both processors. Float parameters carry the version hint 1 and
// choice, integer and boolean parameters 0; value texts round single-precision products, halves
// to the even neighbour.
namespace parameterkit
{
using TextFunction = juce::String (*) (float value, int maximumLength);

std::unique_ptr<juce::AudioParameterFloat> makeFloat (const char* id, const char* name, float start, float end,
                                                      float step, float defaultValue, TextFunction text);
std::unique_ptr<juce::AudioParameterChoice> makeChoice (const char* id, const char* name,
                                                        const juce::StringArray& choices, int defaultIndex);
std::unique_ptr<juce::AudioParameterBool> makeBool (const char* id, const char* name);

juce::String formatPercent (float value, int maximumLength);   // "12 %"
juce::String formatSemitones (float value, int maximumLength); // throat: six semitones per unit, "-2.1 st"

// One of the parameters that both processors carry with the same ID, display name, range, step,
// default and value text: "root_note", "scale_type", "custom_notes", "throat", "key_stability",
// "key_hold", "voice_range", "engine", "key_reset". Null for any other ID.
std::unique_ptr<juce::RangedAudioParameter> makeSharedParameter (const juce::String& id);
} // namespace parameterkit
