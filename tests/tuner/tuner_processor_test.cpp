/*
 * Unit tests for TunerProcessor that call it directly and read its internal members. They check
 * the parameter table and value texts, and parity with HarmonyEngineProcessor on the shared
 * parameters. They also cover factory presets loaded through PresetManager, saving state, and the
 * rejection of foreign or damaged state blocks. Further tests check how prepareToPlay sizes
 * buffers and how processBlock cuts host blocks into chunks, steps the pitch history, picks an
 * engine and reports latency. The rest cover guards against non-finite parameter changes, the
 * key-reset handshake, allocation-free processing and the bypass delay. The tunertest setPlain and
 * getPlain helpers let tests work in each parameter's own units.
 */
#include "tests/tuner/TunerTestHelpers.h"

#include "harmony/HarmonyEngineProcessor.h"
#include "shared/PresetManager.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/BypassCheck.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using tunertest::getPlain;
using tunertest::setPlain;

namespace
{
// Looks the parameter up by ID and dereferences it without a check, so every ID passed in must
// exist.
juce::RangedAudioParameter& param (TunerProcessor& p, const char* id) { return *p.parameters.getParameter (id); }

juce::String textAt (juce::RangedAudioParameter& param, float plainValue)
{
    // Converts the plain value to 0..1 before asking for the text, so callers use the parameter's
    // own units. For example, mode 3 maps to 1.0 and reads as "Chromatic".
    return param.getText (param.convertTo0to1 (plainValue), 100);
}
} // namespace

TEST (TunerParameters, TableOrderNamesDefaultsAndRanges)
{
    TunerProcessor p;
    struct Row
    {
        const char* id;
        const char* name;
        float start, end, step, defaultValue;
    };
    // Rows follow the order of getParameters(). Start, end and default are plain values, and step
    // is checked only for float parameters.
    const Row rows[] = {
        { "retune_speed", "Retune Speed", 0, 1, 0.001f, 0.15f }, { "flex_tune", "Flex-Tune", 0, 1, 0.001f, 1 },
        { "humanize", "Humanize", 0, 1, 0.001f, 0 },              { "throat", "Throat", -1, 1, 0.001f, 0 },
        { "nat_vibrato", "Nat. Vibrato", 0, 1, 0.001f, 0 },       { "tracking", "Tracking", 0.3f, 0.95f, 0.01f, 0.55f },
        { "mode", "Mode", 0, 3, 1, 0 },                           { "root_note", "Root Note", 0, 11, 1, 0 },
        { "scale_type", "Scale Type", 0, 12, 1, 0 },              { "custom_notes", "Custom Notes", 0, 4095, 1, 4095 },
        { "key_stability", "Key Stability", 0, 1, 0.01f, 0.6f },  { "key_hold", "Hold Key", 0, 1, 1, 0 },
        { "voice_range", "Voice Range", 0, 2, 1, 1 },             { "engine", "Engine", 0, 3, 1, 3 },
        { "key_reset", "Reset Key", 0, 1, 1, 0 },
    };

    const auto& all = p.getParameters();
    ASSERT_EQ (all.size(), 15);
    for (int i = 0; i < 15; ++i)
    {
        const auto& row = rows[i];
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), row.id);
        EXPECT_EQ (ranged->getName (100), row.name);
        const auto& range = ranged->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.start) << row.id;
        EXPECT_FLOAT_EQ (range.end, row.end) << row.id;
        // Float parameters must carry the listed interval and version hint 1. All other ranged
        // kinds (choices, integers, booleans) must carry hint 0.
        if (dynamic_cast<juce::AudioParameterFloat*> (ranged) != nullptr)
        {
            EXPECT_FLOAT_EQ (range.interval, row.step) << row.id;
            EXPECT_EQ (ranged->getVersionHint(), 1) << row.id;
        }
        else
        {
            EXPECT_EQ (ranged->getVersionHint(), 0) << row.id;
        }
        // The normalised default is mapped back to plain units so it can be compared with the row.
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), row.defaultValue) << row.id;
        EXPECT_FLOAT_EQ (getPlain (p, row.id), row.defaultValue) << row.id;
    }

    EXPECT_EQ (textAt (param (p, "mode"), 3), "Chromatic");
    EXPECT_EQ (textAt (param (p, "scale_type"), 12), "Diminished");
    EXPECT_EQ (textAt (param (p, "engine"), 2), "Live (PSOLA)");
    EXPECT_EQ (textAt (param (p, "voice_range"), 0), "Low");
    EXPECT_EQ (textAt (param (p, "custom_notes"), 0), "0");
    // Out-of-range tracking values snap to the ends of 0.3..0.95.
    EXPECT_FLOAT_EQ (param (p, "tracking").getNormalisableRange().snapToLegalValue (0.1f), 0.3f);
    EXPECT_FLOAT_EQ (param (p, "tracking").getNormalisableRange().snapToLegalValue (1.0f), 0.95f);
}

