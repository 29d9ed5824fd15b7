/*
 * Tests the StretcherEngine wrapper by swapping in a recording stretcher that logs each call as
 * text and doubles channel 0, then comparing the logged sequence after prepare, reset, setting
 * changes and process. runBlock feeds a constant 0.25 block into an output prefilled with 7, so
 * any sample the engine leaves unwritten stands out. takeCalls drains the log, so each check sees
 * only the calls since the previous drain. The last test drives the production SignalsmithEngine
 * on a real tone and an impulse to check pitch, latency and that processing allocates nothing.
 */
#include "engines/SignalsmithEngine.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
// Stand-in stretcher that writes down every call the engine makes, in order.
struct RecordingStretcher
{
    // Ordered log of every call; tests compare its exact text, so any change to the formats below
    // must be matched in the expected lists.
    std::vector<std::string> calls;

    void configure (int channels, int block, int interval)
    {
        calls.push_back ("configure " + std::to_string (channels) + " " + std::to_string (block) + " "
                         + std::to_string (interval));
    }
    void reset() { calls.push_back ("reset"); }
    void setTransposeFactor (float factor) { calls.push_back ("transpose " + number (factor)); }
    void setFormantSemitones (float semitones, bool compensate)
    {
        calls.push_back ("formant " + number (semitones) + (compensate ? " compensated" : " plain"));
    }
    // Doubles only the first outCount samples of channel 0, so a 0.25 input block comes back as
    // 0.5, which is how the tests see that the stretcher really ran.
    void process (const float* const* in, int inCount, float* const* out, int outCount)
    {
        calls.push_back ("process " + std::to_string (inCount) + " " + std::to_string (outCount));
        for (int i = 0; i < outCount; ++i)
            out[0][i] = 2.0f * in[0][i];
    }
    // The two latencies differ, so the expected 661 + 700 in the prepare test shows that the
    // engine reports their sum rather than just one of them.
    int inputLatency() const { return 661; }
    int outputLatency() const { return 700; }

    // %g keeps the logs short: 1.0f prints "1" and 1.25f prints "1.25". NaN is mapped to a fixed
    // "nan" because printf's spelling of NaN varies between platforms.
    static std::string number (float v)
    {
        if (std::isnan (v))
            return "nan";
        char text[32];
        std::snprintf (text, sizeof text, "%g", v);
        return text;
    }
};

using RecordedEngine = StretcherEngine<RecordingStretcher>;
using Calls = std::vector<std::string>;

std::vector<float> runBlock (PitchShiftEngine& engine, int n = 128)
{
    // The output starts at 7, so an all-zero result proves that the engine wrote silence over the
    // whole block.
    std::vector<float> in ((size_t) n, 0.25f), out ((size_t) n, 7.0f);
    engine.process (in.data(), out.data(), n);
    return out;
}

Calls takeCalls (RecordedEngine& engine)
{
    // Returns a copy of the log before clearing it.
    auto calls = engine.getStretcher().calls;
    engine.getStretcher().calls.clear();
    return calls;
}
} // namespace

// Before prepare, process writes zeros, latency is 0, and neither the setters nor reset reach the
// stretcher.
TEST (SignalsmithEngine, UnpreparedItIsSilentReportsNoLatencyAndLeavesTheStretcherAlone)
{
    RecordedEngine engine;
    engine.setPitchRatio (1.5f);
    engine.setFormantSemitones (2.0f);
    engine.reset();
    EXPECT_EQ (runBlock (engine), std::vector<float> (128, 0.0f));
    EXPECT_EQ (engine.getLatencySamples(), 0);
    EXPECT_EQ (takeCalls (engine), Calls {});
    EXPECT_STREQ (engine.getName(), "Signalsmith");

    // The production engine behaves the same before prepare.
    SignalsmithEngine real;
    EXPECT_EQ (runBlock (real), std::vector<float> (128, 0.0f));
    EXPECT_EQ (real.getLatencySamples(), 0);
}

TEST (SignalsmithEngine, PrepareConfiguresOneChannelFromTheSampleRate)
{
    struct Case
    {
        double rate;
        const char* configure;
    };
    // Block and interval come to 30 ms and a quarter of that. At 44100 Hz this gives 1323 and
    // 1323/4 = 330. At 1000 Hz, 30 ms would be only 30 samples, so the expected 64 and 16 show a
    // floor; NaN lands on the same floor.
    for (const auto& c : { Case { 44100.0, "configure 1 1323 330" }, Case { 48000.0, "configure 1 1440 360" },
                           Case { 96000.0, "configure 1 2880 720" }, Case { 1000.0, "configure 1 64 16" },
                           Case { NAN, "configure 1 64 16" } }) // a broken rate still gives a usable stretcher
    {
        SCOPED_TRACE (c.rate);
        RecordedEngine engine;
        engine.prepare (c.rate, 512);
        EXPECT_EQ (takeCalls (engine), (Calls { c.configure, "reset" }));
        // With the recorder's fixed latencies, the sum is 1361 at every rate.
        EXPECT_EQ (engine.getLatencySamples(), 661 + 700);
    }

    RecordedEngine engine;
    engine.prepare (44100.0, 512);
    takeCalls (engine);
    // Once the engine is prepared, reset is forwarded, unlike the unprepared case.
    engine.reset();
    EXPECT_EQ (takeCalls (engine), Calls { "reset" });
}

