/*
 * Tests the frame around the harmony processor rather than its pitch shifting. It checks the
 * parameter table and value texts, factory presets loaded through PresetManager, and parameter
 * changes reaching the atomic snapshots the audio thread reads. It also covers host queries, bus
 * layouts, the saved state block and damaged blocks, sub-block cutting with retimed MIDI,
 * preparation, engine choice with latency reports, the Reset Key handshake, allocation-free
 * processing and bypass. Tests drive the processor the way a host would, preparing before
 * rendering. Several pump the message loop so that updates the processor posts asynchronously have
 * landed before they are checked.
 */
#include "harmony/HarmonyEngineProcessor.h"
#include "shared/PresetManager.h"
#include "shared/ProcessorSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/BypassCheck.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
using Processor = HarmonyEngineProcessor;

// Converts a plain value to the parameter's normalised 0..1 form through its own range and sets it
// with host notification, so the processor's listener runs at once, as under host automation. The
// ASSERT_NE returns only from this helper: for an unknown id the calling test records the failure
// and carries on.
void setPlain (Processor& p, const juce::String& id, float plain)
{
    auto* param = p.parameters.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

// The tree's raw value is the plain value (e.g. -6.5 for lead_gain), not the normalised one, so
// tests can compare with the numbers they set.
float plainValue (Processor& p, const juce::String& id) { return p.parameters.getRawParameterValue (id)->load(); }

// As a host does it: the framework's rate and block size first, then prepareToPlay.
void prepare (Processor& p, double sampleRate, int blockSize)
{
    // The framework's own record of rate and block size is set first, so both it and the processor
    // agree when prepareToPlay runs; the test that prepares with a block size of 0 goes through
    // this same pair.
    p.setRateAndBufferSizeDetails (sampleRate, blockSize);
    p.prepareToPlay (sampleRate, blockSize);
}

// Runs the message loop for `ms` milliseconds so that updates the processor posted for the message
// thread (host-visible Reset Key value, latency changes) are delivered before the next check.
void pumpMessages (int ms = 30) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

// Captures the processor's state exactly as a host would save it, for inspection or for loading
// into another processor.
juce::MemoryBlock stateOf (Processor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// A state block in the framework's binary layout around arbitrary text.
juce::MemoryBlock blockAround (const juce::String& xmlText)
{
    // Builds what the framework's binary state looks like around any text: a 4-byte magic value, a
    // 32-bit byte count, the UTF-8 bytes and a terminating zero, so the total size is 9 bytes more
    // than the text.
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    // Written in the stream's little-endian order, this produces the four bytes that
    // BlockLayoutAndRoundTrip expects at the start of a saved block.
    out.writeInt (0x21324356);
    const auto utf8 = xmlText.toRawUTF8();
    // strlen counts UTF-8 bytes, not characters, so the stored length matches the bytes written
    // after it.
    const auto len = (int) std::strlen (utf8);
    out.writeInt (len);
    out.write (utf8, (size_t) len);
    out.writeByte (0);
    // Flushing makes the external block's size match what was written before it is returned.
    out.flush();
    return block;
}

// Input buses are added in order: the first is the main input and the second, if given, the
// sidechain.
juce::AudioProcessor::BusesLayout makeLayout (std::initializer_list<juce::AudioChannelSet> ins, juce::AudioChannelSet out)
{
    juce::AudioProcessor::BusesLayout layout;
    for (auto& in : ins)
        layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}
} // namespace

//==============================================================================
TEST (HarmonyParameters, TableOfAllThirtyFourInCreationOrder)
{
    enum Kind { F, C, I, B };
    struct Row { const char* id; const char* name; Kind kind; float lo, hi, step, def; };
    // Each row holds id, display name, kind, range start, end, interval and plain default, listed
    // in the order the processor creates them, since row i is compared with getParameters()[i].
    const Row rows[] {
        { "voice1_interval", "Voice 1", C, 0, 4, 1, 0 },      { "voice2_interval", "Voice 2", C, 0, 4, 1, 2 },
        { "voice3_interval", "Voice 3", C, 0, 4, 1, 4 },      { "voice4_interval", "Voice 4", C, 0, 4, 1, 4 },
        { "voice1_level", "V1 Level", F, 0, 1, 0.01f, 0.8f }, { "voice2_level", "V2 Level", F, 0, 1, 0.01f, 0.8f },
        { "voice3_level", "V3 Level", F, 0, 1, 0.01f, 0.8f }, { "voice4_level", "V4 Level", F, 0, 1, 0.01f, 0.8f },
        { "voice1_pan", "V1 Pan", F, 0, 1, 0.01f, 0.35f },    { "voice2_pan", "V2 Pan", F, 0, 1, 0.01f, 0.65f },
        { "voice3_pan", "V3 Pan", F, 0, 1, 0.01f, 0.2f },     { "voice4_pan", "V4 Pan", F, 0, 1, 0.01f, 0.8f },
        { "mix", "Mix", F, 0, 1, 0.001f, 0.5f },              { "lead_gain", "Lead Gain", F, -24, 12, 0.1f, 0 },
        { "mode", "Scale Mode", C, 0, 3, 1, 0 },              { "root_note", "Root Note", C, 0, 11, 1, 0 },
        { "scale_type", "Scale Type", C, 0, 12, 1, 0 },       { "custom_notes", "Custom Notes", I, 0, 4095, 1, 4095 },
        { "throat", "Throat", F, -1, 1, 0.001f, 0 },          { "autotune_on", "Autotune", B, 0, 1, 1, 0 },
        { "freeze_pitch", "Freeze Pitch", B, 0, 1, 1, 0 },    { "humanize", "Humanize", F, 0, 1, 0.01f, 0 },
        { "detune", "Detune", F, 0, 1, 0.01f, 0 },            { "harmony_width", "Width", F, 0, 2, 0.01f, 1 },
        { "harmony_reverb", "Reverb", F, 0, 1, 0.01f, 0 },    { "reverb_size", "Reverb Size", F, 0, 1, 0.01f, 0.5f },
        { "pitch_thresh", "Sensitivity", F, 0.3f, 0.95f, 0.01f, 0.55f },
        { "glide", "Glide", F, 0, 0.25f, 0.001f, 0.06f },     { "voice_range", "Voice Range", C, 0, 2, 1, 1 },
        { "key_source", "Key Source", C, 0, 2, 1, 0 },        { "key_stability", "Key Stability", F, 0, 1, 0.01f, 0.6f },
        { "key_hold", "Hold Key", B, 0, 1, 1, 0 },            { "engine", "Engine", C, 0, 3, 1, 3 },
        { "key_reset", "Reset Key", B, 0, 1, 1, 0 },
    };

    Processor p;
    const auto& params = p.getParameters();
    // Both counts are asserted so the fixed loop bound of 34 can overrun neither the table nor the
    // parameter list.
    ASSERT_EQ (params.size(), 34);
    ASSERT_EQ ((int) std::size (rows), 34);

    for (int i = 0; i < 34; ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE (row.id);
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), row.id);
        EXPECT_EQ (ranged->getName (100), row.name);
        // Float parameters carry version hint 1 and every other kind 0, so a hint change on one
        // kind shows up here.
        EXPECT_EQ (ranged->getVersionHint(), row.kind == F ? 1 : 0);
        EXPECT_EQ (ranged->getLabel(), "");
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());
        EXPECT_EQ (ranged->getCategory(), juce::AudioProcessorParameter::genericParameter);

        // The kind is checked against the concrete class, since a RangedAudioParameter alone does
        // not reveal whether it is a choice or an int.
        const bool kindMatches = (row.kind == F && dynamic_cast<juce::AudioParameterFloat*> (ranged))
                                 || (row.kind == C && dynamic_cast<juce::AudioParameterChoice*> (ranged))
                                 || (row.kind == I && dynamic_cast<juce::AudioParameterInt*> (ranged))
                                 || (row.kind == B && dynamic_cast<juce::AudioParameterBool*> (ranged));
        EXPECT_TRUE (kindMatches);

        const auto& range = ranged->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.lo);
        EXPECT_FLOAT_EQ (range.end, row.hi);
        EXPECT_FLOAT_EQ (range.interval, row.step);
        EXPECT_FLOAT_EQ (range.skew, 1.0f);
        // The default is stored normalised; mapping it back must give the table's plain default.
        // For lead_gain, 0 dB in -24..12 is stored as 24/36 ≈ 0.667 and converts back to 0.
        EXPECT_FLOAT_EQ (range.convertFrom0to1 (ranged->getDefaultValue()), row.def);
        // A freshly built processor must already hold every default in its tree.
        EXPECT_FLOAT_EQ (plainValue (p, row.id), row.def);
    }

    auto* engine = dynamic_cast<juce::AudioParameterChoice*> (p.parameters.getParameter ("engine"));
    // The choice order fixes the plain indices used elsewhere: 0 Studio, 1 Signalsmith, 2 Live, 3
    // Auto.
    EXPECT_EQ (engine->choices.joinIntoString ("|"), "Studio|Signalsmith|Live (PSOLA)|Auto (Live / Studio)");
    auto* interval = dynamic_cast<juce::AudioParameterChoice*> (p.parameters.getParameter ("voice3_interval"));
    // Index 4 is Off, which is why voices 3 and 4 with default 4 start silent.
    EXPECT_EQ (interval->choices.joinIntoString ("|"), "Close Above|Wide Above|Close Below|Wide Below|Off");
    auto* scales = dynamic_cast<juce::AudioParameterChoice*> (p.parameters.getParameter ("scale_type"));
    // Only the last of the 13 scale names (indices 0..12) is pinned here.
    EXPECT_EQ (scales->choices[12], "Diminished");
    auto* source = dynamic_cast<juce::AudioParameterChoice*> (p.parameters.getParameter ("key_source"));
    EXPECT_EQ (source->choices.joinIntoString ("|"), "MIDI|Audio|MIDI + Audio");
}