TEST (TunerParameters, ValueTexts)
{
    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };
    // Retune values either side of 10 ms show whether the text keeps a decimal: 0.384 shows "10.0
    // ms" and 0.385 shows "10 ms". Throat reads 6 semitones per unit, so -0.35 gives -2.1 st.
    const Case cases[] = {
        { "retune_speed", 0.0f, "1.0 ms" },  { "retune_speed", 0.15f, "2.5 ms" }, { "retune_speed", 0.384f, "10.0 ms" },
        { "retune_speed", 0.385f, "10 ms" }, { "retune_speed", 0.5f, "20 ms" },   { "retune_speed", 1.0f, "400 ms" },
        { "humanize", 0.125f, "12 %" },      { "flex_tune", 0.015f, "2 %" },      { "nat_vibrato", 0.5f, "50 %" },
        { "tracking", 0.55f, "55 %" },       { "tracking", 0.3f, "30 %" },        { "key_stability", 0.6f, "60 %" },
        { "throat", -0.35f, "-2.1 st" },     { "throat", 1.0f, "6.0 st" },        { "throat", 0.0f, "0.0 st" },
    };

    TunerProcessor p;
    for (const auto& c : cases)
        EXPECT_EQ (textAt (param (p, c.id), c.value), c.text) << c.id << " " << c.value;

    // The formatters round the plain value they are given; halves go to the even neighbour.
    EXPECT_EQ (TunerProcessor::formatPercent (0.005f, 0), "0 %");
    EXPECT_EQ (TunerProcessor::formatPercent (0.125f, 0), "12 %");
    EXPECT_EQ (TunerProcessor::formatSemitones (-0.35f, 0), "-2.1 st");
    EXPECT_EQ (formatRetuneTime (0.384f, 0), "10.0 ms");
    EXPECT_EQ (formatRetuneTime (0.385f, 0), "10 ms");

    // A percent parameter built by the factory gets the 0.001 step and version hint 1, and its
    // default of 0.25 shows as "25 %".
    auto made = makePercentParameter ("x", "X", 0.25f);
    EXPECT_FLOAT_EQ (made->getNormalisableRange().interval, 0.001f);
    EXPECT_EQ (made->getVersionHint(), 1);
    EXPECT_EQ (made->getCurrentValueAsText(), "25 %");
}

TEST (TunerParameters, SharedParametersMatchTheHarmonyEngine)
{
    TunerProcessor tuner;
    HarmonyEngineProcessor harmony;

    // For each shared ID, both processors must agree on range ends, default, step count and the
    // text at the same normalised values.
    for (const char* id : { "root_note", "scale_type", "custom_notes", "throat", "key_stability", "key_hold",
                            "voice_range", "engine", "key_reset", "mode", "humanize" })
    {
        auto& a = *tuner.parameters.getParameter (id);
        auto& b = *harmony.parameters.getParameter (id);
        const auto& ra = a.getNormalisableRange();
        const auto& rb = b.getNormalisableRange();
        EXPECT_EQ (ra.start, rb.start) << id;
        EXPECT_EQ (ra.end, rb.end) << id;
        EXPECT_EQ (a.getDefaultValue(), b.getDefaultValue()) << id;
        EXPECT_EQ (a.getNumSteps(), b.getNumSteps()) << id;
        for (float v : { 0.0f, 0.123f, 0.5f, 1.0f })
            EXPECT_EQ (a.getText (v, 100), b.getText (v, 100)) << id;

        // Mode and humanize are allowed a different name and interval; the lines after the loop
        // pin the tuner's own values.
        const bool differsByDesign = juce::String (id) == "mode" || juce::String (id) == "humanize";
        if (! differsByDesign)
        {
            EXPECT_EQ (a.getName (100), b.getName (100)) << id;
            EXPECT_EQ (ra.interval, rb.interval) << id;
        }
    }
    EXPECT_EQ (tuner.parameters.getParameter ("mode")->getName (100), "Mode");
    EXPECT_FLOAT_EQ (tuner.parameters.getParameter ("humanize")->getNormalisableRange().interval, 0.001f);
}

