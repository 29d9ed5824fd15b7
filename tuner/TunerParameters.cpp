/*
 * Builds the tuner's parameter layout, its factory presets and the text shown for retune speed.
 * Tuner-specific floats come from parameterkit's makeFloat, percent ones through
 * makePercentParameter, and the parameters common to several products come from
 * makeSharedParameter by ID alone. Presets name parameters by the same IDs the layout registers.
 */
#include "tuner/TunerProcessor.h"

#include "shared/ParameterKit.h"

#include <cmath>

// Every product is formed in single precision before it is rounded or formatted; roundToInt
// sends exact halves to the even neighbour.
juce::String formatRetuneTime (float value, int)
{
    // Maps 0..1 exponentially to 1..400 ms: 0 gives 1 ms, 0.5 gives 20 ms, 1 gives 400 ms, and the
    // default 0.15 gives about 2.46 ms.
    const float ms = std::pow (400.0f, value) * 0.001f * 1000.0f;
    // Below 10 ms one decimal is kept ("2.5 ms"); from 10 ms on the value is rounded to whole
    // milliseconds ("20 ms").
    if (ms < 10.0f)
        return juce::String (ms, 1) + " ms";
    return juce::String (juce::roundToInt (ms)) + " ms";
}

juce::String TunerProcessor::formatPercent (float value, int maximumLength)
{
    return parameterkit::formatPercent (value, maximumLength);
}

juce::String TunerProcessor::formatSemitones (float value, int maximumLength)
{
    return parameterkit::formatSemitones (value, maximumLength);
}

using parameterkit::makeChoice;
using parameterkit::makeFloat;
using parameterkit::makeSharedParameter;

std::unique_ptr<juce::AudioParameterFloat> makePercentParameter (const juce::String& id, const juce::String& name,
                                                                 float defaultValue)
{
    return makeFloat (id, name, 0.0f, 1.0f, 0.001f, defaultValue, parameterkit::formatPercent,
                      parameterkit::readPercent);
}

juce::AudioProcessorValueTreeState::ParameterLayout TunerProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // Stored as a normalised 0..1 value; formatRetuneTime shows it as milliseconds and
    // readRetuneTime parses such text back.
    layout.add (makeFloat ("retune_speed", "Retune Speed", 0.0f, 1.0f, 0.001f, 0.15f, formatRetuneTime,
                           parameterkit::readRetuneTime));
    layout.add (makePercentParameter ("flex_tune", "Flex-Tune", 1.0f));
    layout.add (makePercentParameter ("humanize", "Humanize", 0.0f));
    layout.add (makeSharedParameter ("throat"));
    layout.add (makePercentParameter ("nat_vibrato", "Nat. Vibrato", 0.0f));
    // Narrower range than the other percents: 0.3..0.95, default 0.55.
    layout.add (makeFloat ("tracking", "Tracking", 0.3f, 0.95f, 0.01f, 0.55f, formatPercent,
                           parameterkit::readPercent));
    layout.add (makeChoice ("mode", "Mode", getModeNames(), 0));
    for (auto* id : { "root_note", "scale_type", "custom_notes", "key_stability", "key_hold", "voice_range", "engine",
                      "key_reset" })
        layout.add (makeSharedParameter (id));
    return layout;
}

// Each preset lists only the parameter IDs it sets; "Default" sets none, and "mode" is given as a
// choice index.
std::vector<FactoryPreset> TunerProcessor::factoryPresets()
{
    return {
        { "Default", {} },
        { "Hard Tune", { { "retune_speed", 0.0f }, { "flex_tune", 1.0f }, { "humanize", 0.0f },
                         { "nat_vibrato", 0.0f }, { "mode", 3.0f } } },
        { "Tight Pop", { { "retune_speed", 0.18f }, { "flex_tune", 1.0f }, { "humanize", 0.15f },
                         { "nat_vibrato", 0.25f } } },
        { "Natural Vocal", { { "retune_speed", 0.52f }, { "flex_tune", 0.78f }, { "humanize", 0.45f },
                             { "nat_vibrato", 0.55f } } },
        { "Subtle Polish", { { "retune_speed", 0.7f }, { "flex_tune", 0.5f }, { "humanize", 0.6f },
                             { "nat_vibrato", 0.75f } } },
        { "Live (Low Latency)", { { "retune_speed", 0.25f }, { "flex_tune", 0.9f }, { "humanize", 0.2f } } },
        { "Deep / Chesty", { { "throat", -0.35f }, { "retune_speed", 0.45f }, { "flex_tune", 0.8f },
                             { "humanize", 0.35f }, { "nat_vibrato", 0.4f } } },
    };
}
