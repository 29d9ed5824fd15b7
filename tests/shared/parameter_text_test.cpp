#include "harmony/HarmonyEngineEditor.h"
#include "harmony/HarmonyEngineProcessor.h"
#include "shared/ParameterKit.h"
#include "tests/support/EditorUser.h"
#include "tuner/TunerEditor.h"
#include "tuner/TunerProcessor.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

// Typed values on every float parameter of both processors: what a host's parameter entry and
// the editors' text boxes make of a typed text. Expected texts are what each value text shows for
// the typed amount in its own unit.
namespace
{
struct Typed
{
    const char* text;
    const char* shows; // unchanged: the value stays where it was
};
using Cases = std::vector<Typed>;
constexpr const char* unchanged = nullptr;

// U+2212 (minus sign) and U+2013 (en dash), as some keyboards and copied text give them.
#define MINUS "\xe2\x88\x92"
#define EN_DASH "\xe2\x80\x93"

// No control shows a bare fraction, so "0.75" is 0.75 %. A comma before exactly three digits may
// group thousands; the value then stays. Units of another kind of control leave it too.
const Cases percent { { "50", "50 %" },   { "50 %", "50 %" }, { "50%", "50 %" },  { " 7 % ", "7 %" },
                      { "12.4", "12 %" }, { "150", "100 %" }, { "-20", "0 %" },   { MINUS "20", "0 %" },
                      { "33,3", "33 %" }, { "0.75", "1 %" },  { "1,000", unchanged }, { "-6 dB", unchanged },
                      { "20 ms", unchanged }, { "3 st", unchanged }, { "50 %%", unchanged }, { "abc 50", unchanged } };
const Cases sensitivity { { "50", "50 %" }, { "80 %", "80 %" }, { "10", "30 %" }, { "99", "95 %" },
                          { "-6 dB", unchanged } };
const Cases width { { "150", "150 %" }, { "50%", "50 %" }, { "250", "200 %" }, { "0", "0 %" },
                    { "1,500", unchanged }, { "1,500.0", "200 %" }, { "0,250", "0 %" }, { "-6 dB", unchanged } };
// A bare number is a signed balance: negative is left.
const Cases pan { { "L30", "L30" },   { "R20", "R20" },   { "C", "C" },           { "c", "C" },
                  { "l 30", "L30" },  { "30L", "L30" },   { "R 100", "R100" },    { "-30", "L30" },
                  { "20", "R20" },    { "0", "C" },       { "L150", "L100" },     { MINUS "30", "L30" },
                  { "centre", "C" },  { "30 %", unchanged }, { "-6 dB", unchanged }, { "L30 dB", unchanged } };
const Cases decibels { { "-6", "-6.0 dB" },      { "-6 dB", "-6.0 dB" },     { "3.5dB", "3.5 dB" },
                       { "-6,5 dB", "-6.5 dB" }, { "-23.9", "-23.9 dB" },    { "-inf", "-inf dB" },
                       { "-INF dB", "-inf dB" }, { "-30", "-inf dB" },       { "20", "12.0 dB" },
                       { MINUS "6 dB", "-6.0 dB" }, { EN_DASH "6 dB", "-6.0 dB" }, { MINUS "inf", "-inf dB" },
                       { "+6 dB", "6.0 dB" },    { "50 %", unchanged },      { "3 st", unchanged },
                       { "-6 dBs", unchanged } };
const Cases glide { { "100", "100 ms" },    { "120 ms", "120 ms" }, { "0", "0 ms" },      { "1000", "250 ms" },
                    { "0.2 s", "200 ms" },  { "0,1 s", "100 ms" },  { ".05s", "50 ms" },  { "1.5 sec", "250 ms" },
                    { "1,000 ms", unchanged }, { "1,000.0 ms", "250 ms" }, { "-6 dB", unchanged }, { "50 %", unchanged },
                    { "3 st", unchanged } };
const Cases semitones { { "3", "3.0 st" },          { "3 st", "3.0 st" },        { "-2.1 st", "-2.1 st" },
                        { "-1.5", "-1.5 st" },      { "10", "6.0 st" },          { "300 cents", "3.0 st" },
                        { "-150 ct", "-1.5 st" },   { "2 semitones", "2.0 st" }, { MINUS "1.5 st", "-1.5 st" },
                        { EN_DASH "2", "-2.0 st" }, { "2,5", "2.5 st" },         { "-6 dB", unchanged },
                        { "20 ms", unchanged },     { "50 %", unchanged } };
// The correction time runs from 1 ms to 400 ms, exponentially. Near 10 ms several steps show
// "10 ms" and one below them "10.0 ms"; "10" and "10 ms" land on the same one.
const Cases retune { { "20", "20 ms" },    { "20 ms", "20 ms" },   { "2.5 ms", "2.5 ms" }, { "100", "100 ms" },
                     { "400", "400 ms" },  { "1", "1.0 ms" },      { "0", "1.0 ms" },      { "1000", "400 ms" },
                     { "0.02 s", "20 ms" }, { "0,1 s", "100 ms" }, { "10", "10 ms" },      { "10 ms", "10 ms" },
                     { "10.0", "10.0 ms" }, { "-6 dB", unchanged }, { "50 %", unchanged } };

const std::map<juce::String, const Cases*> harmonyCases {
    { "voice1_level", &percent },  { "voice2_level", &percent },    { "voice3_level", &percent },
    { "voice4_level", &percent },  { "voice1_pan", &pan },          { "voice2_pan", &pan },
    { "voice3_pan", &pan },        { "voice4_pan", &pan },          { "mix", &percent },
    { "lead_gain", &decibels },    { "throat", &semitones },        { "humanize", &percent },
    { "detune", &percent },        { "harmony_width", &width },     { "harmony_reverb", &percent },
    { "reverb_size", &percent },   { "pitch_thresh", &sensitivity }, { "glide", &glide },
    { "key_stability", &percent },
};

const std::map<juce::String, const Cases*> tunerCases {
    { "retune_speed", &retune },  { "flex_tune", &percent },    { "humanize", &percent }, { "throat", &semitones },
    { "nat_vibrato", &percent },  { "tracking", &sensitivity }, { "key_stability", &percent },
};

struct FloatParameter
{
    juce::AudioParameterFloat* parameter;
    const Cases* cases;
};

// Every float parameter the processor reports, with its cases; a float parameter the table does
// not know fails here, and so does a table entry the processor no longer has.
std::vector<FloatParameter> floatParameters (juce::AudioProcessor& processor,
                                             const std::map<juce::String, const Cases*>& table)
{
    std::vector<FloatParameter> found;
    for (auto* p : processor.getParameters())
    {
        auto* f = dynamic_cast<juce::AudioParameterFloat*> (p);
        if (f == nullptr)
            continue;
        const auto row = table.find (f->paramID);
        if (row == table.end())
            ADD_FAILURE() << "no typed-text cases for float parameter " << f->paramID;
        else
            found.push_back ({ f, row->second });
    }
    EXPECT_EQ (found.size(), table.size()) << processor.getName();
    return found;
}

void setPlain (juce::AudioParameterFloat& p, float plain) { p.setValueNotifyingHost (p.convertTo0to1 (plain)); }

// Enters text the way a host's parameter entry does.
void enter (juce::AudioProcessorParameter& p, const juce::String& text)
{
    p.setValueNotifyingHost (p.getValueForText (text));
}

template <typename Body>
void forBothProcessors (Body&& body)
{
    HarmonyEngineProcessor harmony;
    TunerProcessor tuner;
    for (const auto& f : floatParameters (harmony, harmonyCases))
        body (f);
    for (const auto& f : floatParameters (tuner, tunerCases))
        body (f);
}
} // namespace

