// Engine choice and latency reports of both processors when host automation arrives on the audio
// thread (as the framework's VST3 wrapper delivers it, inside process) while the message thread
// changes the same controls and serves the asynchronous updates. Run under ThreadSanitizer in the
// threading stage; the checks of thread and final state hold in every build.
#include "harmony/HarmonyEngineProcessor.h"
#include "tuner/TunerProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace
{
#if defined(__SANITIZE_THREAD__)
constexpr int stressRounds = 300;
#else
constexpr int stressRounds = 4000;
#endif

constexpr double rate = 44100.0;

template <typename P> std::vector<const PitchShiftVoice*> slotsOf (P& p);

template <> std::vector<const PitchShiftVoice*> slotsOf (HarmonyEngineProcessor& p)
{
    std::vector<const PitchShiftVoice*> slots;
    for (const auto& v : p.voices)
        slots.push_back (&v);
    return slots;
}

template <> std::vector<const PitchShiftVoice*> slotsOf (TunerProcessor& p) { return { &p.voice }; }

template <typename P> void setPlain (P& p, const char* id, float plain)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

// Engine type for the final inputs, by the choice table: 0 Studio, 1 Signalsmith, 2 Live, else Auto.
int expectedType (int choice, bool offline, bool formantActive)
{
    if (choice == 0) return EngineType::Vocoder;
    if (choice == 1) return EngineType::Signalsmith;
    if (choice == 2) return EngineType::Psola;
    return offline || formantActive ? EngineType::Vocoder : EngineType::Psola;
}

// Latency at 44100 Hz: the studio engine's frame minus one, the live engine 2.5 of its longest
// period for the voice range; the Signalsmith engine's is its library's, asked of the engine.
template <typename P> int expectedLatency (P& p, int type, int range)
{
    if (type == EngineType::Vocoder)
        return 2047;
    if (type == EngineType::Psola)
        return range == 0 ? 2005 : range == 2 ? 735 : 1380;
    return slotsOf (p)[0]->getEngine (EngineType::Signalsmith)->getLatencySamples();
}

// Counts latency announcements to the host made off the message thread.
struct LatencyWatch : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged && ! juce::MessageManager::existsAndIsCurrentThread())
            ++offThread;
    }
    std::atomic<int> offThread { 0 };
};

template <typename P> void prepare (P& p, int block)
{
    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);
}

void processSilence (juce::AudioProcessor& p, int n)
{
    juce::AudioBuffer<float> buffer (2, n);
    buffer.clear();
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}

template <typename P> bool agrees (P& p, int type, int latency)
{
    bool agree = p.currentEngineType.load() == type && p.getLatencySamples() == latency;
    for (const auto* slot : slotsOf (p))
        agree = agree && slot->getEngineType() == type;
    return agree;
}

template <typename P> void runMessageLoopUntilAgreement (P& p, int type, int range)
{
    const auto until = juce::Time::getMillisecondCounter() + 5000;
    while (! agrees (p, type, expectedLatency (p, type, range)) && juce::Time::getMillisecondCounter() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

template <typename P> void expectAgreement (P& p, int type, int latency, const std::string& where)
{
    EXPECT_EQ (p.currentEngineType.load(), type) << where;
    for (const auto* slot : slotsOf (p))
        EXPECT_EQ (slot->getEngineType(), type) << where;
    EXPECT_EQ (p.getLatencySamples(), latency) << where;
}
} // namespace

template <typename P> class LatencyThreads : public ::testing::Test {};
using Processors = ::testing::Types<HarmonyEngineProcessor, TunerProcessor>;
TYPED_TEST_SUITE (LatencyThreads, Processors);

// Each change comes from an audio thread that then renders a block; the host must hear of the new
// latency only from the message thread, and hear the right value once that thread has run.
TYPED_TEST (LatencyThreads, AutomationOnTheAudioThreadIsReportedFromTheMessageThread)
{
    TypeParam p;
    prepare (p, 256);
    LatencyWatch watch;
    p.addListener (&watch);

    struct Step { const char* id; float value; int type; int range; };
    const Step steps[] {
        { "engine", 2.0f, EngineType::Psola, 1 },       { "voice_range", 0.0f, EngineType::Psola, 0 },
        { "engine", 0.0f, EngineType::Vocoder, 0 },     { "engine", 3.0f, EngineType::Psola, 0 },
        { "throat", 0.5f, EngineType::Vocoder, 0 },     { "voice_range", 2.0f, EngineType::Vocoder, 2 },
        { "throat", 0.0f, EngineType::Psola, 2 },       { "engine", 1.0f, EngineType::Signalsmith, 2 },
    };
    for (const auto& s : steps)
    {
        std::thread audio ([&]
        {
            setPlain (p, s.id, s.value);
            processSilence (p, 256);
        });
        audio.join();
        EXPECT_EQ (watch.offThread.load(), 0) << s.id << " " << s.value;
        // The processor's pending-update poll runs 30 times a second on the message thread; a
        // loaded machine (or ThreadSanitizer) can delay it well past one period.
        runMessageLoopUntilAgreement (p, s.type, s.range);
        expectAgreement (p, s.type, expectedLatency (p, s.type, s.range),
                         std::string (s.id) + " " + std::to_string (s.value));
    }
    p.removeListener (&watch);
}

// Automation on the audio thread and the message thread's own changes and updates, at once.
TYPED_TEST (LatencyThreads, tsanAutomationOnTheAudioThreadAgainstMessageThreadUpdates)
{
    TypeParam p;
    prepare (p, 128);
    LatencyWatch watch;
    p.addListener (&watch);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        std::mt19937 rng (3);
        const char* ids[] { "engine", "throat", "voice_range" };
        while (! stop.load())
        {
            if (rng() % 2 == 0)
            {
                const char* id = ids[rng() % 3];
                auto* param = p.parameters.getParameter (id);
                param->setValueNotifyingHost ((float) (rng() % 5) / 4.0f);
            }
            processSilence (p, 128);
            ++blocks;
        }
    });

    std::mt19937 rng (5);
    const auto until = juce::Time::getMillisecondCounter() + 1000;
    long sink = 0;
    while (juce::Time::getMillisecondCounter() < until)
    {
        setPlain (p, "engine", (float) (rng() % 4));
        setPlain (p, "throat", rng() % 2 == 0 ? 0.0f : 0.5f);
        setPlain (p, "voice_range", (float) (rng() % 3));
        p.setNonRealtime (rng() % 4 == 0);
        sink += p.getLatencySamples() + p.currentEngineType.load (std::memory_order_relaxed);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }
    stop = true;
    audio.join();
    p.removeListener (&watch);

    EXPECT_GT (blocks.load(), 20);
    EXPECT_EQ (watch.offThread.load(), 0);
    EXPECT_GT (sink, 0);
}

