/*
 * End-to-end tests of the harmony processor, driven through Rig the way a host drives a plugin:
 * parameters go in through the parameter state, the processor is prepared, and 512-sample blocks
 * are pushed through it while both output channels are collected. Each test then measures the
 * pitch or RMS of the newest output tail, or reads state the processor publishes, such as
 * targetNotes, leadNote, the scale and chord masks, voice gains and the reverb tail counter.
 * Because Rig::run appends to left and right, one rig can run several phases in a row, and each
 * tail measurement sees only the latest audio. The final section calls the static
 * computeHarmonyTargets directly with hand-built note masks.
 */
#include "harmony/HarmonyEngineProcessor.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace
{
// Every Rig runs at this rate. Tail measurements take 8192 samples, so any run they follow must
// produce at least that much output, about 0.19 s.
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;

// Parameters are set by plain value and converted with convertTo0to1, so these are the indices of
// the "engine" choice, not normalised values.
constexpr float live = 2.0f;   // "engine" choice "Live (PSOLA)"
constexpr float studio = 0.0f; // "engine" choice "Studio"

// These are plain choice indices of the "voiceN_interval" parameters. The direct target tests
// below show index 4 giving no target, the same as Off.
constexpr float closeAbove = 0.0f, wideAbove = 1.0f, closeBelow = 2.0f, wideBelow = 3.0f, off = 4.0f;

double noteHz (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }

using Settings = std::vector<std::pair<const char*, float>>;

// Settings for hearing voice 1 alone: lead muted, the other voices off, C major.
Settings voiceOneOnly (float engine, float interval)
{
    // Rig applies these in order, so a test that push_backs a second "mode" or other entry
    // afterwards overrides the value here. A lead_gain of -24 dB is the bottom of the range, which
    // the lead-gain test shows to be full silence.
    return { { "engine", engine },          { "mode", 1.0f },          { "root_note", 0.0f },
             { "scale_type", 0.0f },        { "voice1_interval", interval }, { "voice2_interval", off },
             { "voice3_interval", off },    { "voice4_interval", off }, { "lead_gain", -24.0f },
             { "mix", 1.0f } };
}

// Drives one processor the way a host does: parameters through the parameter state, then
// prepareToPlay and 512-sample blocks. Output channels are collected for measuring.
class Rig
{
public:
    // Builds a fresh processor and hands it to the owning constructor below.
    explicit Rig (const Settings& settings, bool withSidechain = false)
        : Rig (std::make_unique<HarmonyEngineProcessor>(), settings, withSidechain)
    {
    }

    // Takes ownership of any processor, including subclasses with custom layout rules. The
    // sidechain is enabled by making input bus 1 stereo before prepare. EXPECT_TRUE reports a
    // rejected layout but lets construction continue.
    Rig (std::unique_ptr<HarmonyEngineProcessor> p, const Settings& settings, bool withSidechain)
        : proc (std::move (p))
    {
        // This must happen before prepareToPlay so the processor prepares with the final channel
        // count.
        if (withSidechain)
        {
            auto layout = proc->getBusesLayout();
            layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
            EXPECT_TRUE (proc->setBusesLayout (layout));
        }

        // All settings are in force before prepare, so prepare-time results such as latency
        // reflect the chosen engine.
        for (const auto& [id, value] : settings)
            set (id, value);

        // As a host does: the rate first, then prepare.
        proc->setRateAndBufferSizeDetails (sampleRate, blockSize);
        // Called after setRateAndBufferSizeDetails, so getSampleRate is already valid during
        // prepare. PrepareToPlayAloneGivesTheSameAudio covers the opposite order.
        proc->prepareToPlay (sampleRate, blockSize);
        // processBlock works in place on one buffer, so it needs room for whichever of inputs or
        // outputs is larger. With a sidechain that is 4 channels: stereo main plus stereo
        // sidechain.
        const int channels = std::max (proc->getTotalNumInputChannels(), proc->getTotalNumOutputChannels());
        buffer.setSize (channels, blockSize);
    }

    // ASSERT_NE inside a void helper only returns from set, so an unknown id is reported and the
    // rest of the test goes on.
    void set (const char* id, float plain)
    {
        auto* param = proc->parameters.getParameter (id);
        ASSERT_NE (param, nullptr) << id;
        // Converts the plain value to the parameter's normalised range, so choices and dB values
        // can be written as they appear to the user.
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
    }

    // Runs `input` (on both main input channels) through whole blocks; the sidechain, when given,
    // goes to both sidechain channels. `midiAtStart` arrives with the first block.
    void run (const std::vector<float>& input, const std::vector<float>* sidechain = nullptr,
              const juce::MidiBuffer* midiAtStart = nullptr)
    {
        // Read on every call, so a layout changed after construction is still respected.
        const int numIn = proc->getMainBusNumInputChannels();
        const int numOut = proc->getMainBusNumOutputChannels();

        // Only whole blocks are processed. For example, a 2.0 s tone of 88200 samples runs 172
        // blocks and drops the last 136 samples.
        for (size_t start = 0; start + blockSize <= input.size(); start += blockSize)
        {
            // Clearing first leaves the sidechain channels silent when no sidechain is given,
            // instead of holding the previous block's audio.
            buffer.clear();
            for (int c = 0; c < numIn; ++c)
                buffer.copyFrom (c, 0, input.data() + start, blockSize);
            // Sidechain channels are those after the main inputs. This assumes the sidechain
            // vector is at least as long as input.
            if (sidechain != nullptr)
                for (int c = numIn; c < proc->getTotalNumInputChannels(); ++c)
                    buffer.copyFrom (c, 0, sidechain->data() + start, blockSize);

            // MIDI is cleared every block, so the given events arrive only once, in the first
            // block of this run.
            midi.clear();
            if (midiAtStart != nullptr && start == 0)
                midi = *midiAtStart;

            proc->processBlock (buffer, midi);

            // Channel 0 goes to left and every further output channel to right. With a mono
            // output, right stays empty.
            for (int c = 0; c < numOut; ++c)
            {
                // Output is appended rather than replaced, so repeated runs build one continuous
                // recording.
                auto& dest = c == 0 ? left : right;
                dest.insert (dest.end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + blockSize);
            }
        }
    }

    // Pitch of the last `count` output samples of a channel.
    double pitchOfTail (const std::vector<float>& channel, int count = 8192) const
    {
        // The channel must hold at least count samples, because the window starts count samples
        // before the end.
        return testsupport::estimateFundamental (channel.data() + channel.size() - (size_t) count, count, sampleRate);
    }

    // RMS over the same trailing window used by pitchOfTail.
    double rmsOfTail (const std::vector<float>& channel, int count = 8192) const
    {
        return testsupport::rms (channel.data() + channel.size() - (size_t) count, count);
    }

    // Owned processor. Tests also reach into its public state directly.
    std::unique_ptr<HarmonyEngineProcessor> proc;
    // Working buffer sized once in the constructor and reused for every block.
    juce::AudioBuffer<float> buffer;
    // Cleared and refilled for each block in run.
    juce::MidiBuffer midi;
    // Every output sample since construction, across all runs.
    std::vector<float> left, right;
};

// Seconds are truncated to whole samples; for example, 1.5 s gives 66150 samples, of which run
// plays 129 blocks.
std::vector<float> tone (double hz, double seconds, float amplitude = 0.3f)
{
    return testsupport::harmonicTone (hz, sampleRate, (int) (seconds * sampleRate), 5, amplitude);
}

// Every event is placed at sample 0 on MIDI channel 1, with velocity 100 for note-ons. Passing on
// = false builds the matching note-offs.
juce::MidiBuffer chord (std::initializer_list<int> notes, bool on = true)
{
    juce::MidiBuffer m;
    for (int note : notes)
        m.addEvent (on ? juce::MidiMessage::noteOn (1, note, (juce::uint8) 100) : juce::MidiMessage::noteOff (1, note), 0);
    return m;
}

// Any engine value other than live is reported as Studio.
const char* engineName (float engine) { return engine == live ? "Live" : "Studio"; }
} // namespace