// Each step's text, typed with and without its unit, lands on one value that shows that text.
TEST (ParameterText, EveryValueTextReadsBackToItself)
{
    forBothProcessors ([] (const FloatParameter& f) {
        auto& p = *f.parameter;
        const auto& range = p.getNormalisableRange();
        const int steps = juce::roundToInt ((range.end - range.start) / range.interval);
        juce::StringArray wrong, twoValues;
        for (int i = 0; i <= steps; ++i)
        {
            setPlain (p, range.start + (float) i * range.interval);
            const auto text = p.getCurrentValueAsText();
            setPlain (p, 2 * i < steps ? range.end : range.start); // away, so that ignoring the text fails
            enter (p, text);
            if (p.getCurrentValueAsText() != text)
                wrong.addIfNotAlreadyThere (text + " -> " + p.getCurrentValueAsText());

            const auto withUnit = p.get();
            const auto number = text.upToLastOccurrenceOf (" ", false, false);
            setPlain (p, 2 * i < steps ? range.end : range.start);
            enter (p, number);
            if (p.get() != withUnit)
                twoValues.addIfNotAlreadyThere (text + " / " + number);
        }
        EXPECT_TRUE (wrong.isEmpty()) << p.paramID << ": " << wrong.size() << " texts read back wrong, e.g. "
                                      << wrong.joinIntoString (", ", 0, 4);
        EXPECT_TRUE (twoValues.isEmpty()) << p.paramID << ": " << twoValues.size()
                                          << " texts give another value without their unit, e.g. "
                                          << twoValues.joinIntoString (", ", 0, 4);
    });
}