TEST (TunerPresets, LoadThroughThePresetManager)
{
    TunerProcessor p;
    juce::TemporaryFile tempDir;
    // The temporary file's path serves as the manager's preset folder and is removed at the end.
    PresetManager manager (p.parameters, TunerProcessor::factoryPresets(), tempDir.getFile());

    EXPECT_EQ (manager.getAllPresetNames(),
               (juce::StringArray { "Default", "Hard Tune", "Tight Pop", "Natural Vocal", "Subtle Polish",
                                    "Live (Low Latency)", "Deep / Chesty" }));

    manager.loadPreset ("Hard Tune");
    EXPECT_EQ (param (p, "mode").getCurrentValueAsText(), "Chromatic");
    // After Hard Tune, the mode member holds the plain choice index 3 (Chromatic) and retune speed
    // holds 0.
    EXPECT_EQ (p.mode.load(), 3);
    EXPECT_FLOAT_EQ (p.retuneSpeed.load(), 0.0f);

    for (const auto& preset : TunerProcessor::factoryPresets())
    {
        // Leave something off-default that no preset lists, then load.
        setPlain (p, "mode", 3);
        setPlain (p, "engine", 0);
        setPlain (p, "throat", 0.8f);
        setPlain (p, "tracking", 0.9f);
        manager.loadPreset (preset.name);

        for (const auto& v : preset.values)
            EXPECT_FLOAT_EQ (getPlain (p, v.paramId), v.value) << preset.name << " " << v.paramId; // never clamped

        // Unlisted parameters return to their defaults on every load: engine choice 3 and tracking
        // 0.55. Mode returns to MIDI Scale except in Hard Tune, and throat returns to 0 except in
        // Deep / Chesty.
        EXPECT_EQ (param (p, "engine").getCurrentValueAsText(), "Auto (Live / Studio)") << preset.name;
        EXPECT_FLOAT_EQ (getPlain (p, "tracking"), 0.55f) << preset.name;
        if (juce::String (preset.name) != "Hard Tune")
        {
            EXPECT_EQ (param (p, "mode").getCurrentValueAsText(), "MIDI Scale") << preset.name;
        }
        if (juce::String (preset.name) != "Deep / Chesty")
        {
            EXPECT_FLOAT_EQ (getPlain (p, "throat"), 0.0f) << preset.name;
        }
    }

    manager.loadPreset ("Deep / Chesty");
    // Deep / Chesty stores throat as -0.35, which shows as -2.1 st.
    EXPECT_EQ (param (p, "throat").getCurrentValueAsText(), "-2.1 st");
    EXPECT_FLOAT_EQ (p.throat.load(), -0.35f);

    manager.loadPreset ("Live (Low Latency)");
    EXPECT_FLOAT_EQ (getPlain (p, "nat_vibrato"), 0.0f);
    tempDir.getFile().deleteRecursively();
}

TEST (TunerFrame, FixedAnswersAndLayouts)
{
    TunerProcessor p;
    EXPECT_EQ (p.getName(), "Sorivanta Tune");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    // There is one program, so any index selects program 0 and every index is named "Default".
    p.setCurrentProgram (3);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (5), "Default");
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);

    using Set = juce::AudioChannelSet;
    auto layout = [] (Set in, Set out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    // The output must be stereo and the input stereo or mono; disabled and 5.1 inputs are refused.
    EXPECT_TRUE (p.checkBusesLayoutSupported (layout (Set::stereo(), Set::stereo())));
    EXPECT_TRUE (p.checkBusesLayoutSupported (layout (Set::mono(), Set::stereo())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout (Set::stereo(), Set::mono())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout (Set::disabled(), Set::stereo())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout (Set::create5point1(), Set::stereo())));

    // The editor is created and destroyed while the processor is still alive.
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    EXPECT_NE (editor, nullptr);
    editor.reset();
}

TEST (TunerFrame, StateRoundTripAndForeignBlocks)
{
    TunerProcessor p;
    setPlain (p, "retune_speed", 0.7f);
    setPlain (p, "mode", 2);
    setPlain (p, "custom_notes", 1234);
    setPlain (p, "engine", 1);
    // A property outside the parameters travels in the state too and comes back on load.
    p.parameters.state.setProperty ("editorWidth", 600, nullptr);

    juce::MemoryBlock block;
    p.getStateInformation (block);
    // The block holds the 8-byte header that getXmlFromBinary reads, then the XML. The damage
    // tests below change bytes 0 and 4..7 and search only from byte 8 onwards.
    ASSERT_GT (block.getSize(), 9u);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "TUNER_PARAMETERS");
    // The root holds one child per parameter.
    EXPECT_EQ (xml->getNumChildElements(), 15);

    TunerProcessor q;
    q.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FLOAT_EQ (getPlain (q, "retune_speed"), 0.7f);
    EXPECT_EQ (q.customNotes.load(), 1234);
    EXPECT_EQ (q.mode.load(), 2);
    EXPECT_EQ (q.engineChoice.load(), 1);
    EXPECT_EQ ((int) q.parameters.state.getProperty ("editorWidth"), 600);

    auto blockWithRoot = [&] (const juce::String& tag)
    {
        // Copies the saved XML, renames its root and sets retune_speed's stored value to 0.05.
        // Whether retune then moves to 0.05 shows whether the block was taken.
        auto copy = std::make_unique<juce::XmlElement> (*xml);
        copy->setTagName (tag);
        copy->getChildByAttribute ("id", "retune_speed")->setAttribute ("value", 0.05);
        juce::MemoryBlock b;
        juce::AudioProcessor::copyXmlToBinary (*copy, b);
        return b;
    };

    const auto foreign = blockWithRoot ("PARAMETERS");
    // A block whose root is named PARAMETERS is refused, so retune stays at 0.7.
    q.setStateInformation (foreign.getData(), (int) foreign.getSize());
    EXPECT_FLOAT_EQ (getPlain (q, "retune_speed"), 0.7f);

    const char garbage[] = "VC2!\xff\xff\xff\x7fnot xml at all";
    // Unreadable bytes, a block cut to its 8-byte header, and an empty null block are all ignored.
    q.setStateInformation (garbage, (int) sizeof (garbage));
    q.setStateInformation (block.getData(), 8);
    q.setStateInformation (nullptr, 0);
    EXPECT_FLOAT_EQ (getPlain (q, "retune_speed"), 0.7f);

    const auto lower = blockWithRoot ("tuner_parameters");
    // The root tag is matched without regard to case. The state tree keeps the upper-case type
    // after such a load.
    q.setStateInformation (lower.getData(), (int) lower.getSize());
    EXPECT_FLOAT_EQ (getPlain (q, "retune_speed"), 0.05f);
    EXPECT_FLOAT_EQ (q.retuneSpeed.load(), 0.05f);
    EXPECT_EQ (q.parameters.state.getType().toString(), "TUNER_PARAMETERS");
}