//==============================================================================
TEST (HarmonyAudio, SungA3GivesTheScaleHarmonyOfEachIntervalOnBothEngines)
{
    // A3 in C major: the first in-scale note of each interval's candidates.
    const std::pair<float, int> cases[] = {
        { closeAbove, 60 }, // C4
        { wideAbove, 65 },  // F4: +9 is F#, outside the scale
        { closeBelow, 53 }, // F3: -3 is F#
        { wideBelow, 48 },  // C3
    };

    // Each engine and interval pair gets a fresh Rig, so no earlier state affects the measurement.
    for (float engine : { live, studio })
        for (const auto& [interval, note] : cases)
        {
            Rig rig (voiceOneOnly (engine, interval));
            rig.run (tone (220.0, 2.0));

            // The tail is the last 8192 samples of 2 s, well after the voice has had time to
            // settle on its pitch.
            const double hz = rig.pitchOfTail (rig.left);
            EXPECT_NEAR (testsupport::centsBetween (hz, noteHz (note)), 0.0, 5.0)
                << engineName (engine) << " interval " << interval << " measured " << hz;
            EXPECT_GT (rig.rmsOfTail (rig.left), 0.03) << engineName (engine) << " interval " << interval;
            // Only voice 1 is active, so voice 2 publishes -1. The lead note 57 is A3, the 220 Hz
            // input.
            EXPECT_NEAR (rig.proc->targetNotes[0].load(), (float) note, 0.01f);
            EXPECT_EQ (rig.proc->targetNotes[1].load(), -1.0f);
            EXPECT_NEAR (rig.proc->leadNote.load(), 57.0f, 0.1f);
            // 0xAB5 is bits 0, 2, 4, 5, 7, 9 and 11: 1 + 4 + 16 + 32 + 128 + 512 + 2048 = 2741.
            EXPECT_EQ (rig.proc->scaleMaskBits.load(), 0xAB5); // C D E F G A B
        }
}

// With mix at zero the output must be only the lead, delayed by exactly the latency reported to
// the host, on both channels.
TEST (HarmonyAudio, MixAtZeroIsTheLeadDelayedByTheReportedLatency)
{
    for (float engine : { live, studio })
    {
        Rig rig ({ { "engine", engine }, { "mix", 0.0f }, { "mode", 1.0f } });
        // Latency is read after prepare, because it depends on the chosen engine.
        const int latency = rig.proc->getLatencySamples();
        EXPECT_GT (latency, 0) << engineName (engine);

        const auto input = tone (220.0, 1.0);
        rig.run (input);

        for (size_t i = 0; i < rig.left.size(); ++i)
        {
            // Before the delay has filled, the output must be zero; after that it must be the
            // input shifted by latency, within 1e-6.
            const float expected = i < (size_t) latency ? 0.0f : input[i - (size_t) latency];
            ASSERT_NEAR (rig.left[i], expected, 1e-6f) << engineName (engine) << " at " << i;
            ASSERT_NEAR (rig.right[i], expected, 1e-6f) << engineName (engine) << " at " << i;
        }
    }
}

// "mode" 3 is pushed after voiceOneOnly's "mode" 1, so it wins. The test runs three phases on one
// rig: the scale alone, then a held chord, then released keys, then Reset Key.
TEST (HarmonyAudio, HeldMidiChordWinsOverTheScaleAndStaysLatchedUntilReset)
{
    // Lead C4 in "Chromatic": the scale alone gives +3 (D#4) for Close Above and +9 (A4) for
    // Wide Above; a held C-E-G makes them E4 and G4.
    const std::pair<float, std::pair<int, int>> cases[] = {
        { closeAbove, { 63, 64 } },
        { wideAbove, { 69, 67 } },
    };

    for (const auto& [interval, notes] : cases)
    {
        // The pair holds the note expected from the scale alone and the note expected with the
        // chord held.
        const auto [scaleNote, chordNote] = notes;
        Settings settings = voiceOneOnly (live, interval);
        settings.push_back ({ "mode", 3.0f });

        Rig rig (settings);
        // Each later run appends, and pitchOfTail only looks at the end, so every check measures
        // its own phase.
        rig.run (tone (noteHz (60), 1.5));
        EXPECT_NEAR (testsupport::centsBetween (rig.pitchOfTail (rig.left), noteHz (scaleNote)), 0.0, 5.0);

        const auto held = chord ({ 60, 64, 67 });
        rig.run (tone (noteHz (60), 1.5), nullptr, &held);
        EXPECT_NEAR (testsupport::centsBetween (rig.pitchOfTail (rig.left), noteHz (chordNote)), 0.0, 5.0);
        // 1 + 16 + 128 sets bits 0, 4 and 7, the pitch classes C, E and G.
        EXPECT_EQ (rig.proc->chordMaskBits.load(), 1 + 16 + 128);

        // Releasing the keys keeps the chord.
        const auto released = chord ({ 60, 64, 67 }, false);
        rig.run (tone (noteHz (60), 1.5), nullptr, &released);
        EXPECT_NEAR (testsupport::centsBetween (rig.pitchOfTail (rig.left), noteHz (chordNote)), 0.0, 5.0);

        // Reset Key forgets it.
        rig.set ("key_reset", 1.0f);
        rig.run (tone (noteHz (60), 1.5));
        EXPECT_NEAR (testsupport::centsBetween (rig.pitchOfTail (rig.left), noteHz (scaleNote)), 0.0, 5.0);
        EXPECT_EQ (rig.proc->chordMaskBits.load(), 0);
    }
}