// Each case turns a plain value into the text a host shows. Pans read as 200 per unit away from
// 0.5: 0.35 gives L30 and 0.65 gives R30. Throat is shown as six semitones per unit (-0.25 gives
// -1.5 st), glide in seconds as milliseconds (0.06 gives 60 ms), and the bottom of the gain range
// reads -inf dB.
TEST (HarmonyParameters, ValueTextsAsHostsShowThem)
{
    struct Case { const char* id; float plain; const char* text; };
    const Case cases[] {
        { "lead_gain", -24.0f, "-inf dB" }, { "lead_gain", -23.9f, "-23.9 dB" }, { "lead_gain", 0.0f, "0.0 dB" },
        { "lead_gain", -6.5f, "-6.5 dB" },  { "lead_gain", 12.0f, "12.0 dB" },
        { "voice1_pan", 0.5f, "C" },        { "voice1_pan", 0.35f, "L30" },      { "voice2_pan", 0.65f, "R30" },
        { "voice3_pan", 0.0f, "L100" },     { "voice4_pan", 1.0f, "R100" },
        { "harmony_width", 2.0f, "200 %" }, { "pitch_thresh", 0.3f, "30 %" },    { "voice1_level", 0.8f, "80 %" },
        { "pitch_thresh", 0.55f, "55 %" },  { "mix", 0.5f, "50 %" },
        { "throat", -1.0f, "-6.0 st" },     { "throat", 1.0f, "6.0 st" },        { "throat", -0.25f, "-1.5 st" },
        { "glide", 0.25f, "250 ms" },       { "glide", 0.06f, "60 ms" },
        { "root_note", 0.0f, "C" },         { "root_note", 10.0f, "A#" },        { "voice2_interval", 2.0f, "Close Below" },
        { "mode", 3.0f, "Chromatic" },      { "custom_notes", 4095.0f, "4095" }, { "autotune_on", 1.0f, "On" },
        { "engine", 3.0f, "Auto (Live / Studio)" },
    };

    // One processor serves every case, since getText only formats and never changes a value.
    Processor p;
    for (const auto& c : cases)
    {
        auto* param = p.parameters.getParameter (c.id);
        // The text is asked for at the normalised value, as a host does, so the range conversion
        // is part of what is checked.
        EXPECT_EQ (param->getText (param->convertTo0to1 (c.plain), 64), c.text) << c.id << " " << c.plain;
    }

    // Halves of the single-precision product go to the even neighbour.
    EXPECT_EQ (Processor::formatPercent (0.125f, 0), "12 %");
    // 0.375 gives 37.5, which rounds to the even 38, while 0.125 gives 12.5, which rounds down to
    // the even 12.
    EXPECT_EQ (Processor::formatPercent (0.375f, 0), "38 %");
    // An offset of 1/256 from centre is about 0.78 on the 0..100 scale and rounds to R1, so it
    // does not read as C.
    EXPECT_EQ (Processor::formatPan (0.5f + 1.0f / 256.0f, 0), "R1");
}

