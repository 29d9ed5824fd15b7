#include "engines/VocoderEngine.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

// Several plug-in instances may prepare and play at once: states built and run on concurrent
// threads share nothing and give exactly the output of a lone state.
TEST (VocoderThreads, ConcurrentStatesMatchALoneState)
{
    const auto in = testsupport::harmonicTone (190.0, 48000, 12000, 8);
    auto renderOnce = [&in] {
        VocoderEngine engine;
        engine.setStagger (1, 4);
        engine.prepare (48000, 512);
        engine.setPitchRatio (1.33f);
        engine.setFormantSemitones (2.0f);
        std::vector<float> out (in.size());
        for (size_t pos = 0; pos < in.size(); pos += 500)
            engine.process (in.data() + pos, out.data() + pos, (int) std::min<size_t> (500, in.size() - pos));
        return out;
    };
    const auto expected = renderOnce();

    std::vector<std::vector<float>> results (4);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back ([&r, &renderOnce] {
            for (int round = 0; round < 3; ++round)
                r = renderOnce();
        });
    for (auto& t : threads)
        t.join();

    for (const auto& r : results)
        EXPECT_EQ (0, std::memcmp (r.data(), expected.data(), expected.size() * sizeof (float)));
}