// The sidechain carries a C5-E5-G5 chord of pure sines, which should be analysed into the chord
// mask only for some key sources.
TEST (HarmonyAudio, SidechainChordSetsTheChordUnlessTheKeySourceIsMidi)
{
    // The three sines of 0.2 each are summed into c, so the peak can reach 0.6.
    auto cMajorChord = [] (double seconds)
    {
        const int n = (int) (seconds * sampleRate);
        auto c = testsupport::sine (noteHz (72), sampleRate, n, 0.2f);
        const auto e = testsupport::sine (noteHz (76), sampleRate, n, 0.2f);
        const auto g = testsupport::sine (noteHz (79), sampleRate, n, 0.2f);
        for (int i = 0; i < n; ++i)
            c[(size_t) i] += e[(size_t) i] + g[(size_t) i];
        return c;
    };

    // The expectations treat key_source 1 and 2 as analysing the sidechain and 0 as ignoring it.
    for (float keySource : { 1.0f, 2.0f, 0.0f })
    {
        Settings settings = voiceOneOnly (live, closeAbove);
        settings.push_back ({ "mode", 3.0f });
        settings.push_back ({ "key_source", keySource });

        Rig rig (settings, true);
        // Four inputs means the stereo main bus plus the stereo sidechain enabled in the Rig
        // constructor.
        ASSERT_EQ (rig.proc->getTotalNumInputChannels(), 4);

        const auto sidechain = cMajorChord (2.0);
        rig.run (tone (noteHz (60), 2.0), &sidechain);

        // The sidechain is reported active even when its chord is not analysed.
        EXPECT_TRUE (rig.proc->sidechainActive.load());
        const bool analysed = keySource != 0.0f;
        // With the chord analysed, Close Above from C4 lands on E4 (64). Without it, the chromatic
        // scale gives D#4 (63).
        EXPECT_EQ (rig.proc->chordMaskBits.load(), analysed ? 1 + 16 + 128 : 0) << keySource;
        EXPECT_NEAR (testsupport::centsBetween (rig.pitchOfTail (rig.left), noteHz (analysed ? 64 : 63)), 0.0, 5.0)
            << "key source " << keySource;

        // Held MIDI notes take over from the sidechain; Wide Above from C then finds A, not G.
        rig.set ("voice1_interval", wideAbove);
        // A3, C4 and E4: the chord mask becomes 1 + 16 + 512, pitch classes C, E and A.
        const auto aMinor = chord ({ 57, 60, 64 });
        rig.run (tone (noteHz (60), 1.5), &sidechain, &aMinor);
        EXPECT_EQ (rig.proc->chordMaskBits.load(), 1 + 16 + 512);
        EXPECT_NEAR (testsupport::centsBetween (rig.pitchOfTail (rig.left), noteHz (69)), 0.0, 5.0);
    }
}

// 452 Hz is about 46.6 cents sharp of A4, since 1200 log2 (452 / 440) ≈ 46.6. Autotune must pull
// the delayed lead to 440 Hz.
TEST (HarmonyAudio, AutotunePullsASharpLeadToTheScaleNote)
{
    for (float engine : { live, studio })
    {
        // Mix zero leaves only the lead in the output, so the measured pitch is the autotuned lead
        // and not a harmony.
        Rig rig ({ { "engine", engine }, { "mode", 1.0f }, { "autotune_on", 1.0f }, { "mix", 0.0f } });
        rig.run (tone (452.0, 2.0));

        const double hz = rig.pitchOfTail (rig.left);
        EXPECT_NEAR (testsupport::centsBetween (hz, 440.0), 0.0, 5.0) << engineName (engine) << " measured " << hz;
        EXPECT_GT (rig.rmsOfTail (rig.left), 0.1);
        // The read-out still shows what was sung.
        EXPECT_NEAR (rig.proc->leadNote.load(), 69.0f + 12.0f * std::log2 (452.0f / 440.0f), 0.05f);

        // Off again: straight back to the delayed dry lead.
        rig.set ("autotune_on", 0.0f);
        // 0.5 s gives 43 blocks, which is 22016 samples, so the 8192-sample tail lies entirely in
        // this run.
        rig.run (tone (452.0, 0.5));
        EXPECT_NEAR (testsupport::centsBetween (rig.pitchOfTail (rig.left), 452.0), 0.0, 2.0) << engineName (engine);
    }
}

// Voices are off, so the output level is the lead alone.
TEST (HarmonyAudio, LeadFollowsLeadGainAndTheEqualPowerMix)
{
    // The expected gains are the dB values as amplitudes times the equal-power lead share. For
    // example, -6 dB is 10^(-6/20) ≈ 0.5012, and mix 0.5 gives cos (π/4) ≈ 0.7071.
    struct Case { float mix; float db; double gain; };
    const Case cases[] = {
        { 0.0f, -24.0f, 0.0 }, // the bottom of "lead_gain" silences the lead
        { 0.0f, -23.9f, 0.0638 },
        { 0.0f, -6.0f, 0.5012 },
        { 0.0f, 0.0f, 1.0 },
        { 0.5f, 0.0f, 0.70710678 },
        { 0.5f, 12.0f, 0.70710678 * 3.98107 },
    };

    for (const auto& c : cases)
    {
        Rig rig ({ { "mix", c.mix }, { "lead_gain", c.db }, { "voice1_interval", off }, { "voice2_interval", off } });
        const auto input = tone (220.0, 1.0);
        rig.run (input);

        // The output tail is the input window one latency earlier.
        const size_t latency = (size_t) rig.proc->getLatencySamples();
        // One second is 86 whole blocks, or 44032 samples. The input window is shifted back by the
        // latency, so it holds the samples that produced the output tail.
        const double inRms = testsupport::rms (input.data() + rig.left.size() - 8192 - latency, 8192);
        const double outRms = rig.rmsOfTail (rig.left);
        // The floor of lead_gain must give exact silence, not just a very low level.
        if (c.gain == 0.0)
            EXPECT_EQ (outRms, 0.0);
        else
            EXPECT_NEAR (outRms / inRms, c.gain, c.gain * 1e-3) << "mix " << c.mix << " lead gain " << c.db;
    }
}