// Factory presets come as a static list of names and (id, plain value) pairs; loading goes through
// PresetManager and the parameter tree, so the processor's listeners fill the audio snapshots.
TEST (HarmonyParameters, FactoryPresetsLoadThroughThePresetManager)
{
    Processor p;
    const auto list = Processor::factoryPresets();
    // Exactly seven presets, in the order the names array below gives.
    ASSERT_EQ (list.size(), 7u);
    const char* names[] { "Default", "Third Above", "Wide Duet", "Full Stack", "Wide Choir", "Subtle Double", "Low Harmony" };
    for (size_t i = 0; i < list.size(); ++i)
        EXPECT_STREQ (list[i].name, names[i]);

    // Every value is a legal value of its parameter, so loading never clamps or snaps.
    for (const auto& preset : list)
        for (const auto& v : preset.values)
        {
            auto* param = p.parameters.getParameter (v.paramId);
            ASSERT_NE (param, nullptr) << v.paramId;
            // snapToLegalValue returns its input only if the value is inside the range and on the
            // interval grid, so a preset value like 0.22 for throat must land on the 0.001 step.
            EXPECT_FLOAT_EQ (param->getNormalisableRange().snapToLegalValue (v.value), v.value)
                << preset.name << " " << v.paramId;
        }

    // A fresh, not yet existing folder keeps user presets from other runs out of the manager; it
    // is deleted at the end.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("presets", "");
    // The manager gets its own copy of the factory list, so it does not depend on the one checked
    // above.
    PresetManager manager (p.parameters, Processor::factoryPresets(), folder);

    manager.loadPreset ("Wide Choir");
    EXPECT_EQ (plainValue (p, "voice4_interval"), 3.0f);
    EXPECT_FLOAT_EQ (plainValue (p, "glide"), 0.1f);
    // p.glide is the processor's atomic snapshot, so this shows the preset load went through the
    // parameter notifications and not only into the tree.
    EXPECT_FLOAT_EQ (p.glide.load(), 0.1f);                // reached the audio snapshot
    EXPECT_FLOAT_EQ (p.throat.load(), 0.22f);
    // 0.22 is far above the 0.01 switch-on level of the throat hysteresis, so formant processing
    // turns on.
    EXPECT_TRUE (p.throatActive.load());
    EXPECT_EQ (p.voiceIntervals[3].load(), 3);

    manager.loadPreset ("Third Above");
    EXPECT_EQ (plainValue (p, "voice1_interval"), 0.0f);
    for (auto* id : { "voice2_interval", "voice3_interval", "voice4_interval" })
        EXPECT_EQ (plainValue (p, id), 4.0f) << id;
    EXPECT_FLOAT_EQ (plainValue (p, "voice1_pan"), 0.5f);
    EXPECT_FLOAT_EQ (plainValue (p, "mix"), 0.42f);
    EXPECT_FLOAT_EQ (plainValue (p, "glide"), 0.06f);      // unlisted: back to its default
    EXPECT_FLOAT_EQ (p.throat.load(), 0.0f);
    // Throat back at its default 0 lies below the 0.005 switch-off level, so formant processing
    // turns off again.
    EXPECT_FALSE (p.throatActive.load());

    manager.loadPreset ("Subtle Double");
    // Subtle Double sets only voice 1's level; the other three stay at their default 0.8.
    EXPECT_FLOAT_EQ (plainValue (p, "voice1_level"), 0.45f);
    for (auto* id : { "voice2_level", "voice3_level", "voice4_level" })
        EXPECT_FLOAT_EQ (plainValue (p, id), 0.8f) << id;

    manager.loadPreset ("Default");
    // After Default, every parameter must sit exactly at its default normalised value.
    for (auto* param : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        EXPECT_FLOAT_EQ (ranged->getValue(), ranged->getDefaultValue()) << ranged->getParameterID();
    }
    folder.deleteRecursively();
}

//==============================================================================
TEST (HarmonyFrame, ParameterChangesReachTheAudioSnapshots)
{
    // Every setPlain fires parameterChanged synchronously, so the snapshots can be read right
    // after without running the audio thread.
    Processor p;
    setPlain (p, "mix", 0.25f);
    setPlain (p, "detune", 0.4f);
    setPlain (p, "lead_gain", -6.5f);
    setPlain (p, "harmony_width", 1.5f);
    setPlain (p, "harmony_reverb", 0.3f);
    setPlain (p, "reverb_size", 0.9f);
    setPlain (p, "humanize", 0.2f);
    setPlain (p, "glide", 0.125f);
    setPlain (p, "pitch_thresh", 0.7f);
    setPlain (p, "voice3_level", 0.1f);
    setPlain (p, "voice4_pan", 0.05f);
    setPlain (p, "voice2_interval", 1.0f);
    setPlain (p, "mode", 2.0f);
    setPlain (p, "root_note", 7.0f);
    setPlain (p, "scale_type", 11.0f);
    setPlain (p, "custom_notes", 1234.0f);
    setPlain (p, "key_source", 2.0f);
    setPlain (p, "autotune_on", 1.0f);
    setPlain (p, "freeze_pitch", 1.0f);
    setPlain (p, "key_stability", 0.25f);
    setPlain (p, "key_hold", 1.0f);
    setPlain (p, "voice_range", 2.0f);

    EXPECT_FLOAT_EQ (p.mix.load(), 0.25f);
    EXPECT_FLOAT_EQ (p.detune.load(), 0.4f);
    EXPECT_FLOAT_EQ (p.leadGainDb.load(), -6.5f);
    EXPECT_FLOAT_EQ (p.width.load(), 1.5f);
    EXPECT_FLOAT_EQ (p.reverbAmount.load(), 0.3f);
    EXPECT_FLOAT_EQ (p.reverbSize.load(), 0.9f);
    EXPECT_FLOAT_EQ (p.humanize.load(), 0.2f);
    EXPECT_FLOAT_EQ (p.glide.load(), 0.125f);
    EXPECT_FLOAT_EQ (p.sensitivity.load(), 0.7f);
    EXPECT_FLOAT_EQ (p.voiceLevels[2].load(), 0.1f);
    EXPECT_FLOAT_EQ (p.voicePans[3].load(), 0.05f);
    // Voice 1's level was never set; its default 0.8 shows that setting voice 3 changed only index
    // 2.
    EXPECT_FLOAT_EQ (p.voiceLevels[0].load(), 0.8f);
    EXPECT_EQ (p.voiceIntervals[1].load(), 1);
    EXPECT_EQ (p.mode.load(), 2);
    EXPECT_EQ (p.rootNote.load(), 7);
    EXPECT_EQ (p.scaleType.load(), 11);
    EXPECT_EQ (p.customNotes.load(), 1234);
    EXPECT_EQ (p.keySource.load(), 2);
    EXPECT_TRUE (p.autotuneOn.load());
    EXPECT_TRUE (p.freezePitch.load());
    EXPECT_FLOAT_EQ (p.keyTracker.stability.load(), 0.25f);
    EXPECT_TRUE (p.keyTracker.hold.load());
    // Voice range 2 is passed straight to the pitch detector, which then reports 150 Hz as its
    // lowest frequency.
    EXPECT_EQ (p.pitchDetector.range.load(), 2);
    EXPECT_FLOAT_EQ (p.pitchDetector.getMinFrequency(), 150.0f);

    // Values that are not numbers never reach a snapshot.
    p.parameterChanged ("mix", std::numeric_limits<float>::quiet_NaN());
    // Infinity for engine is also ignored, so engineChoice stays at its default 3 (Auto).
    p.parameterChanged ("engine", std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ (p.mix.load(), 0.25f);
    EXPECT_EQ (p.engineChoice.load(), 3);

    // Reading back through the host the values are unchanged; the snapshots never feed back.
    EXPECT_FLOAT_EQ (plainValue (p, "mix"), 0.25f);
}

// What a host asks besides audio follows the state: the tail is there only while the harmony
// reverb is on, program changes to any index leave the one program, and the sidechain bus exists
// but starts disabled. (Name, MIDI and editor flags are checked through a real host.)
TEST (HarmonyFrame, HostQueriesFollowTheState)
{
    // The tail is 4 seconds for any reverb amount above zero, even 0.01, and 0 when the reverb is
    // off.
    Processor p;
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    setPlain (p, "harmony_reverb", 0.01f);
    EXPECT_EQ (p.getTailLengthSeconds(), 4.0);
    setPlain (p, "harmony_reverb", 0.0f);
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);

    for (int program : { 3, -1, 0 })
    {
        // Indices 3 and -1 are outside the single program; the processor still reports program 0
        // and the name Default for each.
        p.setCurrentProgram (program);
        EXPECT_EQ (p.getCurrentProgram(), 0) << program;
        EXPECT_EQ (p.getProgramName (program), "Default") << program;
    }

    // Two input buses exist, but only the main bus counts channels while the sidechain is
    // disabled, giving 2.
    EXPECT_EQ (p.getBusCount (true), 2);
    EXPECT_EQ (p.getBus (true, 1)->getName(), "Sidechain");
    EXPECT_FALSE (p.getBus (true, 1)->isEnabled());
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);

    // The editor is created without a message-loop round and destroyed by the unique_ptr at the
    // end of the test.
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    EXPECT_NE (editor, nullptr);
}