TEST (SignalsmithEngine, SettingsReachTheStretcherOnceAndOnlyWhenTheyChange)
{
    RecordedEngine engine;
    engine.prepare (44100.0, 512);
    takeCalls (engine);

    // First block: ratio 1 and formant 0 are applied once, even though they are the defaults.
    EXPECT_EQ (runBlock (engine), std::vector<float> (128, 0.5f));
    EXPECT_EQ (takeCalls (engine), (Calls { "transpose 1", "formant 0 compensated", "process 128 128" }));

    runBlock (engine, 64);
    EXPECT_EQ (takeCalls (engine), Calls { "process 64 64" });

    engine.setPitchRatio (1.25f);
    runBlock (engine);
    engine.setPitchRatio (1.25f);
    runBlock (engine);
    EXPECT_EQ (takeCalls (engine), (Calls { "transpose 1.25", "process 128 128", "process 128 128" }));

    engine.setFormantSemitones (-3.0f);
    engine.setPitchRatio (6.0f); // handed over unclamped
    runBlock (engine, 0);
    EXPECT_EQ (takeCalls (engine), (Calls { "transpose 6", "formant -3 compensated", "process 0 0" }));

    // A NaN never equals what was applied, so it is handed over on every block.
    engine.setPitchRatio (NAN);
    runBlock (engine);
    runBlock (engine);
    EXPECT_EQ (takeCalls (engine), (Calls { "transpose nan", "process 128 128", "transpose nan", "process 128 128" }));
}

TEST (SignalsmithEngine, PrepareResetsTheRatioButKeepsTheFormant)
{
    RecordedEngine engine;
    engine.setPitchRatio (2.0f);
    engine.setFormantSemitones (4.0f);
    engine.prepare (44100.0, 512);
    takeCalls (engine);
    runBlock (engine);
    EXPECT_EQ (takeCalls (engine), (Calls { "transpose 1", "formant 4 compensated", "process 128 128" }));

    // Preparing again re-applies both on the next block, the ratio back at 1.
    engine.setPitchRatio (1.5f);
    runBlock (engine);
    // Re-preparing logs the 48 kHz sizes; the next block re-sends ratio 1 and the kept formant 4.
    engine.prepare (48000.0, 256);
    runBlock (engine);
    EXPECT_EQ (takeCalls (engine), (Calls { "transpose 1.5", "process 128 128", "configure 1 1440 360", "reset",
                                            "transpose 1", "formant 4 compensated", "process 128 128" }));
}

TEST (SignalsmithEngine, ShiftsAToneToTheRequestedPitchWithTheReportedLatency)
{
    constexpr double rate = 44100.0;
    SignalsmithEngine engine;
    engine.prepare (rate, 512);
    // 1322 is the 1323-sample block at 44.1 kHz minus one.
    EXPECT_EQ (engine.getLatencySamples(), 1322);

    const auto input = testsupport::harmonicTone (220.0, rate, (int) rate);
    std::vector<float> output (input.size());
    // 2^(7/12) ≈ 1.498 is a fifth up.
    engine.setPitchRatio ((float) std::pow (2.0, 7.0 / 12.0));
    engine.setFormantSemitones (0.0f);
    {
        testsupport::AllocationScope scope;
        for (size_t start = 0; start < input.size(); start += 512)
        {
            const int n = (int) std::min<size_t> (512, input.size() - start);
            engine.process (input.data() + start, output.data() + start, n);
            // Setting the unchanged ratio after every block must neither allocate inside the scope
            // nor disturb the stream.
            engine.setPitchRatio ((float) std::pow (2.0, 7.0 / 12.0));
        }
        engine.reset();
        EXPECT_EQ (scope.count(), 0);
    }
    // Half a second in, well past the 1322-sample start-up delay.
    const double f = testsupport::estimateFundamental (output.data() + 22050, 8192, rate);
    EXPECT_NEAR (testsupport::centsBetween (f, 220.0 * std::pow (2.0, 7.0 / 12.0)), 0.0, 3.0);

    // Untransposed, an impulse comes out exactly the reported latency later.
    engine.setPitchRatio (1.0f);
    std::vector<float> impulse (4096, 0.0f), response (4096);
    impulse[100] = 1.0f;
    engine.process (impulse.data(), response.data(), 4096);
    const auto peak = std::max_element (response.begin(), response.end());
    // The impulse at 100 should peak at 100 + 1322 = 1422.
    EXPECT_EQ (peak - response.begin(), 100 + engine.getLatencySamples());
    EXPECT_NEAR (*peak, 1.0f, 1.0e-4f);
}
