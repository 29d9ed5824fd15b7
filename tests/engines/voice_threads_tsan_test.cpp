#include "engines/PitchShiftVoice.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

// The control side changes engine type and voice range while the audio thread renders; the
// voice slot and the PSOLA engine must hand these over without races (run under ThreadSanitizer)
// and the new latency must be in force at once.
TEST (PitchShiftVoiceThreads, ControlChangesDuringProcessing)
{
    PitchShiftVoice voice;
    voice.setStagger (0, 1);
    voice.prepare (44100.0, 512);
    voice.setEngineType (EngineType::Psola);

    const auto tone = testsupport::harmonicTone (220.0, 44100.0, 512);
    std::atomic<bool> running { true };
    std::atomic<bool> allFinite { true };

    std::thread audio ([&]
    {
        std::vector<float> out (512);
        for (int block = 0; block < 600 || running.load(); ++block)
        {
            voice.setInputPeriod (block % 7 == 0 ? 0.0f : 200.45f);
            voice.setGlideSeconds (0.02f);
            voice.setPitchRatio (block % 2 == 0 ? 1.19f : 0.84f);
            voice.process (tone.data(), out.data(), 512);
            for (float v : out)
                if (! std::isfinite (v))
                    allFinite = false;
            if (block > 5000)
                break;
        }
    });

    const float ranges[] = { 55.0f, 80.0f, 150.0f };
    const int psolaLatency[] = { 2005, 1380, 735 };
    const int types[] = { EngineType::Psola, EngineType::Vocoder, EngineType::Signalsmith, EngineType::Psola };
    for (int i = 0; i < 200; ++i)
    {
        const int type = types[(i / 10) % 4];
        voice.setEngineType (type);
        voice.setMinFrequency (ranges[i % 3]);
        if (type == EngineType::Psola)
            EXPECT_EQ (voice.getCurrentLatencySamples(), psolaLatency[i % 3]);
        else
            EXPECT_GT (voice.getCurrentLatencySamples(), 0);
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
    running = false;
    audio.join();
    EXPECT_TRUE (allFinite.load());
}