// isBusesLayoutSupported accepts a stereo output with a mono or stereo main input and a disabled,
// mono or stereo sidechain; it refuses a mono or 5.1 output, a 5.1 bus on either input and a
// missing main input.
TEST (HarmonyFrame, BusLayoutsAcceptedAndRefused)
{
    using S = juce::AudioChannelSet;
    struct Case { juce::AudioProcessor::BusesLayout layout; bool ok; const char* what; };
    const Case cases[] {
        { makeLayout ({ S::stereo() }, S::stereo()), true, "stereo in, stereo out" },
        { makeLayout ({ S::mono() }, S::stereo()), true, "mono in, stereo out" },
        { makeLayout ({ S::stereo() }, S::mono()), false, "stereo in, mono out" },
        { makeLayout ({ S::stereo(), S::disabled() }, S::stereo()), true, "disabled sidechain" },
        { makeLayout ({ S::stereo(), S::mono() }, S::stereo()), true, "mono sidechain" },
        { makeLayout ({ S::mono(), S::stereo() }, S::stereo()), true, "stereo sidechain" },
        { makeLayout ({ S::stereo(), S::create5point1() }, S::stereo()), false, "5.1 sidechain" },
        { makeLayout ({ S::create5point1() }, S::stereo()), false, "5.1 main input" },
        { makeLayout ({ S::disabled() }, S::stereo()), false, "no main input" },
        { makeLayout ({ S::stereo() }, S::create5point1()), false, "5.1 output" },
    };

    // One processor answers every case, since asking about a layout does not apply it.
    Processor p;
    for (const auto& c : cases)
        EXPECT_EQ (p.isBusesLayoutSupported (c.layout), c.ok) << c.what;

    // The framework asks the same question when a host enables the sidechain.
    EXPECT_TRUE (p.setBusesLayout (makeLayout ({ S::stereo(), S::mono() }, S::stereo())));
    // Stereo main plus mono sidechain makes 2 + 1 = 3 input channels.
    EXPECT_EQ (p.getTotalNumInputChannels(), 3);
    // The mono output is refused, so the layout stays as it was and the output still has 2
    // channels.
    EXPECT_FALSE (p.setBusesLayout (makeLayout ({ S::stereo(), S::disabled() }, S::mono())));
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
}

//==============================================================================
TEST (HarmonyState, BlockLayoutAndRoundTrip)
{
    // The source processor is given values away from their defaults and an editor width stored on
    // the root of the tree, all of which must survive saving and loading.
    Processor source;
    setPlain (source, "voice3_interval", 1.0f);
    setPlain (source, "lead_gain", -7.3f);
    setPlain (source, "custom_notes", 2741.0f);
    setPlain (source, "autotune_on", 1.0f);
    source.parameters.state.setProperty ("editorWidth", 901, nullptr);

    const auto block = stateOf (source);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    const auto size = block.getSize();
    ASSERT_GT (size, 9u);
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    // The length field is 32-bit little-endian at bytes 4..7 and is assembled byte by byte so the
    // check does not depend on the machine's byte order.
    const auto length = (std::uint32_t) bytes[4] | ((std::uint32_t) bytes[5] << 8) | ((std::uint32_t) bytes[6] << 16)
                        | ((std::uint32_t) bytes[7] << 24);
    // The rest of the block is the 4-byte magic, the 4-byte length and the trailing zero, hence
    // size - 9.
    EXPECT_EQ (length, size - 9);
    EXPECT_EQ (bytes[size - 1], 0);

    const juce::String text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), (int) length);
    // The XML declaration and root element sit on one line, separated by a single space.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS ")) << text.substring (0, 80);
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));

    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMETERS");
    EXPECT_EQ (xml->getIntAttribute ("editorWidth"), 901);
    // One PARAM child per parameter, 34 in all, each with an id and a value attribute.
    EXPECT_EQ (xml->getNumChildElements(), 34);
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_TRUE (child->hasAttribute ("id"));
        EXPECT_TRUE (child->hasAttribute ("value"));
    }
    auto* gain = xml->getChildByAttribute ("id", "lead_gain");
    ASSERT_NE (gain, nullptr);
    EXPECT_NEAR (gain->getDoubleAttribute ("value"), -7.3, 1e-5);  // plain, not normalised

    Processor target;
    // A fresh processor loads the block; every parameter, the editor width and the snapshots must
    // match the source.
    target.setStateInformation (block.getData(), (int) block.getSize());
    for (auto* param : source.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        EXPECT_FLOAT_EQ (plainValue (target, ranged->getParameterID()), plainValue (source, ranged->getParameterID()))
            << ranged->getParameterID();
    }
    EXPECT_EQ ((int) target.parameters.state.getProperty ("editorWidth"), 901);
    EXPECT_EQ (target.voiceIntervals[2].load(), 1);       // loading reaches the snapshots
    EXPECT_EQ (target.customNotes.load(), 2741);
    EXPECT_TRUE (target.autotuneOn.load());
    EXPECT_FLOAT_EQ (target.leadGainDb.load(), -7.3f);
}