TEST (TunerFrame, DamagedStateBlocksChangeNothing)
{
    TunerProcessor p;
    // Values away from the defaults, so that a block read as "everything back to default" shows.
    const std::pair<const char*, float> settings[] { { "retune_speed", 0.7f }, { "flex_tune", 0.3f },
                                                     { "mode", 2.0f },          { "root_note", 5.0f },
                                                     { "custom_notes", 1234.0f }, { "engine", 1.0f } };
    for (const auto& [id, value] : settings)
        setPlain (p, id, value);
    juce::MemoryBlock good;
    p.getStateInformation (good);
    // Records the normalised value of every parameter for exact comparison after each damaged
    // load.
    std::vector<float> before;
    for (auto* parameter : p.getParameters())
        before.push_back (parameter->getValue());

    auto expectNothingChanged = [&] (const std::string& what)
    {
        size_t i = 0;
        for (auto* parameter : p.getParameters())
            ASSERT_EQ (parameter->getValue(), before[i++]) << what << ": " << parameter->getName (40);
        ASSERT_FLOAT_EQ (p.retuneSpeed.load(), 0.7f) << what;
        ASSERT_EQ (p.engineChoice.load(), 1) << what;
        ASSERT_EQ (p.parameters.state.getType().toString(), "TUNER_PARAMETERS") << what;
    };

    // Cut short anywhere: the document never closes.
    for (size_t size = 0; size < good.getSize(); ++size)
    {
        // Each prefix from 0 bytes up to one byte short of the whole is tried, including prefixes
        // inside the header.
        p.setStateInformation (good.getData(), (int) size);
        expectNothingChanged ("cut to " + std::to_string (size) + " bytes");
    }

    // Damaged in place, keeping the length.
    auto replaced = [&] (const std::string& from, const std::string& to)
    {
        std::string bytes ((const char*) good.getData(), good.getSize());
        // The search starts after the 8-byte header and resumes past each replacement. Each
        // replacement has the same length as what it replaces, so the block size never changes.
        for (auto at = bytes.find (from, 8); at != std::string::npos; at = bytes.find (from, at + to.size()))
            bytes.replace (at, from.size(), to);
        return juce::MemoryBlock (bytes.data(), bytes.size());
    };
    juce::MemoryBlock badMagic (good), noLength (good);
    // Changes the first byte of the header.
    badMagic[0] = 'W';
    // Zeroes bytes 4..7, the length field of the header.
    for (int i = 4; i < 8; ++i)
        noLength[(size_t) i] = 0;
    struct Damage { const char* what; juce::MemoryBlock block; };
    const Damage damages[] {
        { "header", badMagic },
        { "length field zero", noLength },
        { "root tag renamed", replaced ("TUNER_PARAMETERS", "TUNER_PARAMETERZ") },
        { "brackets lost", replaced ("<", " ") },
        { "quotes lost", replaced ("\"", " ") },
    };
    for (const auto& d : damages)
    {
        ASSERT_EQ (d.block.getSize(), good.getSize()) << d.what;
        // Each damage must really change the bytes while keeping the length.
        ASSERT_NE (d.block, good) << d.what;
        p.setStateInformation (d.block.getData(), (int) d.block.getSize());
        expectNothingChanged (d.what);
    }

    // Bytes damaged at random may still read as a state of ours; whatever is taken stays in range.
    std::mt19937 rng (99);
    // A fixed seed of 99 makes the 200 trials repeat exactly. Each trial writes six random bytes
    // past the header.
    for (int trial = 0; trial < 200; ++trial)
    {
        juce::MemoryBlock block (good);
        for (int k = 0; k < 6; ++k)
            block[std::uniform_int_distribution<size_t> (8, block.getSize() - 1) (rng)] =
                (char) std::uniform_int_distribution<int> (0, 255) (rng);
        p.setStateInformation (block.getData(), (int) block.getSize());
        for (auto* parameter : p.getParameters())
        {
            ASSERT_GE (parameter->getValue(), 0.0f);
            ASSERT_LE (parameter->getValue(), 1.0f);
        }
        // The good state is restored before the next trial, so damage never builds up across
        // trials.
        p.setStateInformation (good.getData(), (int) good.getSize());
    }
    expectNothingChanged ("good block after the random trials");
}