TEST (ParameterText, TypedNumbersReadInTheUnitShown)
{
    forBothProcessors ([] (const FloatParameter& f) {
        auto& p = *f.parameter;
        // From both ends, so that a text that leaves the value alone cannot pass by chance.
        for (const auto& c : *f.cases)
            for (const float from : { p.getNormalisableRange().start, p.getNormalisableRange().end })
            {
                setPlain (p, from);
                const auto before = p.getCurrentValueAsText();
                enter (p, juce::CharPointer_UTF8 (c.text));
                EXPECT_EQ (p.getCurrentValueAsText(), c.shows == unchanged ? before : juce::String (juce::CharPointer_UTF8 (c.shows)))
                    << p.paramID << " typed \"" << c.text << "\" from " << from;
            }
    });
}

// Commas and points: a thousands separator never becomes a decimal point, and one comma that could
// be either reads as no number.
TEST (ParameterText, DigitsWithSeparators)
{
    const struct
    {
        const char* digits;
        std::optional<double> value;
    } cases[] {
        { "2,5", 2.5 },          { "0,250", 0.25 },        { "1,0000", 1.0 },      { "12345,678", 12345.678 },
        { ",5", 0.5 },           { ".5", 0.5 },            { "5.", 5.0 },          { "1.000", 1.0 },
        { "1,000", {} },         { "999,999", {} },        { "1,000.5", 1000.5 },  { "1.000,5", 1000.5 },
        { "1,000,000", 1.0e6 },  { "1.000.000", 1.0e6 },   { "1,00,000", {} },     { "1,5.3", {} },
        { "1.5,3", {} },         { "1.2.3,4", {} },        { ",", {} },            { "", {} },
    };
    for (const auto& c : cases)
    {
        const auto read = parameterkit::readDigits (c.digits);
        EXPECT_EQ (read.has_value(), c.value.has_value()) << c.digits;
        if (read && c.value)
        {
            EXPECT_DOUBLE_EQ (*read, *c.value) << c.digits;
        }
    }
}

TEST (ParameterText, TextWithoutANumberLeavesTheValueAlone)
{
    forBothProcessors ([] (const FloatParameter& f) {
        auto& p = *f.parameter;
        // Two thirds of the way up: no parameter's default or end, so a fallback would show.
        const auto& range = p.getNormalisableRange();
        setPlain (p, range.start + (range.end - range.start) * 2.0f / 3.0f);
        const float before = p.get();
        for (const char* text : { "abc", "", "   ", "%", "ms", "dB", "st", "-", ".", "inf", "L", "R" })
        {
            enter (p, text);
            EXPECT_EQ (p.get(), before) << p.paramID << " typed \"" << text << "\"";
        }
    });
}

namespace
{
void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

// An editor in a real window on the (virtual) display, so that its text boxes take the keyboard.
struct OnScreen
{
    explicit OnScreen (juce::Component& editor)
    {
        editoruser::ignoreXErrorsLikeAHost();
        window = std::make_unique<juce::DocumentWindow> ("editor", juce::Colours::black, 0);
        window->setUsingNativeTitleBar (false);
        window->setTitleBarHeight (0);
        window->setContentNonOwned (&editor, true);
        window->setTopLeftPosition (0, 0);
        window->setVisible (true);
        window->toFront (true);
        pump (100);
    }
    ~OnScreen() { window->clearContentComponent(); }