TEST (HarmonyAudio, PanAndWidthPlaceTheHarmony)
{
    struct Case { float pan; float width; double leftShare; double rightShare; };
    const Case cases[] = {
        { 0.0f, 1.0f, 1.0, 0.0 },             // hard left
        { 1.0f, 1.0f, 0.0, 1.0 },             // hard right
        { 0.5f, 1.0f, 0.70710678, 0.70710678 },
        { 0.0f, 0.0f, 0.5, 0.5 },             // no width: both sides the mid signal
        { 0.0f, 2.0f, 1.5, -0.5 },            // doubled side bleeds inverted to the right
    };

    for (const auto& c : cases)
    {
        Settings settings = voiceOneOnly (live, closeAbove);
        settings.push_back ({ "voice1_pan", c.pan });
        settings.push_back ({ "harmony_width", c.width });
        settings.push_back ({ "voice1_level", 1.0f });
        Rig rig (settings);
        rig.run (tone (220.0, 1.5));

        // Compare each side with the voice as it would be at full level in the centre of one side.
        const auto& reference = c.leftShare != 0.0 ? rig.left : rig.right;
        const double share = c.leftShare != 0.0 ? c.leftShare : c.rightShare;
        // The share is taken as an absolute value, so an inverted side still gives a positive
        // level.
        const double voiceRms = rig.rmsOfTail (reference) / std::abs (share);
        EXPECT_GT (voiceRms, 0.03);
        // The tolerance has an absolute part for sides that should be silent and a relative part
        // for the rest.
        EXPECT_NEAR (rig.rmsOfTail (rig.left), std::abs (c.leftShare) * voiceRms, 1e-3 + 1e-3 * voiceRms)
            << "pan " << c.pan << " width " << c.width;
        EXPECT_NEAR (rig.rmsOfTail (rig.right), std::abs (c.rightShare) * voiceRms, 1e-3 + 1e-3 * voiceRms)
            << "pan " << c.pan << " width " << c.width;

        // With no width, the two sides must be identical to the bit, not just equal in level.
        if (c.width == 0.0f)
        {
            for (size_t i = 0; i < rig.left.size(); ++i)
                ASSERT_EQ (rig.left[i], rig.right[i]);
        }
    }
}

namespace
{
// The same processor with a mono main output allowed, to reach the one-channel output path.
class MonoOutProcessor : public HarmonyEngineProcessor
{
public:
    // Accepting every layout lets the test ask for a mono main output, which the base class's own
    // rules may refuse.
    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }
};
} // namespace

// Hard right panning leaves nothing on the left, so the mono level shows whether the right side
// reaches the single channel. The expected 0.5 matches the mean of the two sides.
TEST (HarmonyAudio, MonoOutputCarriesBothSidesOfTheHarmony)
{
    Settings settings = voiceOneOnly (live, closeAbove);
    settings.push_back ({ "voice1_pan", 1.0f }); // all of it on the right

    auto mono = std::make_unique<MonoOutProcessor>();
    auto layout = mono->getBusesLayout();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    // The layout is set before Rig runs prepare, so the processor prepares for one output channel.
    ASSERT_TRUE (mono->setBusesLayout (layout));

    // withSidechain is false, so Rig leaves this custom layout untouched.
    Rig monoRig (std::move (mono), settings, false);
    ASSERT_EQ (monoRig.proc->getMainBusNumOutputChannels(), 1);
    monoRig.run (tone (220.0, 2.0));

    Rig stereoRig (settings);
    stereoRig.run (tone (220.0, 2.0));

    EXPECT_NEAR (testsupport::centsBetween (monoRig.pitchOfTail (monoRig.left), noteHz (60)), 0.0, 5.0);
    // The mono rig's right vector stays empty, so it is compared with the stereo rig's right
    // channel, where all of the voice sits.
    EXPECT_NEAR (monoRig.rmsOfTail (monoRig.left) / stereoRig.rmsOfTail (stereoRig.right), 0.5, 0.05);
}

// Every voice, both kinds of lead, and detune, humanize and reverb are switched on, with the same
// corrupted signal fed as the sidechain. Every output sample must stay finite.
TEST (HarmonyAudio, NonFiniteInputNeverReachesTheOutput)
{
    for (float engine : { live, studio })
        for (float autotune : { 0.0f, 1.0f }) // the dry lead and the autotuned lead
        {
            Rig rig ({ { "engine", engine },          { "mode", 1.0f },           { "voice1_interval", closeAbove },
                       { "voice2_interval", wideAbove }, { "voice3_interval", closeBelow },
                       { "voice4_interval", wideBelow }, { "autotune_on", autotune }, { "detune", 0.5f },
                       { "humanize", 0.5f },           { "harmony_reverb", 0.4f } },
                     true);

            auto input = tone (220.0, 2.0);
            const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity() };
            // From sample 4000 to 60000, every 97th sample is replaced, cycling through NaN, +inf
            // and -inf by (i / 97) % 3.
            for (size_t i = 4000; i < 60000; i += 97)
                input[i] = bad[(i / 97) % 3];

            // Passing the input as its own sidechain sends the bad values into the sidechain
            // analysis too.
            rig.run (input, &input);

            for (size_t i = 0; i < rig.left.size(); ++i)
            {
                ASSERT_TRUE (std::isfinite (rig.left[i])) << engineName (engine) << " autotune " << autotune << " at " << i;
                ASSERT_TRUE (std::isfinite (rig.right[i])) << engineName (engine) << " autotune " << autotune << " at " << i;
            }

            // Clean input afterwards still sounds: nothing inside was poisoned.
            rig.run (tone (220.0, 1.0));
            // This only checks the last 8192 samples, which lie entirely inside the clean run.
            EXPECT_GT (rig.rmsOfTail (rig.left), 0.03) << engineName (engine);
        }
}