// Prepared through prepareToPlay alone, with the framework's rate never set, the tuner corrects
// as it does when the host announces the rate first.
TEST (TunerFrame, PrepareToPlayAloneGivesTheSameCorrection)
{
    // The two processors differ only in whether setRateAndBufferSizeDetails was called before
    // prepareToPlay.
    TunerProcessor announced, unannounced;
    for (auto* p : { &announced, &unannounced })
    {
        setPlain (*p, "mode", 3.0f);
        setPlain (*p, "retune_speed", 0.0f);
    }
    announced.setRateAndBufferSizeDetails (44100.0, 512);
    announced.prepareToPlay (44100.0, 512);
    unannounced.prepareToPlay (44100.0, 512);
    ASSERT_EQ (unannounced.getSampleRate(), 0.0);

    const auto tone = testsupport::harmonicTone (452.0, 44100.0, 44100);
    const auto expected = tunertest::runThrough (announced, tone, 512);
    const auto out = tunertest::runThrough (unannounced, tone, 512);
    // The outputs must match sample for sample, not just in pitch.
    EXPECT_EQ (out.left, expected.left);
    const double pitch = testsupport::estimateFundamental (out.left.data() + 44100 - 8192, 8192, 44100.0);
    EXPECT_NEAR (testsupport::centsBetween (pitch, 440.0), 0.0, 3.0);
}

TEST (TunerFrame, PrepareSizesAndClearsHistory)
{
    TunerProcessor p;
    // A history entry is written before prepare so that its clearing can be seen.
    p.pushPitchHistory (60.0f, 61.0f);
    p.prepareToPlay (44100.0, 512);

    EXPECT_EQ (p.chunkSize, 512);
    EXPECT_EQ (p.monoBuffer.size(), 512u);
    EXPECT_EQ (p.outputBuffer.size(), 512u);
    // The history interval is the rate divided by 125 with the fraction dropped: 44100 gives 352
    // (from 352.8) and 48000 gives 384.
    EXPECT_EQ (p.historyInterval, 352);
    EXPECT_EQ (p.historyWriteIndex.load(), 0);
    for (int i = 0; i < TunerProcessor::historySize; ++i)
    {
        ASSERT_EQ (p.sungHistory[i].load(), -1.0f);
        ASSERT_EQ (p.outputHistory[i].load(), -1.0f);
    }
    EXPECT_TRUE (p.voice.isPrepared());
    EXPECT_EQ (p.currentEngineType.load(), EngineType::Psola);
    EXPECT_EQ (p.voice.getEngineType(), EngineType::Psola);
    EXPECT_EQ (p.getLatencySamples(), p.voice.getCurrentLatencySamples());
    EXPECT_GT (p.getLatencySamples(), 0);

    // A block size of 0 still gives chunks of one sample.
    p.prepareToPlay (48000.0, 0);
    EXPECT_EQ (p.chunkSize, 1);
    EXPECT_EQ (p.historyInterval, 384);
}

TEST (TunerFrame, HostBlocksAreCutIntoChunks)
{
    // The decay of a leftover correction is applied per chunk, so the chunk lengths show in it.
    constexpr double sr = 44100.0;
    // Replays the decay of the leftover correction chunk by chunk, with K as the chunk length in
    // seconds. A 64-sample chunk has K ≈ 0.00145, so 100 cents become about 98.22; a following
    // 1-sample chunk leaves about 98.19.
    auto decayed = [] (float c, std::initializer_list<int> chunks)
    {
        for (int n : chunks)
        {
            const float K = (float) n / (float) sr;
            c = c - K / (K + 0.08f) * c;
        }
        return c;
    };

    TunerProcessor p;
    p.prepareToPlay (sr, 64);
    // A 65-sample host block with 64-sample chunks runs as a chunk of 64 and a chunk of 1.
    juce::AudioBuffer<float> buffer (2, 65);
    buffer.clear();
    juce::MidiBuffer midi;
    // The note-on sits at sample 64, the last one, so it belongs to the one-sample second chunk.
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 64);
    const auto hostMidiSize = midi.getNumEvents();

    p.correctionCents = 100.0f;
    p.processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (p.correctionCents, decayed (100.0f, { 64, 1 }));
    EXPECT_TRUE (p.keyTracker.held[64]); // the event at the last sample reached the second chunk
    // The host's MIDI buffer keeps all its events after processing.
    EXPECT_EQ (midi.getNumEvents(), hostMidiSize);

    buffer.setSize (2, 64, false, false, true);
    p.correctionCents = 100.0f;
    p.processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (p.correctionCents, decayed (100.0f, { 64 }));

    // After preparing with block size 0, a 4-sample host block runs as four one-sample chunks.
    p.prepareToPlay (sr, 0);
    buffer.setSize (2, 4, false, false, true);
    p.correctionCents = 100.0f;
    p.processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (p.correctionCents, decayed (100.0f, { 1, 1, 1, 1 }));
}