// Many short rounds in which the audio thread toggles offline rendering and automates one control
// while the message thread moves the others; after one more block and one message-thread update
// the engine type, every slot's type and the reported latency follow the final inputs.
TYPED_TEST (LatencyThreads, FinalStateAgreesWithTheFinalInputs)
{
    TypeParam p;
    prepare (p, 16);

    std::atomic<int> started { -1 }, messageDone { -1 }, audioDone { -1 };
    int engineChoice = 3, range = 1;
    bool formant = false, offline = false;
    auto waitFor = [] (std::atomic<int>& flag, int value)
    {
        while (flag.load() != value)
            std::this_thread::yield();
    };

    std::thread audio ([&]
    {
        for (int round = 0; round < stressRounds; ++round)
        {
            waitFor (started, round);
            std::mt19937 rng ((unsigned) round * 7919u + 1u);
            const bool automatesEngine = round % 2 == 0;
            for (int k = (int) (rng() % 3); k >= 0; --k)
            {
                if (automatesEngine)
                {
                    engineChoice = (int) (rng() % 4);
                    setPlain (p, "engine", (float) engineChoice);
                }
                else
                {
                    formant = rng() % 2 == 0;
                    setPlain (p, "throat", formant ? 0.5f : 0.0f);
                }
                offline = rng() % 2 == 0;
                p.setNonRealtime (offline);
                processSilence (p, 16);
            }
            waitFor (messageDone, round);
            processSilence (p, 16);
            audioDone.store (round);
        }
    });

    int failures = 0;
    for (int round = 0; round < stressRounds && failures < 5; ++round)
    {
        std::mt19937 rng ((unsigned) round * 104729u + 7u);
        const bool automatesEngine = round % 2 == 0;
        started.store (round);
        for (int k = (int) (rng() % 3); k >= 0; --k)
        {
            if (automatesEngine)
            {
                formant = rng() % 2 == 0;
                setPlain (p, "throat", formant ? 0.5f : 0.0f);
            }
            else
            {
                engineChoice = (int) (rng() % 4);
                setPlain (p, "engine", (float) engineChoice);
            }
            range = (int) (rng() % 3);
            setPlain (p, "voice_range", (float) range);
            if (rng() % 2 == 0)
                p.handleAsyncUpdate();
        }
        messageDone.store (round);
        waitFor (audioDone, round);
        // What the processor's pending-update poll does on the message thread.
        p.handleAsyncUpdate();

        const int type = expectedType (engineChoice, offline, formant);
        const int latency = expectedLatency (p, type, range);
        bool agree = p.currentEngineType.load() == type && p.getLatencySamples() == latency;
        for (const auto* slot : slotsOf (p))
            agree = agree && slot->getEngineType() == type;
        if (! agree)
        {
            ++failures;
            expectAgreement (p, type, latency, "round " + std::to_string (round));
        }
    }
    // Let the audio thread finish the rounds it waits for, even after an early stop.
    for (int round = audioDone.load() + 1; round < stressRounds; ++round)
    {
        started.store (round);
        messageDone.store (round);
        waitFor (audioDone, round);
    }
    audio.join();
    EXPECT_EQ (failures, 0);
}
