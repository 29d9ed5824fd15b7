#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

// Parameter building blocks of both processors. Float parameters carry the version hint 1 and
// choice, integer and boolean parameters 0; value texts round single-precision products, halves
// to the even neighbour.
namespace parameterkit
{
using TextFunction = juce::String (*) (float value, int maximumLength);

// Reads typed text back into a plain value in the unit its value text shows; empty when the text
// holds no number, which leaves the parameter where it is.
using ReadFunction = std::optional<float> (*) (const juce::String& text);

// A float parameter that reads typed text (hosts' parameter entry and the editors' text boxes)
// with `read`. Out-of-range values clamp; text that is one of the parameter's own value texts
// lands on a value that shows that text.
std::unique_ptr<juce::AudioParameterFloat> makeFloat (const juce::String& id, const juce::String& name, float start,
                                                      float end, float step, float defaultValue, TextFunction text,
                                                      ReadFunction read);
std::unique_ptr<juce::AudioParameterChoice> makeChoice (const char* id, const char* name,
                                                        const juce::StringArray& choices, int defaultIndex);
std::unique_ptr<juce::AudioParameterBool> makeBool (const char* id, const char* name);

juce::String formatPercent (float value, int maximumLength);   // "12 %"
juce::String formatSemitones (float value, int maximumLength); // throat: six semitones per unit, "-2.1 st"

// Typed text trimmed, with the minus sign (U+2212) and the en dash read as "-".
juce::String normaliseTyped (const juce::String& text);

// Unsigned digits with "." or "," as the decimal separator or in groups of three ("1,000.5",
// "1.000,5", "2,5"). Empty where the text is not a number, or where one comma before three digits
// could be either ("1,000").
std::optional<double> readDigits (const juce::String& digits);

// Readers for the value texts: each takes a number (signed, the rest of the text its unit) with
// its control's own unit, a unit of the same kind in another scale, or none. Any other text,
// another kind of unit included, reads as no number.
std::optional<float> readPercent (const juce::String& text);      // "50", "50 %" -> 0.5
std::optional<float> readMilliseconds (const juce::String& text); // "120 ms", "0.12 s" -> 0.12 s
std::optional<float> readDecibels (const juce::String& text);     // "-6 dB"; "-inf" is the bottom of the range
std::optional<float> readSemitones (const juce::String& text);    // "3 st", "300 cents" -> 0.5 (six semitones per unit)
// "L30", "R20", "C"; a bare number is signed like a balance: "-30" is L30, "20" is R20.
std::optional<float> readPan (const juce::String& text);
// A retune time in milliseconds (or seconds) back to its 0..1 value (400^v ms).
std::optional<float> readRetuneTime (const juce::String& text);

// One of the parameters that both processors carry with the same ID, display name, range, step,
// default and value text: "root_note", "scale_type", "custom_notes", "throat", "key_stability",
// "key_hold", "voice_range", "engine", "key_reset". Null for any other ID.
std::unique_ptr<juce::RangedAudioParameter> makeSharedParameter (const juce::String& id);
} // namespace parameterkit