// Two seconds of digital silence must close the gate. The voice gain then falls toward zero, its
// target and ratio go back to their rest values, and the published notes go to -1.
TEST (HarmonyAudio, SilenceClosesTheGateAndParksTheVoices)
{
    Rig rig (voiceOneOnly (live, closeAbove));
    rig.run (tone (220.0, 1.0));
    // After a second of tone, the voice gain is expected to be fully open.
    EXPECT_GT (rig.proc->voiceGains[0], 0.99f);

    rig.run (std::vector<float> ((size_t) (2.0 * sampleRate), 0.0f));

    EXPECT_LT (rig.proc->voiceGains[0], 0.001f);
    EXPECT_EQ (rig.proc->lastTargetsHz[0], 0.0f);
    EXPECT_EQ (rig.proc->lastRatios[0], 1.0f);
    EXPECT_EQ (rig.proc->targetNotes[0].load(), -1.0f);
    EXPECT_EQ (rig.proc->leadNote.load(), -1.0f);
    // Exact zero over the last 4096 samples, so no residue of the voice remains.
    EXPECT_EQ (rig.rmsOfTail (rig.left, 4096), 0.0);

    // Singing again starts the parked voice afresh.
    rig.run (tone (220.0, 1.5));
    // After parking, the voice must reach C4 again from A3.
    EXPECT_NEAR (testsupport::centsBetween (rig.pitchOfTail (rig.left), noteHz (60)), 0.0, 5.0);
}

// The freeze switch is set after a second of A3, so the note it holds is C4.
TEST (HarmonyAudio, FrozenHarmonyHoldsItsNoteWhileTheLeadMoves)
{
    Rig rig (voiceOneOnly (live, closeAbove));
    rig.run (tone (220.0, 1.0));
    rig.set ("freeze_pitch", 1.0f);

    // B3 would give D4; frozen, the harmony stays on C4.
    rig.run (tone (noteHz (59), 1.5));
    // The tail comes from the B3 run. Unfrozen, that run's harmony would be D4 (62).
    EXPECT_NEAR (testsupport::centsBetween (rig.pitchOfTail (rig.left), noteHz (60)), 0.0, 5.0);
    EXPECT_NEAR (rig.proc->targetNotes[0].load(), 60.0f, 0.01f);

    // Unfreezing lets the next run follow B3 to D4.
    rig.set ("freeze_pitch", 0.0f);
    rig.run (tone (noteHz (59), 1.5));
    EXPECT_NEAR (testsupport::centsBetween (rig.pitchOfTail (rig.left), noteHz (62)), 0.0, 5.0);
}

// Glide is zero, so the window pitches track the drift itself rather than a glide into it.
TEST (HarmonyAudio, DetuneLetsTheHarmonyDriftAroundItsNote)
{
    for (float detune : { 0.0f, 1.0f })
    {
        Settings settings = voiceOneOnly (live, closeAbove);
        settings.push_back ({ "detune", detune });
        settings.push_back ({ "glide", 0.0f });
        Rig rig (settings);
        rig.run (tone (220.0, 8.0));

        // Pitch of the harmony in 4096-sample windows after the first second.
        double lowest = 1e9, highest = -1e9;
        // Windows start at sample 44100, skipping the first second, and step by 4096 samples
        // through the 8 s recording.
        for (size_t start = 44100; start + 4096 <= rig.left.size(); start += 4096)
        {
            const double hz = testsupport::estimateFundamental (rig.left.data() + start, 4096, sampleRate);
            // Each window's pitch is taken in cents from C4, the fixed harmony note.
            const double cents = testsupport::centsBetween (hz, noteHz (60));
            lowest = std::min (lowest, cents);
            highest = std::max (highest, cents);
        }

        // Full detune spreads up to 20 cents either way, moving in segments of 0.6 to 2.2 s.
        EXPECT_GE (lowest, -22.0) << detune;
        EXPECT_LE (highest, 22.0) << detune;
        // With full detune the harmony must wander more than 8 cents overall. With none, it must
        // stay within 2 cents.
        if (detune > 0.0f)
            EXPECT_GT (highest - lowest, 8.0);
        else
            EXPECT_LT (highest - lowest, 2.0);
    }
}

// 129 blocks of tone are played with reverb on, then 10 more with it off. The tail counter should
// start at (int) (44100 × 4 / 512) = 344 blocks and drop to 334.
TEST (HarmonyAudio, ReverbKeepsTheHarmonyLevelAndRunsItsTail)
{
    const int onSamples = 129 * blockSize, offSamples = 10 * blockSize;
    const auto input = testsupport::harmonicTone (220.0, sampleRate, onSamples + offSamples);
    // The wet rig gets the same tone split in two, so the reverb can be switched off exactly at
    // block 129.
    const std::vector<float> firstPart (input.begin(), input.begin() + onSamples);
    const std::vector<float> secondPart (input.begin() + onSamples, input.end());

    Rig dryRig (voiceOneOnly (live, closeAbove));
    dryRig.run (input);

    Settings settings = voiceOneOnly (live, closeAbove);
    settings.push_back ({ "harmony_reverb", 0.01f });
    Rig wetRig (settings);
    wetRig.run (firstPart);

    // A touch of reverb adds a touch of tail, not a jump in the level of the voices.
    const double dryLevel = testsupport::rms (dryRig.left.data() + onSamples - 8192, 8192);
    EXPECT_NEAR (wetRig.rmsOfTail (wetRig.left) / dryLevel, 1.0, 0.1);
    // The counter stays full while the reverb is on, at 344 blocks.
    EXPECT_EQ (wetRig.proc->reverbTailBlocks, (int) (sampleRate * 4.0 / blockSize));

    // Switched off, the reverb keeps running its tail for about four seconds of blocks, and the
    // voices keep their level throughout.
    wetRig.set ("harmony_reverb", 0.0f);
    // Ten blocks with the reverb off count the tail down by one per block.
    wetRig.run (secondPart);
    EXPECT_EQ (wetRig.proc->reverbTailBlocks, (int) (sampleRate * 4.0 / blockSize) - 10);
    // Both rigs' last 4096 samples lie in the reverb-off stretch.
    EXPECT_NEAR (wetRig.rmsOfTail (wetRig.left, 4096) / dryRig.rmsOfTail (dryRig.left, 4096), 1.0, 0.1);
}

