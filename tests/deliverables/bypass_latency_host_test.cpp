// Bypass through the VST3 wrapper's Bypass parameter (the one whose flags carry kIsBypass): hosts
// keep compensating the latency a bypassed plug-in reports, so the bypassed output must be the
// main input delayed by exactly that latency, on every engine and rate, after the engine, the
// voice range or the process mode changed, and switching bypass during playback must not move the
// audio in time. Both bundles are loaded as hosts load them and driven through the plain VST3
// interfaces, with the edit controller connected.
#include "tests/support/Vst3Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#if defined(SORIVANTA_HARMONY_VST3) && defined(SORIVANTA_TUNE_VST3)

namespace
{
using namespace Steinberg;

constexpr int maxBlock = 512;

enum class Plugin { harmony, tune };
const char* nameOf (Plugin p) { return p == Plugin::harmony ? "Sorivanta" : "Sorivanta Tune"; }

// Normalised values of the choices set here ("Studio" .. "Auto", "Low" .. "High").
constexpr double engineStudio = 0.0, engineAuto = 1.0;
constexpr double rangeLow = 0.0, rangeMid = 0.5, rangeHigh = 1.0;

std::unique_ptr<testsupport::RawVst3Module> openModule (Plugin p, juce::String& error)
{
    return testsupport::RawVst3Module::open (
        juce::File (juce::String (p == Plugin::harmony ? SORIVANTA_HARMONY_VST3 : SORIVANTA_TUNE_VST3)), error);
}

// One plug-in instance as a host plays it: parameter changes go with the next block, every block
// has a process context, and the outputs are recorded from the first block on.
class Player
{
public:
    // The harmony engine gets its sidechain bus with `sidechainChannels` (0 = off).
    Player (testsupport::RawVst3Module& module, Plugin p, int mainInputs, int sidechainChannels = 0)
        : plugin (p), inputs { mainInputs }
    {
        if (plugin == Plugin::harmony)
            inputs.push_back (sidechainChannels);
        session = testsupport::Vst3Session::create (module, error);
        if (session == nullptr)
            return;
        bypass = session->bypassParameter();
        engine = session->parameterId ("Engine");
        range = session->parameterId ("Voice Range");
        mix = plugin == Plugin::harmony ? session->parameterId ("Mix") : Vst::kNoParamId;
        if (bypass == Vst::kNoParamId)
            error = "no parameter carries kIsBypass";
        else if (engine == Vst::kNoParamId || range == Vst::kNoParamId
                 || (plugin == Plugin::harmony && mix == Vst::kNoParamId))
            error = "a parameter set here was not found";
    }

    bool ok() const { return session != nullptr && error.isEmpty(); }

    bool start (double rate, int32 mode)
    {
        sampleRate = rate;
        processMode = mode;
        if (! session->effect().negotiate (inputs, { 2 }) || ! session->start (rate, maxBlock, mode))
        {
            error = "the plug-in refused the set-up";
            return false;
        }
        block = std::make_unique<testsupport::Vst3ProcessBlock> (inputs, std::vector<int> { 2 }, maxBlock);
        // Set on this thread, in setActive.
        restartsRead = session->latencyRestarts();
        reported = session->latencySamples();
        return true;
    }

    void change (Vst::ParamID id, double value) { pending.push_back ({ id, value }); }
    void setBypass (bool on) { change (bypass, on ? 1.0 : 0.0); }

    // One block of n samples; `input` (channel, position) gives the main input. The harmony
    // engine's sidechain carries noise, and with `midi` a note starts or ends in every block,
    // neither of which may reach a bypassed output.
    void process (int n, const std::function<float (int, long long)>& input, bool midi = true)
    {
        for (int ch = 0; ch < inputs[0]; ++ch)
            for (int i = 0; i < n; ++i)
                block->input (0, (size_t) ch)[i] = input (ch, position + i);
        for (size_t ch = 0; inputs.size() > 1 && ch < (size_t) inputs[1]; ++ch)
            for (int i = 0; i < n; ++i)
                block->input (1, ch)[i] = 0.3f * (random.nextFloat() - 0.5f);

        block->events.clear();
        if (midi)
        {
            Vst::Event e {};
            e.sampleOffset = n / 2;
            if (blockCount % 2 == 0)
            {
                e.type = Vst::Event::kNoteOnEvent;
                e.noteOn = { 0, (int16) (60 + blockCount % 12), 0.0f, 0.8f, 0, -1 };
            }
            else
            {
                e.type = Vst::Event::kNoteOffEvent;
                e.noteOff = { 0, (int16) (60 + (blockCount - 1) % 12), 0.5f, -1, 0.0f };
            }
            block->events.addEvent (e);
        }

        block->inputChanges.clear();
        for (const auto& [id, value] : pending)
        {
            int32 index = 0;
            block->inputChanges.queueFor (id)->addPoint (0, value, index);
        }
        pending.clear();

        auto& context = block->context;
        context.state = Vst::ProcessContext::kPlaying;
        context.sampleRate = sampleRate;
        context.projectTimeSamples = position;

        auto& data = block->prepare (n, processMode, true, true, true, true);
        if (session->process (data) != kResultOk)
            ++failedCalls;
        for (size_t ch = 0; ch < 2; ++ch)
            output[ch].insert (output[ch].end(), block->output (0, ch), block->output (0, ch) + n);
        position += n;
        ++blockCount;
    }

