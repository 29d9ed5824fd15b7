// Host automation arrives on its own thread while the audio thread renders and an editor-like
// reader polls the published values; ThreadSanitizer checks that the hand-over is race-free.
#include "harmony/HarmonyEngineProcessor.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

TEST (HarmonyThreads, AutomationWhileRendering)
{
    // The processor is driven directly, with no host wrapper between the threads and it.
    HarmonyEngineProcessor p;
    p.setRateAndBufferSizeDetails (44100.0, 256);
    p.prepareToPlay (44100.0, 256);

    // All three threads loop until the main thread clears this flag after its one-second loop.
    std::atomic<bool> running { true };
    std::atomic<int> blocksRendered { 0 };
    std::atomic<bool> allFinite { true };

    std::thread audio ([&]
    {
        // Eight blocks of tone are reused in turn, selected by b % 8.
        const auto tone = testsupport::harmonicTone (233.0, 44100.0, 256 * 8);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        // Space is reserved up front so that the events added in the loop fit without growing the
        // buffer.
        midi.ensureSize (1024);
        for (int b = 0; running.load(); ++b)
        {
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, tone.data() + (b % 8) * 256, 256);
            midi.clear();
            // A note-on every 20 blocks, with pitch cycling through 60..66, is followed 10 blocks
            // later by all-notes-off.
            if (b % 20 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60 + b % 7, (juce::uint8) 90), 10);
            if (b % 20 == 10)
                midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
            p.processBlock (buffer, midi);
            // Every 17th sample is checked: 16 of the 256 per block, the last being 255.
            for (int i = 0; i < 256; i += 17)
                if (! std::isfinite (buffer.getSample (0, i)))
                    allFinite = false;
            ++blocksRendered;
        }
    });

    std::thread automation ([&]
    {
        // These are parameter IDs, which differ from the display names used by the host test.
        const char* ids[] { "mix", "throat", "engine", "voice_range", "voice1_interval", "detune", "humanize",
                            "harmony_reverb", "harmony_width", "key_stability", "key_hold", "autotune_on",
                            "freeze_pitch", "mode", "key_source", "glide", "lead_gain", "key_reset" };
        // The fixed seed makes the sequence of automated values repeatable.
        juce::Random random (7);
        while (running.load())
        {
            for (auto* id : ids)
                p.parameters.getParameter (id)->setValueNotifyingHost (random.nextFloat());
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });

    std::thread reader ([&]
    {
        double sink = 0.0;
        while (running.load())
        {
            // Relaxed loads suffice because only each atomic's own value is read; summing into
            // sink keeps the reads from being dropped.
            sink += (double) p.detectedHz.load (std::memory_order_relaxed) + p.leadNote.load (std::memory_order_relaxed)
                    + p.targetNotes[2].load (std::memory_order_relaxed)
                    + (float) p.scaleMaskBits.load (std::memory_order_relaxed)
                    + (float) p.currentEngineType.load (std::memory_order_relaxed)
                    + (float) p.keyTracker.keyCode.load (std::memory_order_relaxed)
                    + (p.sidechainActive.load (std::memory_order_relaxed) ? 1.0f : 0.0f);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        (void) sink;
    });

    // The message thread serves the asynchronous updater (latency reports, Reset Key returns).
    const auto until = juce::Time::getMillisecondCounter() + 1000;
    // The main thread acts as the message thread for one second, in 20 ms dispatch slices.
    while (juce::Time::getMillisecondCounter() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    // All threads are joined before the counters are checked.
    running = false;
    automation.join();
    audio.join();
    reader.join();

    // More than 20 blocks show that the audio thread really rendered during the run.
    EXPECT_GT (blocksRendered.load(), 20);
    EXPECT_TRUE (allFinite.load());
}