// The reverb's echoes need more than 25 ms to come back, so over the first 20 ms after it is
// first engaged the harmonies must sound exactly as without it: no dip while gains settle.
TEST (HarmonyAudio, FirstReverbEngageKeepsTheHarmonyLevelFromItsFirstSample)
{
    // Both parts together are 1.5 s. The first part is 86 blocks, 44032 samples, and the reverb is
    // switched on before the remaining 43 blocks.
    const auto input = tone (220.0, 1.5);
    const std::vector<float> before (input.begin(), input.begin() + 86 * blockSize);
    const std::vector<float> after (input.begin() + 86 * blockSize, input.end());

    Rig plain (voiceOneOnly (live, closeAbove)), engaged (voiceOneOnly (live, closeAbove));
    plain.run (input);
    engaged.run (before);
    engaged.set ("harmony_reverb", 0.5f);
    engaged.run (after);

    // 20 ms is 882 samples, starting at the first sample processed with the reverb on.
    const size_t from = before.size(), length = (size_t) (0.02 * sampleRate);
    const std::pair<const std::vector<float>*, const std::vector<float>*> channels[] {
        { &plain.left, &engaged.left }, { &plain.right, &engaged.right }
    };
    // Both output sides are checked.
    for (const auto& [without, with] : channels)
    {
        double difference = 0.0, level = 0.0;
        for (size_t i = from; i < from + length; ++i)
        {
            const double a = (*without)[i], b = (*with)[i];
            difference += (a - b) * (a - b);
            level += a * a;
        }
        // Guards the comparison: the reference must actually be sounding, or the ratio below would
        // mean nothing.
        ASSERT_GT (std::sqrt (level / (double) length), 0.02);
        // The energy of the difference must be more than 80 dB below the energy of the signal.
        EXPECT_LT (10.0 * std::log10 (difference / level), -80.0);
    }
    // The reverb did engage, shown by its tail counter.
    EXPECT_GT (engaged.proc->reverbTailBlocks, 0);
}

// Prepared through prepareToPlay alone, with the framework's rate never set, the processor
// sounds as it does when the host announces the rate first.
TEST (HarmonyAudio, PrepareToPlayAloneGivesTheSameAudio)
{
    // Same settings and input in both processors; only the way they are prepared differs.
    const auto input = tone (220.0, 0.5);
    Rig announced (voiceOneOnly (live, closeAbove));
    announced.run (input);

    auto unannounced = std::make_unique<HarmonyEngineProcessor>();
    for (const auto& [id, value] : voiceOneOnly (live, closeAbove))
    {
        auto* param = unannounced->parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }
    // setRateAndBufferSizeDetails is never called, and the following assertion confirms the
    // framework rate is still zero.
    unannounced->prepareToPlay (sampleRate, blockSize);
    ASSERT_EQ (unannounced->getSampleRate(), 0.0);
    EXPECT_EQ (unannounced->getLatencySamples(), announced.proc->getLatencySamples());

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    std::vector<float> left;
    // The blocks are fed by hand because Rig always announces the rate. The output must match the
    // announced rig's left channel bit for bit.
    for (size_t start = 0; start + blockSize <= input.size(); start += blockSize)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input.data() + start, blockSize);
        unannounced->processBlock (buffer, midi);
        left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }
    EXPECT_GT (announced.rmsOfTail (announced.left), 0.05);
    EXPECT_EQ (left, announced.left);
}

// The ramp is compared with ASSERT_EQ, so the processor must compute each sample's gain as start +
// (j / n) × (end - start), in float, exactly as below.
TEST (HarmonyAudio, GainChangesRampAcrossOneBlockInsteadOfJumping)
{
    // A block length that is not a power of two, where j / n and j * (1 / n) differ in the last bit.
    constexpr int n = 480;
    const auto input = tone (220.0, 1.0);

    // One block of both main channels of `input` from `start`; returns the left and right outputs.
    auto runBlock = [&] (HarmonyEngineProcessor& p, size_t start)
    {
        juce::AudioBuffer<float> b (2, n);
        for (int c = 0; c < 2; ++c)
            b.copyFrom (c, 0, input.data() + start, n);
        juce::MidiBuffer none;
        p.processBlock (b, none);
        return std::make_pair (std::vector<float> (b.getReadPointer (0), b.getReadPointer (0) + n),
                               std::vector<float> (b.getReadPointer (1), b.getReadPointer (1) + n));
    };
    // Same as Rig's setup, but prepared for n-sample blocks.
    auto prepared = [&] (const Settings& settings)
    {
        auto p = std::make_unique<HarmonyEngineProcessor>();
        for (const auto& [id, value] : settings)
        {
            auto* param = p->parameters.getParameter (id);
            param->setValueNotifyingHost (param->convertTo0to1 (value));
        }
        p->setRateAndBufferSizeDetails (sampleRate, n);
        p->prepareToPlay (sampleRate, n);
        return p;
    };
    // 40 blocks of 480 samples, 19200 samples in all, so earlier gain changes have finished before
    // the step under test.
    const size_t settle = 40 * n;

    // Lead: the gain moves from the old to the new level along j / n, then holds.
    {
        // Mix zero with the voices off leaves only the lead, so the output is just the gain times
        // the delayed input.
        auto p = prepared ({ { "mix", 0.0f }, { "voice1_interval", off }, { "voice2_interval", off } });
        for (size_t start = 0; start < settle; start += n)
            runBlock (*p, start);
        const size_t latency = (size_t) p->getLatencySamples();

        const juce::String id ("lead_gain");
        p->parameters.getParameter (id)->setValueNotifyingHost (p->parameters.getParameter (id)->convertTo0to1 (-6.0f));
        // The target is built from the dB value the processor stored, so it matches the
        // processor's own conversion to amplitude.
        const float target = std::pow (10.0f, p->leadGainDb.load() * 0.05f);
        for (size_t block = 0; block < 2; ++block)
        {
            const auto [left, right] = runBlock (*p, settle + block * n);
            for (int j = 0; j < n; ++j)
            {
                // In the first block after the change, the gain moves from 1 (0 dB) toward the
                // target; in the second block it holds the target.
                const float gain = block == 0 ? 1.0f + (float) j / (float) n * (target - 1.0f) : target;
                const float expected = gain * input[settle + block * n + (size_t) j - latency];
                ASSERT_EQ (left[(size_t) j], expected) << "block " << block << " sample " << j;
                ASSERT_EQ (right[(size_t) j], expected) << "block " << block << " sample " << j;
            }
        }
    }

    // Harmony: a pan move ramps both sides' voice gains along j / n.
    {
        auto p = prepared (voiceOneOnly (live, closeAbove));
        for (size_t start = 0; start < settle; start += n)
            runBlock (*p, start);
        // The voice must be fully faded in, or its gain would still be moving within the block
        // under test.
        ASSERT_GT (p->voiceGains[0], 0.999f);

        // The wet share of the equal-power mix, sin (mix × π/2).
        const float wet = std::sin (p->mix.load() * 1.5707964f);
        // A cos/sin pan law on the voice level times the wet share, giving the left and right
        // gains for a pan value.
        auto sides = [&] (float pan)
        {
            const float level = p->voiceLevels[0].load() * wet;
            return std::make_pair (std::cos (pan * 1.5707964f) * level, std::sin (pan * 1.5707964f) * level);
        };
        const auto [l0, r0] = sides (p->voicePans[0].load());
        const juce::String id ("voice1_pan");
        // The value is passed as normalised, not converted, and the voice pan is read back from
        // the processor's atomic.
        p->parameters.getParameter (id)->setValueNotifyingHost (0.9f);
        const auto [l1, r1] = sides (p->voicePans[0].load());
        // Makes sure the pan move changes the left gain, so the ramp actually has work to do.
        ASSERT_NE (l0, l1);

        const auto [left, right] = runBlock (*p, settle);
        // The lead is at its -24 dB floor and the other voices are off, so each output sample is
        // voice 1's rendered sample times its ramped side gain.
        const float* voice = p->voiceBuffers[0].data();
        ASSERT_GT (testsupport::rms (voice, n), 0.01);
        for (int j = 0; j < n; ++j)
        {
            const float frac = (float) j / (float) n;
            ASSERT_EQ (left[(size_t) j], (l0 + frac * (l1 - l0)) * voice[j]) << j;
            ASSERT_EQ (right[(size_t) j], (r0 + frac * (r1 - r0)) * voice[j]) << j;
        }
    }
}

