#include "shared/ParameterKit.h"

#include "analysis/NoteScale.h"

#include <cmath>
#include <limits>

namespace parameterkit
{
namespace
{
// The framework reads typed text through getValueForText and sets whatever it returns, in hosts'
// parameter entry and in the slider attachments alike; returning the current value is how text
// without a number leaves the control alone.
class TypedFloatParameter final : public juce::AudioParameterFloat
{
public:
    TypedFloatParameter (const juce::String& id, const juce::String& name, juce::NormalisableRange<float> r,
                         float defaultValue, TextFunction textFunction, ReadFunction readFunction)
        : juce::AudioParameterFloat (juce::ParameterID { id, 1 }, name, r, defaultValue,
                                     juce::AudioParameterFloatAttributes().withStringFromValueFunction (textFunction)),
          show (textFunction),
          read (readFunction)
    {
    }

    float getValueForText (const juce::String& text) const override
    {
        const auto plain = read (text);
        if (! plain || std::isnan (*plain))
            return convertTo0to1 (get());

        // Some texts stand for values the nearest step does not show: the retune time's "10 ms" lies
        // above 10 ms, whose nearest step shows "10.0 ms", and the throat's "-0.0 st" lies below 0.
        // A neighbouring step that shows exactly the typed text is the one meant.
        const float nearest = range.snapToLegalValue (juce::jlimit (range.start, range.end, *plain));
        const auto typed = text.trim();
        if (show (nearest, 0) != typed)
            for (const float step : { -range.interval, range.interval })
                if (const float neighbour = range.snapToLegalValue (nearest + step); show (neighbour, 0) == typed)
                    return convertTo0to1 (neighbour);
        return convertTo0to1 (nearest);
    }

private:
    const TextFunction show;
    const ReadFunction read;
};
} // namespace

std::unique_ptr<juce::AudioParameterFloat> makeFloat (const juce::String& id, const juce::String& name, float start,
                                                      float end, float step, float defaultValue, TextFunction text,
                                                      ReadFunction read)
{
    return std::make_unique<TypedFloatParameter> (id, name, juce::NormalisableRange<float> (start, end, step),
                                                  defaultValue, text, read);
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

std::optional<float> readNumber (const juce::String& text)
{
    const auto t = text.replaceCharacter (',', '.');
    int start = t.indexOfAnyOf ("0123456789");
    if (start < 0)
        return std::nullopt;
    if (start > 0 && t[start - 1] == '.')
        --start;
    if (start > 0 && (t[start - 1] == '-' || t[start - 1] == '+'))
        --start;
    return t.substring (start).getFloatValue();
}

std::optional<float> readPercent (const juce::String& text)
{
    const auto n = readNumber (text);
    return n ? std::optional<float> (*n / 100.0f) : std::nullopt;
}

std::optional<float> readMilliseconds (const juce::String& text)
{
    const auto n = readNumber (text);
    return n ? std::optional<float> (*n / 1000.0f) : std::nullopt;
}

std::optional<float> readDecibels (const juce::String& text)
{
    if (text.trim().startsWithIgnoreCase ("-inf"))
        return -std::numeric_limits<float>::infinity();
    return readNumber (text);
}

std::optional<float> readSemitones (const juce::String& text)
{
    const auto n = readNumber (text);
    return n ? std::optional<float> (*n / 6.0f) : std::nullopt;
}

std::optional<float> readPan (const juce::String& text)
{
    const auto t = text.trim().toUpperCase();
    if (t.startsWithChar ('C'))
        return 0.5f;
    auto amount = readNumber (t);
    if (! amount)
        return std::nullopt;
    if (t.startsWithChar ('L') || t.endsWithChar ('L'))
        *amount = -std::abs (*amount);
    else if (t.startsWithChar ('R') || t.endsWithChar ('R'))
        *amount = std::abs (*amount);
    return 0.5f + *amount / 200.0f;
}

std::optional<float> readRetuneTime (const juce::String& text)
{
    const auto ms = readNumber (text);
    if (! ms)
        return std::nullopt;
    // Times at or below 1 ms are the bottom of the range.
    return std::log (juce::jmax (*ms, 1.0f)) / std::log (400.0f);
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
        return makeFloat ("throat", "Throat", -1.0f, 1.0f, 0.001f, 0.0f, formatSemitones, readSemitones);
    if (id == "key_stability")
        return makeFloat ("key_stability", "Key Stability", 0.0f, 1.0f, 0.01f, 0.6f, formatPercent,
                          readPercent);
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