    // Plays silence (with MIDI when `midi`) until the plug-in reports `expected`; false after
    // three seconds. A change the plug-in makes on its message thread reaches the host there.
    bool settleAt (uint32 expected, bool midi = true)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (3);
        while (latency() != expected && std::chrono::steady_clock::now() < until)
        {
            process (maxBlock, [] (int, long long) { return 0.0f; }, midi);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        return latency() == expected;
    }

    // The latency the plug-in reports, read as a host reads it: after the plug-in's restart with
    // kLatencyChanged (the framework keeps it in a plain field that the plug-in's message thread writes).
    uint32 latency()
    {
        const int restarts = session->latencyRestarts();
        if (restarts != restartsRead)
        {
            restartsRead = restarts;
            reported = session->latencySamples();
        }
        return reported;
    }

    Plugin plugin;
    std::vector<int> inputs;
    std::unique_ptr<testsupport::Vst3Session> session;
    std::unique_ptr<testsupport::Vst3ProcessBlock> block;
    Vst::ParamID bypass = Vst::kNoParamId, engine = Vst::kNoParamId, range = Vst::kNoParamId, mix = Vst::kNoParamId;
    juce::String error;
    double sampleRate = 44100.0;
    int32 processMode = Vst::kRealtime;
    long long position = 0;
    int blockCount = 0;
    int failedCalls = 0;
    std::vector<float> output[2];

private:
    std::vector<std::pair<Vst::ParamID, double>> pending;
    juce::Random random { 20240611 };
    int restartsRead = 0;
    uint32 reported = 0;
};

// What an impulse through the bypassed plug-in came out as.
struct ImpulseOutcome
{
    int delay[2] { -1, -1 }; // where each output channel's largest sample lies, after the impulse
    float peak[2] {};        // and its value
    int strays = 0;          // samples that differ from the input delayed by `delay`
    std::string firstStray;
};

// Sends an impulse at the 100th sample of a block (on a stereo input the right channel's is -0.5,
// five samples later) and plays until it is `expectedDelay` + 2 blocks behind. Every recorded
// sample of that stretch is compared with the input delayed by `expectedDelay`: a mono input
// comes out on both channels, a stereo input left to left and right to right, at its level.
ImpulseOutcome sendImpulse (Player& player, int expectedDelay)
{
    const long long from = player.position;
    const long long at = from + 100;
    const bool stereo = player.inputs[0] == 2;
    const auto impulseOn = [&] (int ch) -> std::pair<long long, float>
    {
        if (ch == 1 && stereo)
            return { at + 5, -0.5f };
        return { at, 1.0f };
    };
    const auto input = [&] (int ch, long long pos)
    {
        const auto [where, value] = impulseOn (ch);
        return pos == where ? value : 0.0f;
    };
    while (player.position < at + 5 + expectedDelay + 2 * maxBlock)
        player.process (maxBlock, input);

    ImpulseOutcome outcome;
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto [where, value] = impulseOn (ch);
        const auto& out = player.output[ch];
        long long loudest = from;
        for (long long pos = from; pos < (long long) out.size(); ++pos)
        {
            if (std::abs (out[(size_t) pos]) > std::abs (out[(size_t) loudest]))
                loudest = pos;
            const float expected = pos == where + expectedDelay ? value : 0.0f;
            if (std::abs (out[(size_t) pos] - expected) > 1.0e-6f && outcome.strays++ == 0)
                outcome.firstStray = "channel " + std::to_string (ch) + ", " + std::to_string (pos - at)
                                     + " samples after the impulse: " + std::to_string (out[(size_t) pos]);
        }
        outcome.delay[ch] = (int) (loudest - where);
        outcome.peak[ch] = out[(size_t) loudest];
    }
    return outcome;
}