// After the interval is switched off, the voice gain falls by a fixed factor per block: keep = 1 -
// t / (t + 0.01), with t = 512 / 44100 ≈ 0.01161, so keep ≈ 0.463. It reaches 0.001 after 9
// blocks.
TEST (HarmonyAudio, VoiceSwitchedOffFadesThenParks)
{
    Rig rig (voiceOneOnly (live, closeAbove));
    rig.run (tone (220.0, 1.0));
    ASSERT_GT (rig.proc->voiceGains[0], 0.999f);

    rig.set ("voice1_interval", off);
    const float t = blockSize / (float) sampleRate;
    const float keep = 1.0f - t / (t + 0.01f);
    const auto more = tone (220.0, 0.5);

    float expected = rig.proc->voiceGains[0];
    int blocks = 0;
    // Single blocks are run until the expected gain falls below 0.001, checking the gain after
    // each one.
    for (size_t start = 0; start + blockSize <= more.size() && expected >= 0.001f; start += blockSize, ++blocks)
    {
        rig.run (std::vector<float> (more.begin() + (long) start, more.begin() + (long) start + blockSize));
        expected *= keep;
        EXPECT_NEAR (rig.proc->voiceGains[0], expected, 1e-5f) << blocks;
    }
    EXPECT_LE (blocks, 10);

    // Parked: silent and left alone; the published target is gone.
    const float ratioBefore = rig.proc->voices[0].getSmoothedRatio();
    const float parkedGain = rig.proc->voiceGains[0];
    rig.run (tone (noteHz (64), 0.3));
    EXPECT_EQ (rig.proc->voiceGains[0], parkedGain);
    EXPECT_EQ (rig.proc->voices[0].getSmoothedRatio(), ratioBefore);
    EXPECT_EQ (rig.rmsOfTail (rig.left, 4096), 0.0);
    EXPECT_EQ (rig.proc->targetNotes[0].load(), -1.0f);
}

// Each voice's humanize phase grows by 2π × rate per second, but only while humanize is non-zero.
TEST (HarmonyAudio, HumanizePhasesMoveOnlyWhileHumanizeIsOn)
{
    Rig rig (voiceOneOnly (live, closeAbove));
    rig.set ("humanize", 0.5f);
    // 20 × 512 / 44100 s plus 1 ms is 10284 samples, so exactly 20 blocks run.
    rig.run (tone (220.0, 20 * blockSize / sampleRate + 0.001));

    const float rates[] = { 0.13f, 0.18f, 0.23f, 0.28f };
    float phases[4];
    for (int k = 0; k < 4; ++k)
    {
        phases[k] = rig.proc->humanizePhases[k];
        // For voice 1: 10240 / 44100 × 2π × 0.13 ≈ 0.1897 radians.
        EXPECT_NEAR (phases[k], 20.0f * blockSize / (float) sampleRate * 6.2831855f * rates[k], 1e-4f) << k;
    }

    rig.set ("humanize", 0.0f);
    // 0.2 s is 17 blocks with humanize off, during which every phase must stay put.
    rig.run (tone (220.0, 0.2));
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (rig.proc->humanizePhases[k], phases[k]) << k;
}

// After a warm-up run, 40 rounds of processing, each with an oversized block plus a normal one,
// must make no heap allocations on either engine.
TEST (HarmonyAudio, AudioPathDoesNotAllocateAfterPrepare)
{
    for (float engine : { live, studio })
    {
        // "Full Stack" with autotune, reverb, a sidechain and MIDI, in blocks the processor must split.
        Rig rig ({ { "engine", engine },        { "voice1_interval", 0.0f }, { "voice2_interval", 1.0f },
                   { "voice3_interval", 2.0f }, { "voice4_interval", 3.0f }, { "voice1_pan", 0.3f },
                   { "voice2_pan", 0.7f },      { "voice3_pan", 0.2f },      { "voice4_pan", 0.8f },
                   { "mix", 0.52f },            { "detune", 0.35f },         { "humanize", 0.25f },
                   { "autotune_on", 1.0f },     { "harmony_reverb", 0.3f },  { "harmony_width", 1.4f },
                   { "key_source", 2.0f } },
                 true);

        const auto input = tone (230.0, 1.0);
        // 3 × 512 / 2 × 2 + 100 = 1636 samples, larger than the 512 prepared at prepare time.
        juce::AudioBuffer<float> big (rig.proc->getTotalNumInputChannels(), 3 * blockSize / 2 * 2 + 100);
        juce::MidiBuffer events = chord ({ 60, 64, 67 });
        // A note-off at sample 900 falls inside the oversized block.
        events.addEvent (juce::MidiMessage::noteOff (1, 64), 900);
        // The warm-up run exercises every path first, so any allocations it causes happen before
        // counting starts.
        rig.run (input, &input); // warm up every path first

        testsupport::AllocationScope scope;
        for (int b = 0; b < 40; ++b)
        {
            // Each round reads from 200 × b samples into the tone; the last round ends at sample
            // 9436, inside the one-second input.
            for (int c = 0; c < big.getNumChannels(); ++c)
                big.copyFrom (c, 0, input.data() + b * 200, big.getNumSamples());
            rig.proc->processBlock (big, events);
            // Rig's own buffer and MIDI buffer are reused here for a normal-sized block.
            rig.proc->processBlock (rig.buffer, rig.midi);
        }
        EXPECT_EQ (scope.count(), 0) << engineName (engine);
    }
}

