// The VST3 process call, wrapper included, must not allocate once the host has set up processing
// and activated the plug-in: from the first block on, under whatever a host passes along, bypassed
// (through the parameter flagged kIsBypass) or not. Both
// bundles are loaded as hosts load them and driven through the plain VST3 interfaces, with the
// edit controller connected; the allocation counter is armed around each process call alone.
#include "tests/support/AllocationCounter.h"
#include "tests/support/Vst3Process.h"

#include <gtest/gtest.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>

#include <algorithm>
#include <cmath>
#include <thread>

#if defined(SORIVANTA_HARMONY_VST3) && defined(SORIVANTA_TUNE_VST3)

namespace
{
using namespace Steinberg;

constexpr double sampleRate = 48000.0;
constexpr int maxBlock = 512;
constexpr int blocksPerActivation = 90;

// Block sizes a host passes: the maximum, 1, and sizes in between (the end of a loop, a
// split at an automation point).
constexpr int blockSizes[] { maxBlock, 1, 37, 256, 511, 128, 1, 300, maxBlock, 64, 479, 2 };

enum class Plugin { harmony, tune };

struct Activation
{
    int32 mode;         // Vst::kRealtime or Vst::kOffline, set up before activation
    int sidechain = 0;  // harmony: sidechain channels for this activation, 0 = bus off
    bool switchModeWithin = false; // the process mode also switches every 15 blocks (the wrapper reads it per call)
};

struct Case
{
    const char* name;
    Plugin plugin;
    int mainInputChannels;
    std::vector<Activation> activations;
    bool automateEngine = false; // engine choice, throat and voice range move every few blocks
    bool switchBypass = false;   // Bypass on for the first 7 blocks of an activation, off for 7, and so on
};

constexpr int blocksPerBypassSwitch = 7;
bool bypassedIn (const Case& c, int b) { return c.switchBypass && (b / blocksPerBypassSwitch) % 2 == 0; }

struct Automation
{
    const char* title;
    double low, high; // normalised range swept through
};

// Parameters a host automates in every block, each with several points.
const std::vector<Automation> harmonyAutomation {
    { "Mix", 0.3, 0.7 }, { "V1 Level", 0.5, 1.0 }, { "V2 Pan", 0.1, 0.9 }, { "Width", 0.3, 0.8 },
    { "Detune", 0.0, 0.5 }, { "Reverb", 0.0, 0.4 }, { "Humanize", 0.0, 0.6 },
    // The sidechain's chords analysed ("Audio", "MIDI + Audio"), the autotuned lead on and off.
    { "Key Source", 0.5, 1.0 }, { "Autotune", 0.0, 1.0 },
};
const std::vector<Automation> tuneAutomation {
    { "Retune Speed", 0.0, 0.6 }, { "Flex-Tune", 0.4, 1.0 }, { "Humanize", 0.0, 0.6 },
    { "Nat. Vibrato", 0.0, 0.7 }, { "Tracking", 0.2, 0.8 },
};

double phaseOf (double hz, long long sample) { return 2.0 * juce::MathConstants<double>::pi * hz * (double) sample / sampleRate; }

// A sung lead (220 Hz with overtones) and a C major chord for the sidechain.
float leadSample (long long i)
{
    return (float) (0.25 * std::sin (phaseOf (220.0, i)) + 0.08 * std::sin (phaseOf (440.0, i))
                    + 0.04 * std::sin (phaseOf (660.0, i)));
}

float chordSample (long long i)
{
    return (float) (0.08 * (std::sin (phaseOf (261.63, i)) + std::sin (phaseOf (329.63, i)) + std::sin (phaseOf (392.0, i))));
}

struct Outcome
{
    long allocations = 0;
    std::string firstAllocation; // where the first one happened
    int failedCalls = 0;
    bool allFinite = true;
    int bypassedCalls = 0;
    std::vector<double> leadLevel; // output RMS over the last quarter of each activation
    juce::String error;
};

// What the host sends with every block, by parameter ID.
struct HostParameters
{
    std::vector<Vst::ParamID> automated;
    Vst::ParamID engine, throat, range;
    Vst::ParamID bypass; // found by its kIsBypass flag
    Vst::ParamID controllers[2]; // mod wheel and pitch bend, which reach a VST3 plug-in as parameters