// The root tag is checked case-insensitively against PARAMETERS: a different name rejects the
// whole block, while a different case loads it.
TEST (HarmonyState, RootTagComparedIgnoringCase)
{
    Processor p;
    setPlain (p, "glide", 0.15f);
    // A different root name is refused as a whole: mix stays at its default 0.5 and no editorWidth
    // property appears on the tree.
    const auto foreign = blockAround (R"(<?xml version="1.0" encoding="UTF-8"?> <TUNER_PARAMETERS editorWidth="640"><PARAM id="mix" value="0.9"/></TUNER_PARAMETERS>)");
    p.setStateInformation (foreign.getData(), (int) foreign.getSize());
    EXPECT_FLOAT_EQ (plainValue (p, "mix"), 0.5f);
    EXPECT_FALSE (p.parameters.state.hasProperty ("editorWidth"));

    // The same root in lower case is accepted, both the tree value and the snapshot take 0.9, and
    // engine 1 reaches engineChoice.
    const auto lower = blockAround (R"(<?xml version="1.0" encoding="UTF-8"?> <parameters editorWidth="640"><PARAM id="mix" value="0.9"/><PARAM id="engine" value="1"/></parameters>)");
    p.setStateInformation (lower.getData(), (int) lower.getSize());
    EXPECT_FLOAT_EQ (plainValue (p, "mix"), 0.9f);
    EXPECT_FLOAT_EQ (p.mix.load(), 0.9f);
    EXPECT_EQ (p.engineChoice.load(), 1);
    EXPECT_EQ ((int) p.parameters.state.getProperty ("editorWidth"), 640);
    EXPECT_FLOAT_EQ (plainValue (p, "glide"), 0.15f);     // no PARAM: keeps its value
    EXPECT_FLOAT_EQ (p.glide.load(), 0.15f);

    // A value that is not a number leaves its parameter as it was; the rest still loads.
    const auto nan = blockAround (R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS><PARAM id="mix" value="nan"/><PARAM id="detune" value="-NaN"/><PARAM id="glide" value="0.2"/></PARAMETERS>)");
    p.setStateInformation (nan.getData(), (int) nan.getSize());
    EXPECT_FLOAT_EQ (plainValue (p, "glide"), 0.2f);
    EXPECT_FLOAT_EQ (plainValue (p, "mix"), 0.9f);
    EXPECT_FLOAT_EQ (p.mix.load(), 0.9f);
    // Detune was never changed, so its "-NaN" leaves it at its default 0.
    EXPECT_FLOAT_EQ (p.detune.load(), 0.0f);

    // The tree keeps its own type, so the next save is a normal block again.
    EXPECT_EQ (p.parameters.state.getType().toString(), "PARAMETERS");
    const auto saved = stateOf (p);
    // Skipping the 8 header bytes and the trailing zero leaves only the XML text, which again has
    // the upper-case root.
    EXPECT_TRUE (juce::String::fromUTF8 (static_cast<const char*> (saved.getData()) + 8, (int) saved.getSize() - 9)
                     .contains ("?> <PARAMETERS"));
}

// Every damaged block must leave both parameters and tree properties exactly as they were, checked
// on a fresh processor per case.
TEST (HarmonyState, DamagedBlocksAreIgnored)
{
    Processor donor;
    setPlain (donor, "mix", 0.9f);
    const auto good = stateOf (donor);

    // Copies the good block and writes the given 32-bit value over its length field, keeping the
    // magic and XML.
    auto withLength = [&] (std::int32_t length)
    {
        juce::MemoryBlock b (good);
        std::memcpy (static_cast<char*> (b.getData()) + 4, &length, 4);
        return b;
    };
    juce::MemoryBlock wrongMagic (good);
    // Changing the first magic byte must be enough to reject the block.
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    // Half the block keeps the header but cuts the XML short of its end.
    juce::MemoryBlock truncated (good.getData(), good.getSize() / 2);
    // Only the 8 header bytes, with a length that points past the end.
    juce::MemoryBlock header (good.getData(), 8);
    juce::MemoryBlock garbage;
    // 300 copies of an 8-byte pattern, 2400 bytes of bytes that do not form a valid block.
    for (int i = 0; i < 300; ++i)
        garbage.append ("\x56\x43\x32\x21\xff\x00\x7f<", 8);

    struct Case { juce::MemoryBlock block; const char* what; };
    const Case cases[] {
        { header, "header only" },     { wrongMagic, "wrong magic" },      { withLength (0), "length 0" },
        { withLength (-5), "negative length" }, { truncated, "cut in half" }, { garbage, "garbage" },
        { blockAround ("<PARAMETERS><PARAM id=\"mix\" value=\"0.9\""), "unclosed XML" },
        { blockAround ("not xml at all"), "plain text" },
    };

    for (const auto& c : cases)
    {
        Processor p;
        // The marker property shows whether the tree was replaced; a rejected block must leave it
        // at 777.
        p.parameters.state.setProperty ("editorWidth", 777, nullptr);
        p.setStateInformation (c.block.getData(), (int) c.block.getSize());
        EXPECT_FLOAT_EQ (plainValue (p, "mix"), 0.5f) << c.what;
        EXPECT_FLOAT_EQ (p.mix.load(), 0.5f) << c.what;
        EXPECT_EQ ((int) p.parameters.state.getProperty ("editorWidth"), 777) << c.what;
    }

    Processor p;
    // A null pointer with size 0 must be accepted without effect.
    p.setStateInformation (nullptr, 0);
    EXPECT_FLOAT_EQ (plainValue (p, "mix"), 0.5f);

    // A stored length past the end is cut to the bytes present.
    const auto longer = withLength ((std::int32_t) good.getSize() + 1000);
    // The XML is complete in the block, so cutting the length to the bytes present still loads mix
    // 0.9.
    p.setStateInformation (longer.getData(), (int) longer.getSize());
    EXPECT_FLOAT_EQ (plainValue (p, "mix"), 0.9f);
}

