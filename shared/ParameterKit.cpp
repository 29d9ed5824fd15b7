#include "shared/ParameterKit.h"

#include "analysis/NoteScale.h"

#include <cmath>
#include <initializer_list>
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
        if (! shows (nearest, text))
            for (const float step : { -range.interval, range.interval })
                if (const float neighbour = range.snapToLegalValue (nearest + step); shows (neighbour, text))
                    return convertTo0to1 (neighbour);
        return convertTo0to1 (nearest);
    }

    // Whether the value text of `value` is the typed text, with or without its unit ("10 ms" and
    // "10" are one step), whatever the spacing, case and kind of minus.
    bool shows (float value, const juce::String& typed) const
    {
        const auto squash = [] (const juce::String& s) { return normaliseTyped (s).removeCharacters (" ").toLowerCase(); };
        const auto shown = show (value, 0);
        const auto t = squash (typed);
        const int unitStart = shown.lastIndexOfChar (' ');
        return squash (shown) == t || (unitStart > 0 && squash (shown.substring (0, unitStart)) == t);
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

namespace
{
// A number typed with the unit after it; the unit trimmed and in lower case.
struct Quantity
{
    double number;
    juce::String unit;
};

std::optional<Quantity> readQuantity (const juce::String& text)
{
    const auto t = normaliseTyped (text);
    int i = 0;
    const bool negative = t[0] == '-';
    if (t[0] == '-' || t[0] == '+')
        ++i;
    const int digitsStart = i;
    while (juce::CharacterFunctions::isDigit (t[i]) || t[i] == ',' || t[i] == '.')
        ++i;
    const auto number = readDigits (t.substring (digitsStart, i));
    if (! number)
        return std::nullopt;
    return Quantity { negative ? -*number : *number, t.substring (i).trim().toLowerCase() };
}

bool isOneOf (const juce::String& unit, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (unit == name)
            return true;
    return false;
}

// A time typed in milliseconds or seconds, in milliseconds; a bare number is in milliseconds, as
// both time controls show them.
std::optional<double> readTimeInMilliseconds (const juce::String& text)
{
    const auto q = readQuantity (text);
    if (! q)
        return std::nullopt;
    if (isOneOf (q->unit, { "", "ms", "msec", "millisecond", "milliseconds" }))
        return q->number;
    if (isOneOf (q->unit, { "s", "sec", "secs", "second", "seconds" }))
        return q->number * 1000.0;
    return std::nullopt;
}
} // namespace

juce::String normaliseTyped (const juce::String& text)
{
    // The minus sign (U+2212) and the en dash (U+2013) come from some keyboards and copied text.
    return text.replaceCharacter ((juce::juce_wchar) 0x2212, '-').replaceCharacter ((juce::juce_wchar) 0x2013, '-').trim();
}

std::optional<double> readDigits (const juce::String& digits)
{
    if (! digits.containsAnyOf ("0123456789") || ! digits.containsOnly ("0123456789,."))
        return std::nullopt;

    const int commas = digits.length() - digits.removeCharacters (",").length();
    const int points = digits.length() - digits.removeCharacters (".").length();

    // The decimal separator is the one that comes last when both appear; a separator that appears
    // more than once groups thousands.
    juce::juce_wchar decimal = 0, group = 0;
    if (commas > 0 && points > 0)
    {
        decimal = digits.lastIndexOfChar (',') > digits.lastIndexOfChar ('.') ? ',' : '.';
        group = decimal == ',' ? '.' : ',';
    }
    else if (points > 0)
        (points == 1 ? decimal : group) = '.';
    else if (commas > 1)
        group = ',';
    else if (commas == 1)
    {
        // A thousands comma has one to three digits before it (not a lone 0) and exactly three
        // after; a decimal comma is anything else. Where it could be either, no value is read.
        const auto before = digits.upToFirstOccurrenceOf (",", false, false);
        const auto after = digits.fromFirstOccurrenceOf (",", false, false);
        if (after.length() == 3 && before.length() >= 1 && before.length() <= 3 && before != "0")
            return std::nullopt;
        decimal = ',';
    }

    auto whole = decimal != 0 ? digits.upToLastOccurrenceOf (juce::String::charToString (decimal), false, false) : digits;
    const auto fraction = decimal != 0 ? digits.fromLastOccurrenceOf (juce::String::charToString (decimal), false, false)
                                       : juce::String();
    if (fraction.containsAnyOf (",."))
        return std::nullopt;
    if (group != 0)
    {
        // Grouped digits: one to three, then groups of exactly three.
        juce::StringArray groups;
        groups.addTokens (whole, juce::String::charToString (group), {});
        for (int g = 0; g < groups.size(); ++g)
            if (groups[g].length() > 3 || groups[g].isEmpty() || (g > 0 && groups[g].length() != 3))
                return std::nullopt;
        whole = groups.joinIntoString ({});
    }
    if (whole.containsAnyOf (",."))
        return std::nullopt;
    return (whole + "." + fraction).getDoubleValue();
}

std::optional<float> readPercent (const juce::String& text)
{
    // No control shows a bare fraction, so a bare number is a percentage.
    const auto q = readQuantity (text);
    if (! q || ! isOneOf (q->unit, { "", "%", "percent" }))
        return std::nullopt;
    return (float) (q->number / 100.0);
}

std::optional<float> readMilliseconds (const juce::String& text)
{
    const auto ms = readTimeInMilliseconds (text);
    return ms ? std::optional<float> ((float) (*ms / 1000.0)) : std::nullopt;
}

std::optional<float> readDecibels (const juce::String& text)
{
    const auto t = normaliseTyped (text).toLowerCase();
    if (t.startsWith ("-inf") && isOneOf (t.substring (4).trim(), { "", "db" }))
        return -std::numeric_limits<float>::infinity();
    const auto q = readQuantity (t);
    if (! q || ! isOneOf (q->unit, { "", "db" }))
        return std::nullopt;
    return (float) q->number;
}

std::optional<float> readSemitones (const juce::String& text)
{
    const auto q = readQuantity (text);
    if (! q)
        return std::nullopt;
    if (isOneOf (q->unit, { "", "st", "semi", "semis", "semitone", "semitones" }))
        return (float) (q->number / 6.0);
    if (isOneOf (q->unit, { "ct", "cent", "cents" }))
        return (float) (q->number / 600.0);
    return std::nullopt;
}

std::optional<float> readPan (const juce::String& text)
{
    auto t = normaliseTyped (text).toUpperCase();
    if (isOneOf (t, { "C", "CENTER", "CENTRE" }))
        return 0.5f;
    // The side letter before or after the amount.
    int side = 0;
    if (t.startsWithChar ('L') || t.endsWithChar ('L'))
        side = -1;
    else if (t.startsWithChar ('R') || t.endsWithChar ('R'))
        side = 1;
    if (side != 0)
        t = (t.startsWithChar ('L') || t.startsWithChar ('R') ? t.substring (1) : t.dropLastCharacters (1)).trim();
    const auto q = readQuantity (t);
    if (! q || q->unit.isNotEmpty())
        return std::nullopt;
    const float amount = (float) (side == 0 ? q->number : side * std::abs (q->number));
    return 0.5f + amount / 200.0f;
}

std::optional<float> readRetuneTime (const juce::String& text)
{
    const auto ms = readTimeInMilliseconds (text);
    if (! ms)
        return std::nullopt;
    // Times at or below 1 ms are the bottom of the range.
    return (float) (std::log (juce::jmax (*ms, 1.0)) / std::log (400.0));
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