    HostParameters (testsupport::Vst3Session& session, const std::vector<Automation>& automation)
        : engine (session.parameterId ("Engine")), throat (session.parameterId ("Throat")),
          range (session.parameterId ("Voice Range")), bypass (session.bypassParameter()),
          controllers { session.midiControllerParameter (Vst::kCtrlModWheel),
                        session.midiControllerParameter (Vst::kPitchBend) }
    {
        for (const auto& a : automation)
            automated.push_back (session.parameterId (a.title));
    }

    bool complete() const
    {
        auto all = automated;
        all.insert (all.end(), { engine, throat, range, bypass, controllers[0], controllers[1] });
        return std::find (all.begin(), all.end(), Vst::kNoParamId) == all.end();
    }
};

// Fills the host's side of block b (n samples from sample `position` on): the lead and the
// sidechain chord, MIDI notes, automation with several points per parameter, the transport.
void fillBlock (testsupport::Vst3ProcessBlock& block, const std::vector<int>& inputs, const Case& c,
                const std::vector<Automation>& automation, const HostParameters& ids, int b, int n,
                long long position)
{
    for (size_t ch = 0; ch < (size_t) inputs[0]; ++ch)
        for (int i = 0; i < n; ++i)
            block.input (0, ch)[i] = leadSample (position + i);
    for (size_t ch = 0; inputs.size() > 1 && ch < (size_t) inputs[1]; ++ch)
        for (int i = 0; i < n; ++i)
            block.input (1, ch)[i] = chordSample (position + i);

    // A chord note starts with the block and another ends at its last sample.
    const int chordNotes[] { 60, 64, 67, 72 };
    block.events.clear();
    Vst::Event on {}, off {};
    on.type = Vst::Event::kNoteOnEvent;
    on.noteOn = { 0, (int16) chordNotes[b % 4], 0.0f, 0.8f, 0, -1 };
    off.type = Vst::Event::kNoteOffEvent;
    off.sampleOffset = n - 1;
    off.noteOff = { 0, (int16) chordNotes[(b + 2) % 4], 0.5f, -1, 0.0f };
    block.events.addEvent (on);
    block.events.addEvent (off);

    // Points at the start, two inside and on the last sample.
    block.inputChanges.clear();
    const auto sweep = [&] (Vst::ParamID id, double low, double high, double rate)
    {
        auto* queue = block.inputChanges.queueFor (id);
        for (const int offset : { 0, n / 3, 2 * n / 3, n - 1 })
        {
            const double t = (double) (position + offset) / sampleRate;
            int32 index = 0;
            queue->addPoint (offset, low + (high - low) * (0.5 + 0.5 * std::sin (rate * t)), index);
        }
    };
    for (size_t p = 0; p < ids.automated.size(); ++p)
        sweep (ids.automated[p], automation[p].low, automation[p].high, 3.0 + (double) p);
    sweep (ids.controllers[0], 0.0, 1.0, 5.0);
    sweep (ids.controllers[1], 0.3, 0.7, 7.0);
    if (c.automateEngine && b % 6 == 0)
    {
        // Each engine in turn, the formant control across its threshold, each voice range.
        int32 index = 0;
        block.inputChanges.queueFor (ids.engine)->addPoint (0, (double) ((b / 6) % 4) / 3.0, index);
        block.inputChanges.queueFor (ids.throat)->addPoint (n / 2, (b / 6) % 2 == 0 ? 0.5 : 0.53, index);
        block.inputChanges.queueFor (ids.range)->addPoint (n - 1, (double) ((b / 6) % 3) / 2.0, index);
    }
    if (c.switchBypass && b % blocksPerBypassSwitch == 0)
    {
        int32 index = 0;
        block.inputChanges.queueFor (ids.bypass)->addPoint (0, bypassedIn (c, b) ? 1.0 : 0.0, index);
    }

    auto& context = block.context;
    context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid
                    | Vst::ProcessContext::kTimeSigValid | Vst::ProcessContext::kProjectTimeMusicValid;
    context.sampleRate = sampleRate;
    context.projectTimeSamples = position;
    context.tempo = 120.0;
    context.timeSigNumerator = 4;
    context.timeSigDenominator = 4;
    context.projectTimeMusic = (double) position / sampleRate * 2.0;
}

Outcome run (testsupport::RawVst3Module& module, const Case& c)
{
    Outcome outcome;
    auto session = testsupport::Vst3Session::create (module, outcome.error);
    if (session == nullptr)
        return outcome;

    const auto& automation = c.plugin == Plugin::harmony ? harmonyAutomation : tuneAutomation;
    const HostParameters ids (*session, automation);
    if (! ids.complete())
    {
        outcome.error = "a parameter the host automates was not found";
        return outcome;
    }

    long long position = 0;
    for (size_t k = 0; k < c.activations.size(); ++k)
    {
        const auto& activation = c.activations[k];
        std::vector<int> inputs { c.mainInputChannels };
        if (c.plugin == Plugin::harmony)
            inputs.push_back (activation.sidechain);
        if (! session->effect().negotiate (inputs, { 2 }) || ! session->start (sampleRate, maxBlock, activation.mode))
        {
            outcome.error = "activation " + juce::String ((int) k) + " was refused";
            return outcome;
        }

        testsupport::Vst3ProcessBlock block (inputs, { 2 }, maxBlock);
        std::vector<float> left;
        left.reserve ((size_t) blocksPerActivation * maxBlock);

        // Hosts call process on an audio thread of their own, not the one that loaded and
        // activated the plug-in; here a new one for each activation.
        std::thread audioThread ([&]
        {
            for (int b = 0; b < blocksPerActivation; ++b)
            {
                const int n = blockSizes[((size_t) b + k) % std::size (blockSizes)];
                fillBlock (block, inputs, c, automation, ids, b, n, position);
                const int32 mode = activation.switchModeWithin && (b / 15) % 2 == 1
                                       ? (activation.mode == Vst::kRealtime ? Vst::kOffline : Vst::kRealtime)
                                       : activation.mode;
                // Events, parameter changes and room for output changes with every call; every
                // third call without a process context.
                auto& data = block.prepare (n, mode, true, true, true, b % 3 != 2);

                tresult result = kResultFalse;
                long allocations = 0;
                {
                    testsupport::AllocationScope scope;
                    result = session->process (data);
                    allocations = scope.count();
                }

                if (result != kResultOk)
                    ++outcome.failedCalls;
                if (bypassedIn (c, b))
                    ++outcome.bypassedCalls;
                if (allocations > 0 && outcome.firstAllocation.empty())
                    outcome.firstAllocation = "activation " + std::to_string (k) + ", block " + std::to_string (b)
                                              + " (" + std::to_string (n) + " samples, "
                                              + (mode == Vst::kOffline ? "offline" : "realtime")
                                              + (bypassedIn (c, b) ? ", bypassed" : "") + "): "
                                              + std::to_string (allocations);
                outcome.allocations += allocations;

                for (size_t ch = 0; ch < block.outputChannels (0); ++ch)
                    for (int i = 0; i < n; ++i)
                        outcome.allFinite = outcome.allFinite && std::isfinite (block.output (0, ch)[i]);
                left.insert (left.end(), block.output (0, 0), block.output (0, 0) + n);
                position += n;
            }
        });

        audioThread.join();
        session->stop();

        const auto from = left.size() * 3 / 4;
        double sum = 0.0;
        for (auto i = from; i < left.size(); ++i)
            sum += (double) left[i] * left[i];
        outcome.leadLevel.push_back (std::sqrt (sum / (double) (left.size() - from)));
    }
    return outcome;
}
} // namespace

