#include "tests/tuner/TunerTestHelpers.h"

#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

// The audio thread processes while another thread automates the parameters and the message
// thread polls the read-outs the editor shows, runs the asynchronous updates and moves the
// controls that change the reported latency, which the automation thread moves as well: the
// framework keeps the latency in a plain int, so only the message thread may hand it over.
TEST (TunerThreads, ParameterChangesDuringProcessingDoNotRace)
{
    TunerProcessor p;
    p.prepareToPlay (44100.0, 256);

    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 };

    std::thread audio ([&]
    {
        const auto tone = testsupport::harmonicTone (452.0, 44100.0, 44100);
        juce::AudioBuffer<float> buffer (2, 600);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 90), 10);
        size_t pos = 0;
        while (! stop.load())
        {
            if (pos + 600 > tone.size())
                pos = 0;
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, tone.data() + pos, 600);
            pos += 600;
            p.processBlock (buffer, midi); // cut into chunks of 256
            p.setNonRealtime ((blocks.fetch_add (1) / 20) % 2 == 1);
        }
    });

    std::thread automation ([&]
    {
        std::mt19937 rng (7);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        const char* ids[] = { "retune_speed", "flex_tune", "humanize", "nat_vibrato", "tracking", "mode",
                              "root_note", "scale_type", "custom_notes", "key_stability", "key_hold", "key_reset",
                              "engine", "throat", "voice_range" };
        while (! stop.load())
            for (auto* id : ids)
                p.parameters.getParameter (id)->setValueNotifyingHost (unit (rng));
    });

    const auto end = juce::Time::getMillisecondCounter() + 1000;
    float sink = 0.0f;
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    while (juce::Time::getMillisecondCounter() < end)
    {
        sink += p.detectedHz.load (std::memory_order_relaxed) + p.appliedCorrectionCents.load (std::memory_order_relaxed);
        sink += (float) (p.activeMaskBits.load (std::memory_order_relaxed) + p.currentEngineType.load (std::memory_order_relaxed));
        const int index = p.historyWriteIndex.load (std::memory_order_relaxed);
        sink += p.sungHistory[index].load (std::memory_order_relaxed) + p.outputHistory[index].load (std::memory_order_relaxed);
        sink += (float) (p.keyTracker.getKeyCode() + (p.keyTracker.hasKey.load() ? 1 : 0) + (p.isCorrecting.load() ? 1 : 0));
        for (auto* id : { "engine", "throat", "voice_range" })
            p.parameters.getParameter (id)->setValueNotifyingHost (unit (rng));
        sink += (float) p.getLatencySamples();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    stop.store (true);
    audio.join();
    automation.join();
    EXPECT_GT (blocks.load(), 10);
    EXPECT_TRUE (std::isfinite (sink));
}
