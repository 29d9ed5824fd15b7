/*
 * Runs the harmony processor's audio path on one thread while the test thread keeps changing
 * parameters and a second thread reads the processor's published atomics, so a ThreadSanitizer
 * build reports any unsynchronised access among the three. The audio thread feeds a four-second
 * tone through in 256-sample blocks and flags any non-finite output sample. Its audioDone flag
 * ends both the reader loop and the parameter loop. Engine and mode are set before prepareToPlay,
 * so preparation sees them.
 */
#include "harmony/HarmonyEngineProcessor.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

// The audio path runs while another thread moves the mix and voice controls and an editor-like
// reader polls the published values. Under ThreadSanitizer any unsynchronised access between
// them is reported; in any build the output must stay finite.
TEST (HarmonyAudioThreads, ParameterChangesAndReadoutsWhileAudioRuns)
{
    HarmonyEngineProcessor proc;
    const double sr = 44100.0;
    const int block = 256;

    auto set = [&proc] (const char* id, float plain)
    {
        auto* param = proc.parameters.getParameter (id);
        // Takes a plain value and converts it to the normalised 0..1 form that
        // setValueNotifyingHost expects.
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
    };

    set ("engine", 2.0f);
    set ("mode", 1.0f);
    proc.setRateAndBufferSizeDetails (sr, block);
    proc.prepareToPlay (sr, block);

    const auto input = testsupport::harmonicTone (220.0, sr, 4 * 44100);
    std::atomic<bool> audioDone { false };
    std::atomic<bool> allFinite { true };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        // Only whole blocks are processed: 176400 samples give 689 blocks, and the last 16 samples
        // are dropped.
        for (size_t start = 0; start + (size_t) block <= input.size(); start += (size_t) block)
        {
            // The same tone goes into both channels on every pass, because processBlock overwrites
            // the buffer in place.
            buffer.copyFrom (0, 0, input.data() + start, block);
            buffer.copyFrom (1, 0, input.data() + start, block);
            proc.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int j = 0; j < block; ++j)
                    if (! std::isfinite (buffer.getSample (c, j)))
                        allFinite = false;
        }
        audioDone = true;
    });

    std::thread reader ([&]
    {
        float sink = 0.0f;
        while (! audioDone)
        {
            // Summing into sink keeps the loads from being optimised away, and the volatile copy
            // after the loop keeps sink itself alive.
            sink += proc.detectedHz.load (std::memory_order_relaxed) + proc.detectedConfidence.load (std::memory_order_relaxed)
                    + proc.leadNote.load (std::memory_order_relaxed) + (float) proc.scaleMaskBits.load (std::memory_order_relaxed)
                    + (float) proc.chordMaskBits.load (std::memory_order_relaxed)
                    + (proc.sidechainActive.load (std::memory_order_relaxed) ? 1.0f : 0.0f);
            for (auto& t : proc.targetNotes)
                sink += t.load (std::memory_order_relaxed);
            std::this_thread::yield();
        }
        volatile float keep = sink;
        (void) keep;
    });

    const char* const floats[] = { "mix", "lead_gain", "detune", "humanize", "harmony_width", "harmony_reverb",
                                   "reverb_size", "voice1_level", "voice2_pan", "pitch_thresh", "glide" };
    const char* const choices[] = { "voice1_interval", "voice2_interval", "voice3_interval", "voice4_interval",
                                    "mode", "root_note", "scale_type" };
    int step = 0;
    while (! audioDone)
    {
        // x steps through 0, 1/16, …, 1 and is passed as a normalised value. Because 17, 11 and 7
        // share no factor, each parameter meets changing values.
        const float x = (float) (step % 17) / 16.0f;
        auto* fp = proc.parameters.getParameter (floats[step % 11]);
        fp->setValueNotifyingHost (x);
        auto* cp = proc.parameters.getParameter (choices[step % 7]);
        cp->setValueNotifyingHost (x);
        set ("autotune_on", (step / 5) % 2 ? 1.0f : 0.0f);
        set ("freeze_pitch", (step / 7) % 2 ? 1.0f : 0.0f);
        // Sends a plain value below 4096; for example, step 3 gives 111.
        set ("custom_notes", (float) (step * 37 % 4096));
        ++step;
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    audio.join();
    reader.join();
    EXPECT_TRUE (allFinite);
    // Shows that the parameter loop really overlapped the audio run.
    EXPECT_GT (step, 10);
}