TEST (TunerFrame, HistoryStepsFollowTheSampleCount)
{
    TunerProcessor p;
    setPlain (p, "mode", 3);
    // A 704-sample block is exactly two 352-sample history intervals.
    p.prepareToPlay (44100.0, 704);
    ASSERT_EQ (p.historyInterval, 352);

    const auto tone = testsupport::harmonicTone (452.0, 44100.0, 704 * 40);
    juce::AudioBuffer<float> buffer (2, 704);
    juce::MidiBuffer midi;
    for (int block = 0; block < 40; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, tone.data() + block * 704, 704);
        p.processBlock (buffer, midi);
        ASSERT_EQ (p.historyWriteIndex.load(), 2 * (block + 1)); // two intervals, two steps
        EXPECT_EQ (p.sungHistory[2 * block].load(), p.sungHistory[2 * block + 1].load());
        EXPECT_EQ (p.outputHistory[2 * block].load(), p.outputHistory[2 * block + 1].load());
    }

    // 452 Hz is about MIDI note 69.47. The corrected output must sit below it, pulled toward 69.
    const float sungNote = 69.0f + 12.0f * std::log2 (452.0f / 440.0f);
    EXPECT_NEAR (p.sungHistory[79].load(), sungNote, 0.02f);
    EXPECT_LT (p.outputHistory[79].load(), p.sungHistory[79].load());

    buffer.setSize (2, 351, false, false, true);
    // 351 samples fall one short of an interval, so no step is written and the counter holds all
    // 351.
    p.processBlock (buffer, midi);
    EXPECT_EQ (p.historyWriteIndex.load(), 80);
    EXPECT_EQ (p.historySampleCounter, 351);
}

TEST (TunerFrame, EngineChoiceHysteresisAndLatency)
{
    TunerProcessor p;
    p.prepareToPlay (44100.0, 512);
    const int psolaLatency = p.voice.getEngine (EngineType::Psola)->getLatencySamples();
    const int vocoderLatency = p.voice.getEngine (EngineType::Vocoder)->getLatencySamples();
    ASSERT_NE (psolaLatency, vocoderLatency);
    EXPECT_EQ (p.getLatencySamples(), psolaLatency);

    struct Step
    {
        float throat;
        bool active;
    };
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    // The throat switch has hysteresis. Rising, 0.01 is not enough but 0.02 turns it on. Once on,
    // 0.008 keeps it on and 0.005 turns it off. A throat of -0.5 turns it on as well.
    for (const auto& s : { Step { 0.008f, false }, Step { 0.01f, false }, Step { 0.02f, true },
                           Step { 0.008f, true }, Step { 0.005f, false }, Step { -0.5f, true }, Step { 0.0f, false } })
    {
        setPlain (p, "throat", s.throat);
        EXPECT_EQ (p.throatActive.load(), s.active) << s.throat;
        EXPECT_EQ (p.getLatencySamples(), s.active ? vocoderLatency : psolaLatency) << s.throat; // at once
        p.processBlock (buffer, midi); // the voice takes the type at its next chunk
        EXPECT_EQ (p.currentEngineType.load(), s.active ? EngineType::Vocoder : EngineType::Psola) << s.throat;
        EXPECT_EQ (p.voice.getEngineType(), p.currentEngineType.load());
        EXPECT_FALSE (p.latencyUpdatePending.load()) << s.throat; // already reported
    }

    // Offline rendering switches Auto to the vocoder; the host hears of it after the async update.
    p.setNonRealtime (true);
    p.processBlock (buffer, midi);
    EXPECT_EQ (p.currentEngineType.load(), EngineType::Vocoder);
    EXPECT_EQ (p.voice.getEngineType(), EngineType::Vocoder);
    EXPECT_EQ (p.getLatencySamples(), psolaLatency);
    EXPECT_TRUE (p.latencyUpdatePending.load());
    p.handleAsyncUpdate();
    EXPECT_EQ (p.getLatencySamples(), vocoderLatency);

    // A fixed choice ignores offline rendering and the throat.
    setPlain (p, "engine", 2);
    EXPECT_EQ (p.getLatencySamples(), psolaLatency);
    p.processBlock (buffer, midi);
    EXPECT_EQ (p.currentEngineType.load(), EngineType::Psola);
    setPlain (p, "throat", 0.9f);
    p.setNonRealtime (false);
    p.processBlock (buffer, midi);
    EXPECT_EQ (p.currentEngineType.load(), EngineType::Psola);
    EXPECT_EQ (p.getLatencySamples(), psolaLatency);

    setPlain (p, "engine", 0);
    EXPECT_EQ (p.resolveEngineType(), EngineType::Vocoder);
    // The latency of engine choice 1 is reported as soon as the parameter changes, before the
    // voice has switched at its next block.
    setPlain (p, "engine", 1);
    EXPECT_EQ (p.getLatencySamples(), p.voice.getEngine (EngineType::Signalsmith)->getLatencySamples());
    p.processBlock (buffer, midi);
    EXPECT_EQ (p.currentEngineType.load(), EngineType::Signalsmith);
    EXPECT_EQ (p.getLatencySamples(), p.voice.getCurrentLatencySamples());

    // The voice range moves the detector and the voice floor and reports the latency at once.
    setPlain (p, "engine", 2);
    p.processBlock (buffer, midi);
    // At the Low range the detector floor falls to 55 Hz and the PSOLA latency at 44.1 kHz is 2005
    // samples. High raises the floor to 150 Hz and the latency drops to 735.
    setPlain (p, "voice_range", 0);
    EXPECT_FLOAT_EQ (p.pitchDetector.getMinFrequency(), 55.0f);
    EXPECT_EQ (p.getLatencySamples(), 2005);
    setPlain (p, "voice_range", 2);
    EXPECT_FLOAT_EQ (p.pitchDetector.getMinFrequency(), 150.0f);
    EXPECT_EQ (p.getLatencySamples(), 735);
}