//==============================================================================
TEST (SubBlocks, CutIntoViewsWithRetimedMidi)
{
    // n is 160, two and a half pieces of 64, so the host block is cut into 64, 64 and 32 samples.
    constexpr int size = 64;
    const int n = size * 5 / 2;
    juce::AudioBuffer<float> host (3, n);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < n; ++i)
            host.setSample (c, i, (float) (c * 1000 + i));

    juce::MidiBuffer midi;
    // Positions before the start and at or past the block's end test the edges: of the events at
    // -3 and 0, the first piece gets a single one at 0, and those at n and n + 7 reach no piece.
    const int positions[] { -3, 0, 10, size - 1, size, size * 3 / 2, 2 * size, n - 1, n, n + 7 };
    for (int pos : positions)
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), pos);
    // A 13-byte sysex message checks that events longer than 3 bytes are copied whole into a
    // piece.
    const juce::uint8 sysex[] { 0xf0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xf7 };
    midi.addEvent (sysex, (int) sizeof (sysex), size + 5);

    juce::MidiBuffer scratch;
    // Every piece is handed this same buffer for its MIDI, as the callback checks, and it is
    // reserved beforehand to the size the processor support code asks for.
    scratch.ensureSize (processorsupport::reservedMidiBytes);

    struct Piece { int samples; const float* data; std::vector<int> events; std::vector<int> sizes; };
    std::vector<Piece> pieces;
    processorsupport::forEachSubBlock (host, midi, size, scratch, [&] (juce::AudioBuffer<float>& b, juce::MidiBuffer& m)
    {
        // Channel 2's pointer is kept so the checks can show each piece is a view into the host
        // buffer at 0, 64 and 128, not a copy.
        Piece piece { b.getNumSamples(), b.getReadPointer (2), {}, {} };
        EXPECT_EQ (b.getNumChannels(), 3);
        EXPECT_EQ (&m, &scratch);
        for (const auto e : m)
        {
            piece.events.push_back (e.samplePosition);
            piece.sizes.push_back (e.numBytes);
        }
        b.setSample (0, 0, -1.0f);                          // writes land in the host's memory
        pieces.push_back (piece);
    });

    ASSERT_EQ (pieces.size(), 3u);
    EXPECT_EQ (pieces[0].samples, size);
    EXPECT_EQ (pieces[1].samples, size);
    EXPECT_EQ (pieces[2].samples, size / 2);
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_EQ (pieces[(size_t) k].data, host.getReadPointer (2) + k * size);
        EXPECT_EQ (host.getSample (0, k * size), -1.0f);
    }
    // In piece 1 the events at 64, 69 and 96 are moved back by 64 to 0, 5 and 32; piece 2 gets 128
    // and 159 as 0 and 31.
    EXPECT_EQ (pieces[0].events, (std::vector<int> { 0, 10, size - 1 }));
    EXPECT_EQ (pieces[1].events, (std::vector<int> { 0, 5, size / 2 }));
    EXPECT_EQ (pieces[1].sizes, (std::vector<int> { 3, (int) sizeof (sysex), 3 }));
    EXPECT_EQ (pieces[2].events, (std::vector<int> { 0, size / 2 - 1 }));

    // A block that fits goes through untouched with the host's own MIDI buffer.
    juce::AudioBuffer<float> exact (2, size);
    int calls = 0;
    processorsupport::forEachSubBlock (exact, midi, size, scratch, [&] (juce::AudioBuffer<float>& b, juce::MidiBuffer& m)
    {
        ++calls;
        EXPECT_EQ (&b, &exact);
        EXPECT_EQ (&m, &midi);
    });
    EXPECT_EQ (calls, 1);

    // A 0-sample block still gets one callback, with 0 samples.
    juce::AudioBuffer<float> empty (2, 0);
    calls = 0;
    processorsupport::forEachSubBlock (empty, midi, size, scratch, [&] (juce::AudioBuffer<float>& b, juce::MidiBuffer&)
    {
        ++calls;
        EXPECT_EQ (b.getNumSamples(), 0);
    });
    EXPECT_EQ (calls, 1);
}

// Before prepareToPlay the block is filled with 0.7 and a note is sent, yet the output must be all
// zeros and the piece size stays 0.
TEST (HarmonyFrame, ProcessBlockBeforePrepareWritesSilence)
{
    Processor p;
    juce::AudioBuffer<float> buffer (2, 300);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.7f, 300);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90), 12);
    p.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 300), 0.0f);
    EXPECT_EQ (p.subBlockSize, 0);
}

// A prepared block size of 0 is raised to a piece size of 1.
TEST (HarmonyFrame, PrepareSizesAndSeeds)
{
    Processor p;
    prepare (p, 44100.0, 0);
    EXPECT_EQ (p.subBlockSize, 1);

    // Every working buffer is sized to the prepared block of 480, so processing needs no resizing.
    prepare (p, 48000.0, 480);
    EXPECT_EQ (p.subBlockSize, 480);
    EXPECT_EQ (p.monoBuffer.size(), 480u);
    EXPECT_EQ (p.sidechainBuffer.size(), 480u);
    for (const auto& b : p.voiceBuffers)
        EXPECT_EQ (b.size(), 480u);
    EXPECT_EQ (p.harmonyLeft.size(), 480u);
    // Each voice's detune drift starts from a fixed seed at every prepare, so two processors
    // prepared alike drift identically, which the sample-exact comparison of host block sizes
    // below depends on.
    const std::uint32_t seeds[] { 0x9e3779b9u, 0x3c6ef372u, 0xdaa66d2bu, 0x78dde6e4u };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (p.detuneDrifts[i].rngState, seeds[i]);
    // The dry lead is delayed by exactly the voices' current latency, and that same figure is
    // reported to the host.
    EXPECT_EQ (p.leadDelay.delaySamples, p.voices[0].getCurrentLatencySamples());
    EXPECT_EQ (p.getLatencySamples(), p.voices[0].getCurrentLatencySamples());
    // The ring was sized while the slots sat at the lowest range, where latencies peak.
    setPlain (p, "voice_range", 0.0f);
    // The ring holds one block of 480 plus the slots' largest latency plus 2 samples.
    EXPECT_EQ (p.leadDelay.size, 480 + p.voices[0].getMaxLatencySamples() + 2);

    // A host block of 0 samples passes through and clears the sidechain flag.
    p.sidechainActive = true;
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    p.processBlock (empty, midi);
    EXPECT_FALSE (p.sidechainActive.load());
}

//==============================================================================
TEST (HarmonyEngineChoice, ThroatHysteresis)
{
    // Switching uses the magnitude of throat: it turns on only above 0.01 (0.011, -0.5) and turns
    // off only at or below 0.005 (0.005, -0.005). Between the two levels it keeps its previous
    // state, as 0.008 and -0.006 show.
    struct Step { float throat; bool active; };
    const Step steps[] {
        { 0.008f, false }, { 0.01f, false }, { 0.011f, true }, { 0.008f, true }, { -0.006f, true },
        { 0.005f, false }, { 0.008f, false }, { -0.5f, true }, { -0.006f, true }, { -0.005f, false },
    };
    Processor p;
    for (const auto& s : steps)
    {
        setPlain (p, "throat", s.throat);
        EXPECT_EQ (p.throatActive.load(), s.active) << s.throat;
        // The snapshot holds the parameter's plain value after snapping to its 0.001 grid, not the
        // raw number that was set.
        EXPECT_FLOAT_EQ (p.throat.load(), p.parameters.getParameter ("throat")->convertFrom0to1 (
                                              p.parameters.getParameter ("throat")->getValue()));
    }

    // Off the parameter's grid (direct host values): both thresholds are strict.
    EXPECT_TRUE (processorsupport::formantActiveAfter (false, 0.0101f));
    EXPECT_FALSE (processorsupport::formantActiveAfter (false, -0.01f));
    // A magnitude of 0.0051 is still above 0.005, so an active state stays on.
    EXPECT_TRUE (processorsupport::formantActiveAfter (true, -0.0051f));
    EXPECT_FALSE (processorsupport::formantActiveAfter (true, 0.005f));
}

