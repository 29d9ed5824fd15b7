/*
 * Builds the harmony processor's parameter layout, its value-text formatters and its factory
 * presets. createParameterLayout registers the four per-voice groups first, then the global
 * controls, taking several definitions ready-made from parameterkit by ID alone. Every ID
 * registered here must match one in listenedParameterIds, and the defaults must match the initial
 * snapshot values in the processor. The formatters turn plain values into display text, and each
 * factory preset lists only the parameters it sets.
 */
#include "harmony/HarmonyEngineProcessor.h"

#include "analysis/NoteScale.h"
#include "shared/ParameterKit.h"

#include <memory>

// Every product is formed in single precision before rounding; roundToInt sends halves to the
// even neighbour.
juce::String HarmonyEngineProcessor::formatPercent (float value, int maximumLength)
{
    return parameterkit::formatPercent (value, maximumLength);
}

juce::String HarmonyEngineProcessor::formatPan (float value, int)
{
    // Maps 0..1 onto -100..100 and names the side: 0.35 gives -30, shown as "L30"; 0.5 gives "C";
    // and 0.8 gives 60, shown as "R60".
    const int amount = juce::roundToInt ((value - 0.5f) * 200.0f);
    if (amount == 0)
        return "C";
    return amount < 0 ? "L" + juce::String (-amount) : "R" + juce::String (amount);
}

juce::String HarmonyEngineProcessor::formatDecibels (float value, int)
{
    // The lead is muted at the bottom of the range, so say so.
    if (value <= -24.0f)
        return "-inf dB";
    // One decimal place, so 6 shows as "6.0 dB".
    return juce::String (value, 1) + " dB";
}

juce::String HarmonyEngineProcessor::formatSemitones (float value, int maximumLength)
{
    return parameterkit::formatSemitones (value, maximumLength);
}

juce::String HarmonyEngineProcessor::formatMilliseconds (float value, int)
{
    // Takes seconds and shows whole milliseconds: the glide default of 0.06 becomes "60 ms".
    return juce::String (juce::roundToInt (value * 1000.0f)) + " ms";
}

namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
using parameterkit::ReadFunction;
using parameterkit::readDecibels;
using parameterkit::readMilliseconds;
using parameterkit::readPan;
using parameterkit::readPercent;
using parameterkit::TextFunction;

// Wraps makeFloat so that each float parameter carries its range, step, default, display text and
// parser for typed text.
void addFloat (Layout& layout, const char* id, const char* name, float start, float end, float step,
               float defaultValue, TextFunction text, ReadFunction read)
{
    layout.add (parameterkit::makeFloat (id, name, start, end, step, defaultValue, text, read));
}

void addChoice (Layout& layout, const char* id, const char* name, const juce::StringArray& choices,
                int defaultIndex)
{
    layout.add (parameterkit::makeChoice (id, name, choices, defaultIndex));
}

void addBool (Layout& layout, const char* id, const char* name) { layout.add (parameterkit::makeBool (id, name)); }