TEST (TunerFrame, NonFiniteParameterChangesAreIgnored)
{
    TunerProcessor p;
    setPlain (p, "mode", 3);
    setPlain (p, "retune_speed", 0.0f);
    p.prepareToPlay (44100.0, 512);
    const int engineType = p.currentEngineType.load();

    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    const std::pair<const char*, float> changes[] = {
        { "retune_speed", nan }, { "flex_tune", inf },     { "humanize", nan }, { "nat_vibrato", -inf },
        { "tracking", nan },     { "throat", nan },        { "mode", inf },     { "custom_notes", nan },
        { "voice_range", -inf }, { "engine", nan },        { "key_stability", nan },
    };
    // The values go straight to parameterChanged, so the parameters' own range checks do not stop
    // them.
    for (const auto& [id, value] : changes)
        p.parameterChanged (id, value);

    // Everything keeps its earlier or default value: mode 3, all twelve custom notes (4095),
    // engine choice 3, the 80 Hz floor of the default range, and stability 0.6.
    EXPECT_EQ (p.mode.load(), 3);
    EXPECT_EQ (p.customNotes.load(), 4095);
    EXPECT_EQ (p.engineChoice.load(), 3);
    EXPECT_EQ (p.currentEngineType.load(), engineType);
    EXPECT_FLOAT_EQ (p.pitchDetector.getMinFrequency(), 80.0f);
    EXPECT_FLOAT_EQ (p.keyTracker.stability.load(), 0.6f);

    // A poisoned snapshot would leave the correction stuck at NaN for good.
    const auto tone = testsupport::harmonicTone (452.0, 44100.0, 44100);
    tunertest::runThrough (p, tone, 512);
    EXPECT_TRUE (p.isCorrecting.load());
    // A working correction pulls 452 Hz down by about 46.6 cents, that is -1200 × log2(452/440).
    EXPECT_NEAR (p.appliedCorrectionCents.load(), -1200.0 * std::log2 (452.0 / 440.0), 1.0);
}