TEST (HarmonyEngineChoice, ResolutionAndLatencyReports)
{
    Processor p;
    prepare (p, 44100.0, 512);

    // Auto in real time without formant: the live engine, latency at the Mid range.
    EXPECT_EQ (p.currentEngineType.load(), EngineType::Psola);
    // At 44.1 kHz and the Mid range the live engine reports 1380 samples.
    EXPECT_EQ (p.getLatencySamples(), 1380);
    for (const auto& v : p.voices)
        EXPECT_EQ (v.getEngineType(), EngineType::Psola);

    // Formant active: the studio engine, reported at once; the slots take it at the next block.
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    // Throat 0.02 passes the 0.01 level, so Auto picks the studio engine: its 2047 samples are
    // reported at once, while the slots switch only inside the next processBlock.
    setPlain (p, "throat", 0.02f);
    EXPECT_EQ (p.getLatencySamples(), 2047);
    EXPECT_EQ (p.currentEngineType.load(), EngineType::Psola);
    p.processBlock (buffer, midi);
    EXPECT_EQ (p.currentEngineType.load(), EngineType::Vocoder);
    for (const auto& v : p.voices)
        EXPECT_EQ (v.getEngineType(), EngineType::Vocoder);
    setPlain (p, "throat", 0.0f);
    EXPECT_EQ (p.getLatencySamples(), 1380);
    p.processBlock (buffer, midi);
    EXPECT_EQ (p.currentEngineType.load(), EngineType::Psola);

    // Offline rendering: noticed by the audio thread, reported after the message loop ran.
    p.setNonRealtime (true);
    // With offline rendering Auto picks the studio engine even without formant; the audio thread
    // sees this first and the new latency reaches the host only after the message loop runs.
    p.processBlock (buffer, midi);
    EXPECT_EQ (p.currentEngineType.load(), EngineType::Vocoder);
    EXPECT_EQ (p.voices[4].getEngineType(), EngineType::Vocoder);
    EXPECT_EQ (p.getLatencySamples(), 1380);
    pumpMessages();
    EXPECT_EQ (p.getLatencySamples(), 2047);

    // Fixed choices ignore offline rendering and the throat.
    struct Fixed { float choice; int type; };
    // Plain choices 0, 1 and 2 map to Vocoder, Signalsmith and Psola whatever the throat or
    // rendering mode.
    for (const auto& f : { Fixed { 0.0f, EngineType::Vocoder }, Fixed { 1.0f, EngineType::Signalsmith },
                           Fixed { 2.0f, EngineType::Psola } })
    {
        setPlain (p, "engine", f.choice);
        for (bool offline : { true, false })
            for (float throat : { 0.0f, 0.5f })
            {
                p.setNonRealtime (offline);
                setPlain (p, "throat", throat);
                p.processBlock (buffer, midi);
                // A short pump lets any latency update posted by the block land before the report
                // is compared with the slots' latency.
                pumpMessages (5);
                EXPECT_EQ (p.currentEngineType.load(), f.type) << f.choice;
                EXPECT_EQ (p.resolveEngineType(), f.type);
                EXPECT_EQ (p.getLatencySamples(), p.voices[0].getCurrentLatencySamples());
            }
    }
    p.setNonRealtime (false);

    // Voice range moves the live engine's latency and is reported at once.
    setPlain (p, "engine", 2.0f);
    struct Range { float range; int latency; };
    // The live engine's latency falls as the range rises: 2005 at Low, 1380 at Mid, 735 at High.
    for (const auto& r : { Range { 0.0f, 2005 }, Range { 2.0f, 735 }, Range { 1.0f, 1380 } })
    {
        setPlain (p, "voice_range", r.range);
        EXPECT_EQ (p.getLatencySamples(), r.latency) << r.range;
    }

    // prepareToPlay reports the latency of the engine at the new rate.
    setPlain (p, "engine", 0.0f);
    // The studio engine at 96 kHz reports 4095, and releaseResources leaves that report in place.
    prepare (p, 96000.0, 256);
    EXPECT_EQ (p.getLatencySamples(), 4095);
    p.releaseResources();
    EXPECT_EQ (p.getLatencySamples(), 4095);
}

// Setting key_reset raises a request for the audio thread; the message thread then writes the
// host-visible value back to 0 through an asynchronous update, clearing the pending flag.
TEST (HarmonyFrame, KeyResetHandshake)
{
    Processor p;
    prepare (p, 44100.0, 256);

    setPlain (p, "key_reset", 0.4f);  // snaps to 0 as a boolean: nothing happens
    EXPECT_FALSE (p.keyResetRequested.load());
    EXPECT_FALSE (p.keyResetPending.load());

    // Until the message loop runs, the host still sees 1.0.
    setPlain (p, "key_reset", 1.0f);
    EXPECT_TRUE (p.keyResetRequested.load());
    EXPECT_EQ (plainValue (p, "key_reset"), 1.0f);
    pumpMessages();
    EXPECT_EQ (plainValue (p, "key_reset"), 0.0f);
    EXPECT_FALSE (p.keyResetPending.load());
    // Writing the host value back to 0 must not cancel the request; only the audio thread clears
    // it.
    EXPECT_TRUE (p.keyResetRequested.load());  // still waiting for the audio thread

    // Direct calls with a value below the trigger level do nothing either.
    p.parameterChanged ("key_reset", 0.49f);
    EXPECT_FALSE (p.keyResetPending.load());

    // Two requests before the audio thread runs give one reset, taken by the next block.
    setPlain (p, "key_reset", 1.0f);
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    EXPECT_FALSE (p.keyResetRequested.load());
    pumpMessages();
    EXPECT_EQ (plainValue (p, "key_reset"), 0.0f);
}