//==============================================================================
namespace
{
// Float version of noteHz, matching the float type that computeHarmonyTargets returns.
float hz (int note) { return 440.0f * std::pow (2.0f, (float) (note - 69) / 12.0f); }

// The mask is indexed by pitch class, and value-initialisation leaves every other class false.
NoteMask notes (std::initializer_list<int> pitchClasses)
{
    NoteMask m {};
    for (int pc : pitchClasses)
        m[(size_t) pc] = true;
    return m;
}
} // namespace

// Each case gives a lead frequency, chord and scale masks, and four interval choices. The expected
// results are MIDI notes compared as Hz, with 0 Hz meaning no target.
TEST (HarmonyTargets, CandidatesFromChordThenScale)
{
    const NoteMask cMajor = notes ({ 0, 2, 4, 5, 7, 9, 11 });
    const NoteMask cChord = notes ({ 0, 4, 7 });
    const NoteMask none {};

    struct Case
    {
        const char* what;
        float leadHz;
        NoteMask chord;
        NoteMask scale;
        int intervals[4];
        // The targets come back in Hz; these notes go through hz() before comparison.
        int expected[4]; // MIDI notes, -1 for no target
    };

    // For the edge cases, the chromatic scale lets only the range limit decide. Close Above from
    // note 2 gives 5, and Wide Below from 125 gives 116, while the other candidates would fall
    // outside the MIDI note range.
    const Case cases[] = {
        { "A3 in C major", 220.0f, none, cMajor, { 0, 1, 2, 3 }, { 60, 65, 53, 48 } },
        { "E4 on C-E-G: chord first", hz (64), cChord, cMajor, { 0, 1, 2, 3 }, { 67, 72, 60, 55 } },
        { "F4 is not in the chord: scale decides", hz (65), cChord, cMajor, { 0, 1, 2, 3 }, { 69, 74, 62, 57 } },
        { "chord without the candidate falls back to the scale", hz (64), notes ({ 4, 11 }), cMajor, { 0, 0, 4, 4 }, { 67, 67, -1, -1 } },
        { "Off and unknown choices stay silent", 220.0f, none, cMajor, { 4, -1, 5, 0 }, { -1, -1, -1, 60 } },
        { "empty scale and no chord", 220.0f, none, none, { 0, 1, 2, 3 }, { -1, -1, -1, -1 } },
        { "empty scale, lead in the chord", hz (60), cChord, none, { 0, 1, 2, 3 }, { 64, 67, 55, 52 } },
        { "Close Below from note 2 finds nothing", hz (2), none, notes ({ 0,1,2,3,4,5,6,7,8,9,10,11 }), { 2, 0, 2, 2 }, { -1, 5, -1, -1 } },
        { "Wide Above from note 125 finds nothing", hz (125), none, notes ({ 0,1,2,3,4,5,6,7,8,9,10,11 }), { 1, 0, 3, 1 }, { -1, -1, 116, -1 } },
        { "slightly flat lead rounds to its note", 219.0f, none, cMajor, { 0, 4, 4, 4 }, { 60, -1, -1, -1 } },
        { "just over a quarter tone sharp of A3 rounds up to A#3", hz (57) * 1.0295f, none, cMajor, { 0, 4, 4, 4 }, { 62, -1, -1, -1 } },
        // 12 log2 (f / 440) + 69 is exactly 56.5 here: away from zero gives A3, not G#3 (which would give B3).
        { "an exact half rounds away from zero", 0x1.ab795cp+7f, none, cMajor, { 0, 4, 4, 4 }, { 60, -1, -1, -1 } },
    };

    // Checks that the hex float really sits on the half, so the rounding case below tests what it
    // claims.
    ASSERT_EQ (hzToMidi (0x1.ab795cp+7f), 56.5f);

    for (const auto& c : cases)
    {
        // Static, so no processor or prepare is needed. One call covers all four voices.
        const auto targets = HarmonyEngineProcessor::computeHarmonyTargets (c.leadHz, c.chord, c.scale, c.intervals);
        for (int v = 0; v < 4; ++v)
        {
            // A missing target must be exactly zero; real targets are compared to within a few
            // ulps.
            if (c.expected[v] < 0)
                EXPECT_EQ (targets[(size_t) v], 0.0f) << c.what << " voice " << v;
            else
                EXPECT_FLOAT_EQ (targets[(size_t) v], hz (c.expected[v])) << c.what << " voice " << v;
        }
    }
}

// Any lead that is silent, not a number, infinite or out of range must give no target for any
// voice, even with a full chord and scale.
TEST (HarmonyTargets, NoLeadGivesNoTargets)
{
    const NoteMask all = notes ({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 });
    const int intervals[4] = { 0, 1, 2, 3 };

    // Below note 0 (about 8.2 Hz rounds to -1 at 7.8 Hz), silence, and values that are not pitches.
    for (float lead : { 0.0f, -5.0f, 7.5f, NAN, INFINITY, -INFINITY, 1.0e30f })
    {
        // The full chord and scale rule out "no candidate" as the reason for an empty result, so
        // only the lead can cause it.
        const auto targets = HarmonyEngineProcessor::computeHarmonyTargets (lead, all, all, intervals);
        for (float t : targets)
            EXPECT_EQ (t, 0.0f) << lead;
    }
}