TEST (Vst3ProcessAllocations, NoneFromTheFirstBlockUnderHostConditions)
{
    juce::String error;
    auto harmony = testsupport::RawVst3Module::open (juce::File (juce::String (SORIVANTA_HARMONY_VST3)), error);
    ASSERT_NE (harmony, nullptr) << error;
    auto tune = testsupport::RawVst3Module::open (juce::File (juce::String (SORIVANTA_TUNE_VST3)), error);
    ASSERT_NE (tune, nullptr) << error;

    constexpr auto realtime = Vst::kRealtime;
    constexpr auto offline = Vst::kOffline;
    const Case cases[] {
        { "tuner, mono in, stereo out", Plugin::tune, 1, { { realtime } } },
        { "tuner, stereo in, realtime then offline then realtime", Plugin::tune, 2,
          { { realtime }, { offline }, { realtime } } },
        { "tuner, offline first, then the mode switching between blocks", Plugin::tune, 1,
          { { offline, 0, true }, { realtime, 0, true } } },
        { "tuner, engine, throat and voice range automated", Plugin::tune, 1, { { realtime }, { offline } }, true },
        { "harmony, mono in, stereo out, sidechain off", Plugin::harmony, 1, { { realtime, 0 } } },
        { "harmony, sidechain on, off, on as mono, off", Plugin::harmony, 1,
          { { realtime, 2 }, { realtime, 0 }, { realtime, 1 }, { realtime, 0 } } },
        { "harmony, stereo in, realtime then offline then realtime", Plugin::harmony, 2,
          { { realtime, 2 }, { offline, 2 }, { realtime, 0 } } },
        { "harmony, offline first, then the mode switching between blocks", Plugin::harmony, 1,
          { { offline, 1, true }, { realtime, 2, true } } },
        { "harmony, engine, throat and voice range automated", Plugin::harmony, 1,
          { { realtime, 2 }, { offline, 0 } }, true },
        // Bypass switched every 7 blocks, bypassed from the first block of each activation.
        { "tuner, Bypass switched, mono in, engine automated", Plugin::tune, 1,
          { { realtime }, { offline, 0, true } }, true, true },
        { "tuner, Bypass switched, stereo in", Plugin::tune, 2, { { realtime }, { offline } }, false, true },
        { "harmony, Bypass switched, sidechain on, engine automated", Plugin::harmony, 1,
          { { realtime, 2 }, { offline, 1, true } }, true, true },
        { "harmony, Bypass switched, stereo in, sidechain off", Plugin::harmony, 2,
          { { realtime, 0 }, { realtime, 2 } }, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto outcome = run (c.plugin == Plugin::harmony ? *harmony : *tune, c);
        ASSERT_TRUE (outcome.error.isEmpty()) << outcome.error;

        EXPECT_EQ (outcome.allocations, 0) << "first at " << outcome.firstAllocation;
        EXPECT_EQ (outcome.failedCalls, 0);
        EXPECT_TRUE (outcome.allFinite);
        if (c.switchBypass)
        {
            EXPECT_GT (outcome.bypassedCalls, 0);
        }

        // The blocks were processed, not passed over: the lead (0.19 RMS at the input) reaches the
        // output in every activation (bypassed, as the input delayed).
        for (size_t k = 0; k < outcome.leadLevel.size(); ++k)
            EXPECT_GT (outcome.leadLevel[k], 0.03) << "activation " << k;
    }
}

#else
TEST (Vst3ProcessAllocations, NeedsTheBuiltDeliverables) { GTEST_SKIP() << "plug-ins not built"; }
#endif