void expectDelayedImpulse (Player& player, uint32 latency)
{
    const auto outcome = sendImpulse (player, (int) latency);
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (outcome.delay[ch], (int) latency) << "output channel " << ch;
        EXPECT_EQ (outcome.peak[ch], player.inputs[0] == 2 && ch == 1 ? -0.5f : 1.0f) << "output channel " << ch;
    }
    EXPECT_EQ (outcome.strays, 0) << "first at " << outcome.firstStray;
    // Still what the host is told once the impulse is through.
    EXPECT_EQ (player.latency(), latency);
}

//==============================================================================
struct ImpulseCase
{
    Plugin plugin;
    double engineChoice;
    const char* engineName;
    double sampleRate;
    uint32 latency; // what the plug-in reports: Live at the Mid range (2.5 periods of 80 Hz) or Studio's frame less one
};

const ImpulseCase impulseCases[] {
    { Plugin::tune, engineAuto, "Auto", 44100.0, 1380 },
    { Plugin::tune, engineStudio, "Studio", 44100.0, 2047 },
    { Plugin::tune, engineAuto, "Auto", 96000.0, 3000 },
    { Plugin::tune, engineStudio, "Studio", 96000.0, 4095 },
    { Plugin::harmony, engineAuto, "Auto", 44100.0, 1380 },
    { Plugin::harmony, engineStudio, "Studio", 44100.0, 2047 },
    { Plugin::harmony, engineAuto, "Auto", 96000.0, 3000 },
    { Plugin::harmony, engineStudio, "Studio", 96000.0, 4095 },
};

class BypassHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::String error;
        harmony = openModule (Plugin::harmony, error);
        ASSERT_NE (harmony, nullptr) << error;
        tune = openModule (Plugin::tune, error);
        ASSERT_NE (tune, nullptr) << error;
    }

    testsupport::RawVst3Module& moduleOf (Plugin p) { return p == Plugin::harmony ? *harmony : *tune; }

    std::unique_ptr<testsupport::RawVst3Module> harmony, tune;
};
} // namespace

// With Bypass on, an impulse comes out delayed by exactly the latency the plug-in reports, on a
// mono and on a stereo input; the harmony engine's sidechain (noise) and MIDI reach no output.
TEST_F (BypassHost, ImpulseComesOutDelayedByTheReportedLatency)
{
    for (const auto& c : impulseCases)
        for (int mainInputs : { 1, 2 })
        {
            std::ostringstream where;
            where << nameOf (c.plugin) << ", " << c.engineName << ", " << c.sampleRate << " Hz, "
                  << (mainInputs == 1 ? "mono" : "stereo") << " input";
            SCOPED_TRACE (where.str());

            Player player (moduleOf (c.plugin), c.plugin, mainInputs, 2);
            ASSERT_TRUE (player.ok()) << player.error;
            ASSERT_TRUE (player.start (c.sampleRate, Vst::kRealtime)) << player.error;

            player.change (player.engine, c.engineChoice);
            player.setBypass (true);
            ASSERT_TRUE (player.settleAt (c.latency)) << "reported " << player.latency();
            expectDelayedImpulse (player, c.latency);
            EXPECT_EQ (player.failedCalls, 0);
        }
}

// The bypassed output follows the latency the plug-in reports through an engine switch, the voice
// range and offline rendering switched on and off, each made while bypassed.
TEST_F (BypassHost, DelayFollowsTheReportedLatency)
{
    struct Step
    {
        const char* what;
        std::vector<std::pair<int, double>> changes; // 0 engine, 1 voice range
        int32 mode;
        uint32 latency; // at 44.1 kHz
    };
    const Step steps[] {
        { "Auto, Mid range", {}, Vst::kRealtime, 1380 },
        { "voice range Low", { { 1, rangeLow } }, Vst::kRealtime, 2005 },
        { "voice range High", { { 1, rangeHigh } }, Vst::kRealtime, 735 },
        { "offline rendering (Auto takes Studio)", {}, Vst::kOffline, 2047 },
        { "back in real time", {}, Vst::kRealtime, 735 },
        { "engine Studio", { { 0, engineStudio } }, Vst::kRealtime, 2047 },
        { "engine Auto", { { 0, engineAuto } }, Vst::kRealtime, 735 },
        { "voice range Mid", { { 1, rangeMid } }, Vst::kRealtime, 1380 },
    };

    for (const auto plugin : { Plugin::tune, Plugin::harmony })
    {
        SCOPED_TRACE (nameOf (plugin));
        Player player (moduleOf (plugin), plugin, 2);
        ASSERT_TRUE (player.ok()) << player.error;
        ASSERT_TRUE (player.start (44100.0, Vst::kRealtime)) << player.error;
        player.setBypass (true);

        for (const auto& step : steps)
        {
            SCOPED_TRACE (step.what);
            for (const auto& [which, value] : step.changes)
                player.change (which == 0 ? player.engine : player.range, value);
            player.processMode = step.mode;
            ASSERT_TRUE (player.settleAt (step.latency)) << "reported " << player.latency();
            expectDelayedImpulse (player, step.latency);
        }
        EXPECT_EQ (player.failedCalls, 0);
    }
}