    std::unique_ptr<juce::DocumentWindow> window;
};

juce::Label* textBoxOf (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;
    return nullptr;
}

// Opens the slider's text box, types the keys into whatever has the keyboard focus through the
// window, presses Return and lets the message loop deliver it. Returns what the box shows after.
juce::String typeInto (juce::Slider& slider, const juce::String& keys)
{
    auto* box = textBoxOf (slider);
    if (box == nullptr)
    {
        ADD_FAILURE() << "the slider has no text box";
        return {};
    }
    slider.showTextBox();
    auto* textEditor = box->getCurrentTextEditor();
    if (textEditor == nullptr || ! textEditor->hasKeyboardFocus (false))
    {
        ADD_FAILURE() << "the text box did not open with the keyboard focus";
        return {};
    }
    auto* peer = slider.getPeer();
    if (keys.isEmpty())
        peer->handleKeyPress (juce::KeyPress (juce::KeyPress::backspaceKey));
    for (const auto c : keys)
        peer->handleKeyPress (juce::KeyPress ((int) c, {}, c));
    EXPECT_EQ (textEditor->getText(), keys); // typing replaced the selected value text
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    pump (50);
    EXPECT_EQ (box->getCurrentTextEditor(), nullptr) << "Return should close the text box";
    return box->getText();
}

struct BoxCase
{
    juce::Slider* slider;
    const char* id;
    const char* keys;
    const char* shows;
    float plain; // the parameter's value afterwards
};

void typeAll (juce::AudioProcessorValueTreeState& state, const std::vector<BoxCase>& cases)
{
    for (const auto& c : cases)
    {
        auto* p = state.getParameter (c.id);
        EXPECT_EQ (typeInto (*c.slider, juce::CharPointer_UTF8 (c.keys)), juce::String (c.shows))
            << c.id << " typed \"" << c.keys << "\"";
        EXPECT_NEAR (p->convertFrom0to1 (p->getValue()), c.plain, 1.0e-4f) << c.id << " typed \"" << c.keys << "\"";
    }
}
} // namespace

TEST (ParameterTextBox, HarmonyEditorReadsTypedValues)
{
    HarmonyEngineProcessor processor;
    HarmonyEngineEditor editor (processor);
    OnScreen shown (editor);

    auto& level = editor.voiceStrips[0].levelSlider;
    typeAll (processor.parameters, {
                                       { &level, "voice1_level", "50", "50 %", 0.5f },
                                       { &level, "voice1_level", "abc", "50 %", 0.5f },
                                       { &level, "voice1_level", "", "50 %", 0.5f },
                                       { &level, "voice1_level", "35 %", "35 %", 0.35f },
                                       { &level, "voice1_level", "-6 dB", "35 %", 0.35f },
                                       { &editor.glideKnob, "glide", "100", "100 ms", 0.1f },
                                       { &editor.glideKnob, "glide", "0.2 s", "200 ms", 0.2f },
                                       { &editor.glideKnob, "glide", "1,000 ms", "200 ms", 0.2f },
                                       { &editor.throatKnob, "throat", "3", "3.0 st", 0.5f },
                                       { &editor.throatKnob, "throat", "-150 cents", "-1.5 st", -0.25f },
                                       { &editor.leadKnob, "lead_gain", "-inf", "-inf dB", -24.0f },
                                       { &editor.leadKnob, "lead_gain", MINUS "6 dB", "-6.0 dB", -6.0f },
                                       { &editor.leadKnob, "lead_gain", "xyz", "-6.0 dB", -6.0f },
                                   });
}

TEST (ParameterTextBox, TunerEditorReadsTypedValues)
{
    TunerProcessor processor;
    TunerEditor editor (processor);
    OnScreen shown (editor);

    // 20 ms is the middle of the exponential 1..400 ms range.
    typeAll (processor.parameters, {
                                       { &editor.retuneKnob, "retune_speed", "20", "20 ms", 0.5f },
                                       { &editor.retuneKnob, "retune_speed", "abc", "20 ms", 0.5f },
                                       { &editor.retuneKnob, "retune_speed", "400 ms", "400 ms", 1.0f },
                                       { &editor.retuneKnob, "retune_speed", "10", "10 ms", 0.385f },
                                       { &editor.retuneKnob, "retune_speed", "0.02 s", "20 ms", 0.5f },
                                       { &editor.retuneKnob, "retune_speed", "10 ms", "10 ms", 0.385f },
                                       { &editor.throatKnob, "throat", "-3", "-3.0 st", -0.5f },
                                       { &editor.flexTuneKnob, "flex_tune", "40", "40 %", 0.4f },
                                   });
}