//==============================================================================
namespace
{
// Renders `seconds` of a sung tone with a MIDI chord through p in host blocks of `hostBlock`.
std::vector<float> render (Processor& p, int hostBlock, double seconds)
{
    // One second is 44100 samples, but only whole blocks are rendered: 86 of 512 or 43 of 1024,
    // both 44032 samples, so the two outputs have equal length.
    const double sr = 44100.0;
    const int total = (int) (seconds * sr);
    const auto tone = testsupport::harmonicTone (220.0, sr, total);
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, hostBlock);
    for (int start = 0; start + hostBlock <= total; start += hostBlock)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, tone.data() + start, hostBlock);
        juce::MidiBuffer midi;
        for (int note : { 60, 64, 67 })
        {
            // The chord falls at samples 3060, 3064 and 3067; with 512-sample blocks that is block
            // start 2560 at offsets 500, 504 and 507, with 1024-sample blocks start 2048 at 1012,
            // 1016 and 1019.
            const int at = 3000 + note - start;  // a chord shortly after the start, at odd positions
            if (at >= 0 && at < hostBlock)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), at);
        }
        p.processBlock (buffer, midi);
        // Only the left channel is collected.
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + hostBlock);
    }
    return out;
}

// Turns on voices 3 and 4 (Wide Above and Wide Below instead of Off) and enables detune, humanize,
// reverb, autotune and scale mode 1, so more of the audio path is exercised.
void configureBusy (Processor& p)
{
    setPlain (p, "voice3_interval", 1.0f);
    setPlain (p, "voice4_interval", 3.0f);
    setPlain (p, "detune", 0.4f);
    setPlain (p, "humanize", 0.3f);
    setPlain (p, "harmony_reverb", 0.3f);
    setPlain (p, "autotune_on", 1.0f);
    setPlain (p, "mode", 1.0f);
}
} // namespace

TEST (HarmonyFrame, LongHostBlocksSoundLikePreparedSizeBlocks)
{
    // Cutting 1024-sample host blocks into 512-sample pieces must give exactly what the host
    // would get by sending 512-sample blocks itself.
    Processor a, b;
    for (auto* p : { &a, &b })
    {
        configureBusy (*p);
        prepare (*p, 44100.0, 512);
    }
    // The same processor setup renders with blocks of the prepared size and with blocks twice as
    // long that must be cut into two pieces.
    const auto direct = render (a, 512, 1.0);
    const auto cut = render (b, 1024, 1.0);
    ASSERT_EQ (direct.size(), cut.size());
    ASSERT_GT (testsupport::rms (direct.data(), (int) direct.size()), 0.01);
    EXPECT_GT (a.voiceGains[0], 0.5f);  // the harmonies were sounding, not only the lead
    // Samples must match exactly, not within a tolerance, since cutting must not change any state
    // the pieces see.
    for (size_t i = 0; i < direct.size(); ++i)
        ASSERT_EQ (direct[i], cut[i]) << "sample " << i;
}

TEST (HarmonyFrame, AudioPathAllocatesNothingAfterPrepare)
{
    // The live, studio and Signalsmith engines (plain choices 2, 0, 1) are each checked on a new
    // processor.
    for (float engine : { 2.0f, 0.0f, 1.0f })
    {
        Processor p;
        configureBusy (p);
        setPlain (p, "engine", engine);
        prepare (p, 44100.0, 512);

        const auto tone = testsupport::harmonicTone (196.0, 44100.0, 1300);
        // Blocks of 512 (the prepared size), 100, 1 and 1300 samples; the last is longer than
        // prepared and is cut into pieces.
        juce::AudioBuffer<float> blocks[] { juce::AudioBuffer<float> (2, 512), juce::AudioBuffer<float> (2, 100),
                                            juce::AudioBuffer<float> (2, 1), juce::AudioBuffer<float> (2, 1300) };
        juce::MidiBuffer midi;
        // The MIDI buffer is reserved before the counting scope so adding the two events never
        // allocates inside it.
        midi.ensureSize (4096);

        // Allocations are counted from here to the end of the loop; the tone and buffers are made
        // before it.
        testsupport::AllocationScope scope;
        for (int round = 0; round < 30; ++round)
            for (auto& block : blocks)
            {
                for (int c = 0; c < 2; ++c)
                    block.copyFrom (c, 0, tone.data(), block.getNumSamples());
                midi.clear();
                // The note numbers change with each round, so note handling keeps meeting new
                // notes instead of repeating one.
                midi.addEvent (juce::MidiMessage::noteOn (1, 55 + round % 12, (juce::uint8) 100), 0);
                midi.addEvent (juce::MidiMessage::noteOff (1, 55 + (round + 6) % 12), block.getNumSamples() - 1);
                // Every other round bypassed, as the VST3 wrapper's Bypass has it.
                if (round % 2 == 1)
                    p.processBlockBypassed (block, midi);
                else
                    p.processBlock (block, midi);
            }
        EXPECT_EQ (scope.count(), 0) << "engine choice " << engine;
    }
}

//==============================================================================
// Bypassed (the VST3 wrapper's Bypass): the main input delayed by the latency the host is told,
// from the first bypassed block on, through host blocks of any length and every change of that
// latency; the sidechain and MIDI reach no output.
TEST (HarmonyBypass, MainInputDelayedByTheReportedLatency)
{
    using S = juce::AudioChannelSet;
    // Runs once with a mono main input and no sidechain, and once with stereo main input and an
    // enabled stereo sidechain.
    for (const bool monoInput : { false, true })
    {
        SCOPED_TRACE (monoInput ? "mono input, no sidechain" : "stereo input, sidechain on");
        Processor p;
        ASSERT_TRUE (p.setBusesLayout (monoInput ? makeLayout ({ S::mono(), S::disabled() }, S::stereo())
                                                 : makeLayout ({ S::stereo(), S::stereo() }, S::stereo())));
        prepare (p, 44100.0, 256);
        // The shared check is given the slots' current latency as the figure the host is told, and
        // a message pump so changed latency reports can land between its steps.
        testsupport::expectBypassFollowsTheReportedLatency (
            p, 7, 3, 57, [&] { return p.voices[0].getCurrentLatencySamples(); }, [] { pumpMessages(); });
        p.releaseResources();
    }
}

// The bypass delay has room for the longest latency at the prepared rate, whichever engine and
// voice range: at 96 kHz the live engine's at the Low range.
TEST (HarmonyBypass, DelaySizedForTheLongestLatencyAtTheRate)
{
    Processor p;
    prepare (p, 96000.0, 128);
    // At 96 kHz with 128-sample blocks the bypass delay holds up to 4365 samples, and every engine
    // and range combination below must report no more.
    EXPECT_EQ (p.bypassDelay.getMaxDelay(), 4365);
    for (const float engine : { 0.0f, 1.0f, 2.0f })
        for (const float range : { 0.0f, 1.0f, 2.0f })
        {
            setPlain (p, "engine", engine);
            setPlain (p, "voice_range", range);
            EXPECT_LE (p.getLatencySamples(), p.bypassDelay.getMaxDelay()) << engine << ", " << range;
        }
}