// Adds a definition kept in parameterkit under this ID; its range and default come from there, not
// from this file.
void addShared (Layout& layout, const char* id) { layout.add (parameterkit::makeSharedParameter (id)); }
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout HarmonyEngineProcessor::createParameterLayout()
{
    Layout layout;

    // The position in this list is the value stored in voiceIntervals, so Off must stay at index 4
    // unless the processor's use of the index changes with it.
    const juce::StringArray intervals { "Close Above", "Wide Above", "Close Below", "Wide Below", "Off" };
    const char* const intervalIds[] { "voice1_interval", "voice2_interval", "voice3_interval", "voice4_interval" };
    const char* const intervalNames[] { "Voice 1", "Voice 2", "Voice 3", "Voice 4" };
    // These equal the initial values of voiceIntervals, which the processor holds until the first
    // change arrives, because listeners are not called at construction.
    const int intervalDefaults[] { 0, 2, 4, 4 };
    for (int i = 0; i < 4; ++i)
        addChoice (layout, intervalIds[i], intervalNames[i], intervals, intervalDefaults[i]);

    const char* const levelIds[] { "voice1_level", "voice2_level", "voice3_level", "voice4_level" };
    const char* const levelNames[] { "V1 Level", "V2 Level", "V3 Level", "V4 Level" };
    for (int i = 0; i < 4; ++i)
        addFloat (layout, levelIds[i], levelNames[i], 0.0f, 1.0f, 0.01f, 0.8f, formatPercent, readPercent);

    const char* const panIds[] { "voice1_pan", "voice2_pan", "voice3_pan", "voice4_pan" };
    const char* const panNames[] { "V1 Pan", "V2 Pan", "V3 Pan", "V4 Pan" };
    // These must equal the initial values of voicePans for the same reason as the interval
    // defaults.
    const float panDefaults[] { 0.35f, 0.65f, 0.2f, 0.8f };
    for (int i = 0; i < 4; ++i)
        addFloat (layout, panIds[i], panNames[i], 0.0f, 1.0f, 0.01f, panDefaults[i], formatPan, readPan);

    addFloat (layout, "mix", "Mix", 0.0f, 1.0f, 0.001f, 0.5f, formatPercent, readPercent);
    // The lower bound of -24 dB is also the value that formatDecibels shows as muted.
    addFloat (layout, "lead_gain", "Lead Gain", -24.0f, 12.0f, 0.1f, 0.0f, formatDecibels, readDecibels);
    addChoice (layout, "mode", "Scale Mode", getModeNames(), 0);
    addShared (layout, "root_note");
    addShared (layout, "scale_type");
    addShared (layout, "custom_notes");
    addShared (layout, "throat");
    addBool (layout, "autotune_on", "Autotune");
    addBool (layout, "freeze_pitch", "Freeze Pitch");
    addFloat (layout, "humanize", "Humanize", 0.0f, 1.0f, 0.01f, 0.0f, formatPercent, readPercent);
    addFloat (layout, "detune", "Detune", 0.0f, 1.0f, 0.01f, 0.0f, formatPercent, readPercent);
    // The only range above 1, so full width sits at the middle, at the default of 1.
    addFloat (layout, "harmony_width", "Width", 0.0f, 2.0f, 0.01f, 1.0f, formatPercent, readPercent);
    addFloat (layout, "harmony_reverb", "Reverb", 0.0f, 1.0f, 0.01f, 0.0f, formatPercent, readPercent);
    addFloat (layout, "reverb_size", "Reverb Size", 0.0f, 1.0f, 0.01f, 0.5f, formatPercent, readPercent);
    addFloat (layout, "pitch_thresh", "Sensitivity", 0.3f, 0.95f, 0.01f, 0.55f, formatPercent, readPercent);
    // Stored in seconds from 0 to 0.25 and shown by formatMilliseconds as 0 to 250 ms.
    addFloat (layout, "glide", "Glide", 0.0f, 0.25f, 0.001f, 0.06f, formatMilliseconds, readMilliseconds);
    addShared (layout, "voice_range");
    // The choice index 0..2 is what the processor stores in keySource.
    addChoice (layout, "key_source", "Key Source", { "MIDI", "Audio", "MIDI + Audio" }, 0);
    addShared (layout, "key_stability");
    addShared (layout, "key_hold");
    addShared (layout, "engine");
    addShared (layout, "key_reset");

    return layout;
}

std::vector<FactoryPreset> HarmonyEngineProcessor::factoryPresets()
{
    // Interval values are choice indices, so "Third Above" turns voices 2 to 4 Off with 4 and
    // keeps voice 1 at Close Above; "Default" sets nothing of its own.
    return {
        { "Default", {} },
        { "Third Above",
          { { "voice1_interval", 0 }, { "voice2_interval", 4 }, { "voice3_interval", 4 }, { "voice4_interval", 4 },
            { "mix", 0.42f }, { "voice1_pan", 0.5f } } },
        { "Wide Duet",
          { { "voice1_interval", 1 }, { "voice2_interval", 3 }, { "voice3_interval", 4 }, { "voice4_interval", 4 },
            { "voice1_pan", 0.28f }, { "voice2_pan", 0.72f }, { "mix", 0.46f }, { "detune", 0.18f },
            { "harmony_width", 1.15f } } },
        { "Full Stack",
          { { "voice1_interval", 0 }, { "voice2_interval", 1 }, { "voice3_interval", 2 }, { "voice4_interval", 3 },
            { "voice1_pan", 0.3f }, { "voice2_pan", 0.7f }, { "voice3_pan", 0.2f }, { "voice4_pan", 0.8f },
            { "mix", 0.52f }, { "detune", 0.35f }, { "humanize", 0.25f } } },
        { "Wide Choir",
          { { "voice1_interval", 0 }, { "voice2_interval", 1 }, { "voice3_interval", 2 }, { "voice4_interval", 3 },
            { "voice1_pan", 0.12f }, { "voice2_pan", 0.88f }, { "voice3_pan", 0.28f }, { "voice4_pan", 0.72f },
            { "mix", 0.58f }, { "detune", 0.65f }, { "humanize", 0.45f }, { "throat", 0.22f }, { "glide", 0.1f } } },
        { "Subtle Double",
          { { "voice1_interval", 0 }, { "voice2_interval", 4 }, { "voice3_interval", 4 }, { "voice4_interval", 4 },
            { "voice1_level", 0.45f }, { "voice1_pan", 0.5f }, { "mix", 0.22f }, { "detune", 0.2f },
            { "humanize", 0.15f } } },
        { "Low Harmony",
          { { "voice1_interval", 2 }, { "voice2_interval", 3 }, { "voice3_interval", 4 }, { "voice4_interval", 4 },
            { "voice1_pan", 0.42f }, { "voice2_pan", 0.58f }, { "mix", 0.44f }, { "throat", -0.25f },
            { "detune", 0.22f } } },
    };
}