namespace
{
struct ValueBox
{
    const char* name;
    juce::Slider* slider;
    const char* typed;
    const char* shows;
};

// Every slider of the editor whose value box can be typed into.
std::set<juce::Slider*> editableValueBoxes (juce::Component& root)
{
    std::set<juce::Slider*> found;
    std::function<void (juce::Component&)> visit = [&] (juce::Component& c) {
        if (auto* slider = dynamic_cast<juce::Slider*> (&c))
            if (slider->getTextBoxPosition() != juce::Slider::NoTextBox && slider->isTextBoxEditable())
                found.insert (slider);
        for (auto* child : c.getChildren())
            visit (*child);
    };
    visit (root);
    return found;
}

// Two clicks near the start of the value text, through the window as the system delivers them,
// then the typed keys and Return.
void doubleClickAndType (const ValueBox& b)
{
    SCOPED_TRACE (b.name);
    auto* box = textBoxOf (*b.slider);
    ASSERT_NE (box, nullptr);
    ASSERT_TRUE (box->isShowing());
    auto* peer = b.slider->getPeer();
    ASSERT_NE (peer, nullptr);

    const auto where = peer->globalToLocal (box->localPointToGlobal (juce::Point<float> (6.0f, box->getHeight() / 2.0f)));
    auto time = juce::Time::currentTimeMillis();
    const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
    const auto left = juce::ModifierKeys::leftButtonModifier;
    for (int click = 0; click < 2; ++click)
    {
        peer->handleMouseEvent (mouse, where, juce::ModifierKeys (left), 0.0f, 0.0f, time += 40);
        peer->handleMouseEvent (mouse, where, juce::ModifierKeys(), 0.0f, 0.0f, time += 40);
        pump (20);
    }

    auto* textEditor = box->getCurrentTextEditor();
    ASSERT_NE (textEditor, nullptr) << "a click should open the value box";
    EXPECT_EQ (textEditor->getHighlightedRegion(), juce::Range<int> (0, textEditor->getTotalNumChars()))
        << "the whole value should be selected";
    for (const auto c : juce::String (b.typed))
        peer->handleKeyPress (juce::KeyPress ((int) c, {}, c));
    EXPECT_EQ (textEditor->getText(), juce::String (b.typed));
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    pump (50);
    EXPECT_EQ (box->getText(), juce::String (b.shows));
}

void expectEveryBoxReplacesTheWholeValue (juce::Component& editor, const std::vector<ValueBox>& boxes)
{
    std::set<juce::Slider*> listed;
    for (const auto& b : boxes)
        listed.insert (b.slider);
    EXPECT_EQ (listed, editableValueBoxes (editor)) << "the table should list every value box";
    for (const auto& b : boxes)
        doubleClickAndType (b);
}
} // namespace

// Users often double-click a value box to edit it; the second click must not leave the caret
// inside the old value, where typing would be inserted instead of replacing it. Every box, as each
// editor makes its boxes in its own order.
TEST (ParameterTextBox, DoubleClickedHarmonyBoxesReplaceTheWholeValue)
{
    HarmonyEngineProcessor processor;
    HarmonyEngineEditor editor (processor);
    OnScreen shown (editor);
    auto& v = editor.voiceStrips;
    expectEveryBoxReplacesTheWholeValue (editor, {
                                                     { "voice 1 level", &v[0].levelSlider, "35", "35 %" },
                                                     { "voice 2 level", &v[1].levelSlider, "36", "36 %" },
                                                     { "voice 3 level", &v[2].levelSlider, "37", "37 %" },
                                                     { "voice 4 level", &v[3].levelSlider, "38", "38 %" },
                                                     { "mix", &editor.mixKnob, "40", "40 %" },
                                                     { "lead", &editor.leadKnob, "-3", "-3.0 dB" },
                                                     { "glide", &editor.glideKnob, "120", "120 ms" },
                                                     { "sensitivity", &editor.sensitivityKnob, "70", "70 %" },
                                                     { "throat", &editor.throatKnob, "2", "2.0 st" },
                                                     { "detune", &editor.detuneKnob, "20", "20 %" },
                                                     { "humanize", &editor.humanizeKnob, "30", "30 %" },
                                                     { "width", &editor.widthKnob, "150", "150 %" },
                                                     { "reverb", &editor.reverbKnob, "25", "25 %" },
                                                     { "reverb size", &editor.sizeKnob, "60", "60 %" },
                                                     { "key stability", &editor.keyStabilitySlider, "70", "70 %" },
                                                 });
}

TEST (ParameterTextBox, DoubleClickedTunerBoxesReplaceTheWholeValue)
{
    TunerProcessor processor;
    TunerEditor editor (processor);
    OnScreen shown (editor);
    expectEveryBoxReplacesTheWholeValue (editor, {
                                                     { "retune", &editor.retuneKnob, "20", "20 ms" },
                                                     { "flex-tune", &editor.flexTuneKnob, "40", "40 %" },
                                                     { "humanize", &editor.humanizeKnob, "30", "30 %" },
                                                     { "throat", &editor.throatKnob, "-3", "-3.0 st" },
                                                     { "vibrato", &editor.vibratoKnob, "25", "25 %" },
                                                     { "tracking", &editor.trackingKnob, "70", "70 %" },
                                                     { "key stability", &editor.keyStabilitySlider, "70", "70 %" },
                                                 });
}