TEST (TunerFrame, KeyResetHandshake)
{
    TunerProcessor p;
    p.prepareToPlay (44100.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;

    // A value of 0.4 does not count as pressing the reset.
    p.parameterChanged ("key_reset", 0.4f);
    EXPECT_FALSE (p.keyResetRequested.load());
    EXPECT_FALSE (p.keyResetPending.load());

    // The chroma is seeded so that a reset can be seen to clear it.
    p.keyTracker.chroma[4] = 5.0f;
    setPlain (p, "key_reset", 1.0f);
    EXPECT_TRUE (p.keyResetRequested.load());
    EXPECT_TRUE (p.keyResetPending.load());
    setPlain (p, "key_reset", 1.0f);

    // The async update only returns the parameter to 0 and clears the pending flag; the chroma
    // stays as it was.
    p.handleAsyncUpdate();
    EXPECT_FLOAT_EQ (getPlain (p, "key_reset"), 0.0f);
    EXPECT_FALSE (p.keyResetPending.load());
    EXPECT_GT (p.keyTracker.chroma[4], 0.0f);

    // The tracker is cleared only on the audio thread, at the next processBlock, which also
    // consumes the request.
    p.processBlock (buffer, midi);
    EXPECT_FALSE (p.keyResetRequested.load());
    EXPECT_EQ (p.keyTracker.chroma[4], 0.0f);

    // Other parameters of the key tracker pass straight through.
    setPlain (p, "key_stability", 0.25f);
    setPlain (p, "key_hold", 1.0f);
    EXPECT_FLOAT_EQ (p.keyTracker.stability.load(), 0.25f);
    EXPECT_TRUE (p.keyTracker.hold.load());
}

TEST (TunerFrame, ProcessBlockAllocatesNothingAfterPrepare)
{
    // Engine choices 0, 1 and 2 are each checked with throat and vibrato active.
    for (int engine : { 0, 1, 2 })
    {
        TunerProcessor p;
        setPlain (p, "engine", (float) engine);
        setPlain (p, "mode", 3);
        setPlain (p, "throat", 0.3f);
        setPlain (p, "nat_vibrato", 0.5f);
        p.prepareToPlay (44100.0, 512);

        const auto tone = testsupport::harmonicTone (452.0, 44100.0, 1500);
        // 1500 samples at 512-sample chunks make three chunks, and the MIDI events at 100, 700 and
        // 1400 fall one in each.
        juce::AudioBuffer<float> buffer (2, 1500);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, tone.data(), 1500);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 100);
        midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90), 700);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60), 1400);

        for (int i = 0; i < 30; ++i)
        {
            testsupport::AllocationScope scope;
            // Three chunks with re-timed MIDI; every other block bypassed, as the VST3 wrapper's Bypass has it.
            if (i % 2 == 1)
                p.processBlockBypassed (buffer, midi);
            else
                p.processBlock (buffer, midi);
            p.keyResetRequested.store (i == 10);
            // The count taken over this scope must be zero.
            ASSERT_EQ (scope.count(), 0) << "engine " << engine << " block " << i;
        }
    }
}

TEST (TunerFrame, ReleaseKeepsTheProcessorReady)
{
    TunerProcessor p;
    p.prepareToPlay (44100.0, 512);
    // Releasing keeps the buffers and the prepared voice, so processing can resume without another
    // prepare.
    p.releaseResources();
    EXPECT_EQ (p.monoBuffer.size(), 512u);
    EXPECT_TRUE (p.voice.isPrepared());

    const auto tone = testsupport::harmonicTone (220.0, 44100.0, 44100);
    const auto out = tunertest::runThrough (p, tone, 512);
    // Output RMS above 0.05 in the second half shows the tone still comes through after release.
    EXPECT_GT (testsupport::rms (out.left.data() + 22050, 22050), 0.05);
}

// Bypassed (the VST3 wrapper's Bypass): the main input delayed by the latency the host is told,
// from the first bypassed block on, through host blocks of any length and every change of that
// latency; MIDI reaches no output.
TEST (TunerBypass, MainInputDelayedByTheReportedLatency)
{
    for (const auto& input : { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono() })
    {
        SCOPED_TRACE (input.getDescription().toStdString());
        TunerProcessor p;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (input);
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        ASSERT_TRUE (p.setBusesLayout (layout));
        p.setRateAndBufferSizeDetails (44100.0, 256);
        p.prepareToPlay (44100.0, 256);
        // The two callables give the helper the voice's current latency and a way to deliver the
        // pending latency report.
        testsupport::expectBypassFollowsTheReportedLatency (
            p, 11, 5, 60, [&] { return p.voice.getCurrentLatencySamples(); }, [&] { p.handleAsyncUpdate(); });
    }
}

// The bypass delay has room for the longest latency at the prepared rate, whichever engine and
// voice range: at 96 kHz the live engine's at the Low range.
TEST (TunerBypass, DelaySizedForTheLongestLatencyAtTheRate)
{
    TunerProcessor p;
    p.prepareToPlay (96000.0, 128);
    // This bound matches the 2005 samples the Low range reaches at 44.1 kHz: scaled to 96 kHz they
    // come to about 4364.6.
    EXPECT_EQ (p.bypassDelay.getMaxDelay(), 4365);
    for (const int engine : { 0, 1, 2 })
        for (const int range : { 0, 1, 2 })
        {
            setPlain (p, "engine", (float) engine);
            setPlain (p, "voice_range", (float) range);
            EXPECT_LE (p.getLatencySamples(), p.bypassDelay.getMaxDelay()) << engine << ", " << range;
        }
}