// A steady tone with Bypass switched on and off every few blocks keeps its phase: the output is
// measured against the input delayed by the reported latency, in windows of whole periods.
// - Where the processed path is itself the input delayed by that latency (the harmony engine at
//   Mix 0, whose output is then its lead; the tuner on Studio, which corrects nothing without a
//   key), the output must be that, sample for sample, through every switch.
// - The tuner's Live engine re-synthesises a voiced tone on the pitch marks it locked, which puts
//   the processed tone a constant part of a period off the input's phase (its own matter, not the
//   bypass's). There the bypassed stretches must be the delayed input sample for sample, and the
//   processed stretches must keep the phase they had before the first switch: a bypass that let
//   the engine stand still, or delayed by anything else, moves one or the other.
TEST_F (BypassHost, SwitchingBypassKeepsThePhase)
{
    struct Case
    {
        Plugin plugin;
        double engineChoice;
        const char* engineName;
        double sampleRate;
        uint32 latency;
        bool processedIsDelayedInput;
    };
    const Case cases[] {
        { Plugin::tune, engineAuto, "Auto", 44100.0, 1380, false },
        { Plugin::tune, engineStudio, "Studio", 44100.0, 2047, true },
        { Plugin::tune, engineAuto, "Auto", 96000.0, 3000, false },
        { Plugin::tune, engineStudio, "Studio", 96000.0, 4095, true },
        { Plugin::harmony, engineAuto, "Auto", 44100.0, 1380, true },
        { Plugin::harmony, engineStudio, "Studio", 44100.0, 2047, true },
        { Plugin::harmony, engineAuto, "Auto", 96000.0, 3000, true },
        { Plugin::harmony, engineStudio, "Studio", 96000.0, 4095, true },
    };
    // Host blocks of several sizes, so that no bypassed stretch is a whole number of periods.
    constexpr int blockSizes[] { 512, 384, 512, 200, 448, 512, 301 };
    constexpr int blocksPerSwitch = 5;
    constexpr int switches = 12;

    for (const auto& c : cases)
    {
        std::ostringstream where;
        where << nameOf (c.plugin) << ", " << c.engineName << ", " << c.sampleRate << " Hz";
        SCOPED_TRACE (where.str());

        Player player (moduleOf (c.plugin), c.plugin, 2);
        ASSERT_TRUE (player.ok()) << player.error;
        ASSERT_TRUE (player.start (c.sampleRate, Vst::kRealtime)) << player.error;
        player.change (player.engine, c.engineChoice);
        if (c.plugin == Plugin::harmony)
            player.change (player.mix, 0.0);
        // No MIDI: the tuner gets no key and corrects nothing.
        ASSERT_TRUE (player.settleAt (c.latency, false)) << "reported " << player.latency();

        // A tone of exactly 200 samples' period at 44.1 kHz (400 at 96 kHz), so that a window of
        // whole periods measures its phase without leakage.
        const int period = c.sampleRate > 50000.0 ? 400 : 200;
        const double w = 2.0 * juce::MathConstants<double>::pi / period;
        const long long toneStart = player.position;
        const auto tone = [&] (long long pos)
        { return pos < toneStart ? 0.0f : (float) (0.5 * std::sin (w * (double) (pos - toneStart))); };
        const auto input = [&] (int, long long pos) { return tone (pos); };
        const auto delayed = [&] (long long pos) { return tone (pos - (long long) c.latency); };

        // A second of the tone processed, then the switching, then processed again until what
        // went in before the last switch has come out. `bypassedAt` marks the bypassed blocks.
        std::vector<bool> bypassedAt ((size_t) player.position, false);
        int b = 0;
        const auto play = [&] (bool bypassed)
        {
            const int n = blockSizes[b++ % std::size (blockSizes)];
            player.process (n, input, false);
            bypassedAt.insert (bypassedAt.end(), (size_t) n, bypassed);
        };
        while (player.position < toneStart + (long long) c.sampleRate)
            play (false);
        const long long switchingFrom = player.position;
        bool bypassed = false;
        std::vector<uint32> latencies;
        for (int k = 0; k < switches * blocksPerSwitch; ++k)
        {
            if (k % blocksPerSwitch == 0)
                player.setBypass (bypassed = ! bypassed);
            play (bypassed);
            latencies.push_back (player.latency());
        }
        player.setBypass (false);
        const long long end = player.position + (long long) c.latency + maxBlock;
        while (player.position < end)
            play (false);

        for (const auto l : latencies)
            ASSERT_EQ (l, c.latency) << "the reported latency moved while switching";

        // Phase (degrees) and level of the output in a window of four periods from `s`, against
        // the input delayed by the reported latency.
        const int window = 4 * period;
        const auto measure = [&] (const std::vector<float>& out, long long s)
        {
            std::complex<double> got, wanted;
            for (int i = 0; i < window; ++i)
            {
                const auto rotor = std::polar (1.0, -w * (double) i);
                got += (double) out[(size_t) (s + i)] * rotor;
                wanted += (double) delayed (s + i) * rotor;
            }
            return got / wanted;
        };
        const auto degrees = [] (std::complex<double> z) { return std::arg (z) * 180.0 / juce::MathConstants<double>::pi; };
        const auto decibels = [] (std::complex<double> z) { return 20.0 * std::log10 (std::abs (z)); };

        for (int ch = 0; ch < 2; ++ch)
        {
            SCOPED_TRACE ("output channel " + std::to_string (ch));
            const auto& out = player.output[ch];
            ASSERT_EQ (out.size(), bypassedAt.size());

            // Sample for sample: everywhere where the processed path is the delayed input, else
            // in the bypassed blocks.
            long long strays = 0, firstStray = -1;
            for (long long pos = switchingFrom; pos < (long long) out.size(); ++pos)
                if ((c.processedIsDelayedInput || bypassedAt[(size_t) pos])
                    && std::abs (out[(size_t) pos] - delayed (pos)) > 1.0e-5f && strays++ == 0)
                    firstStray = pos - switchingFrom;
            EXPECT_EQ (strays, 0) << "first " << firstStray << " samples after the first switch";

            // The processed path's own phase and level, over the half second before the first switch.
            const auto before = measure (out, switchingFrom - window);
            const auto earlier = measure (out, switchingFrom - (long long) c.sampleRate / 2);
            EXPECT_NEAR (degrees (before / earlier), 0.0, 0.5) << "the processed tone was not steady";
            if (c.processedIsDelayedInput)
            {
                EXPECT_NEAR (degrees (before), 0.0, 0.01);
            }

            // Every window wholly inside processed blocks keeps that phase and level; every window
            // wholly inside bypassed ones is the delayed input.
            int bypassedWindows = 0, processedWindows = 0;
            double worstPhase = 0.0, worstLevel = 0.0;
            long long worstAt = 0;
            for (long long s = switchingFrom; s + window <= (long long) out.size(); s += period / 4)
            {
                const auto first = bypassedAt.begin() + (long) s;
                const bool allBypassed = std::all_of (first, first + window, [] (bool x) { return x; });
                const bool noneBypassed = std::none_of (first, first + window, [] (bool x) { return x; });
                if (! allBypassed && ! noneBypassed)
                    continue;
                (allBypassed ? bypassedWindows : processedWindows)++;
                const auto z = allBypassed ? measure (out, s) : measure (out, s) / before;
                if (std::abs (degrees (z)) > worstPhase)
                {
                    worstPhase = std::abs (degrees (z));
                    worstAt = s - switchingFrom;
                }
                worstLevel = std::max (worstLevel, std::abs (decibels (z)));
            }
            EXPECT_GT (bypassedWindows, 0);
            EXPECT_GT (processedWindows, 0);
            EXPECT_LT (worstPhase, 1.0) << "degrees, in the window " << worstAt << " samples after the first switch";
            EXPECT_LT (worstLevel, 0.1) << "dB";
        }
        EXPECT_EQ (player.failedCalls, 0);
    }
}

#else
TEST (BypassHost, NeedsTheBuiltDeliverables) { GTEST_SKIP() << "plug-ins not built"; }
#endif
