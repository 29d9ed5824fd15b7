// Both plug-ins in one host process, loaded the way hosts load them (RTLD_LOCAL) and driven through
// the plain VST3 interfaces from several threads at once.
#include "tests/support/PluginHost.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#if defined(SORIVANTA_HARMONY_VST3) && defined(SORIVANTA_TUNE_VST3) && defined(SORIVANTA_STANDALONE)

namespace
{
const juce::File harmonyBundle { juce::String (SORIVANTA_HARMONY_VST3) };
const juce::File tuneBundle { juce::String (SORIVANTA_TUNE_VST3) };

std::string firstNames (const std::vector<std::string>& names)
{
    std::string text = std::to_string (names.size()) + " names:";
    for (size_t i = 0; i < names.size() && i < 12; ++i)
        text += " " + names[i];
    return text;
}
} // namespace

// A plug-in that exports its internals lets a host that loads with RTLD_GLOBAL bind one plug-in's
// calls to the other's code (the vocoder's plain functions, FFTW, the engines).
TEST (PluginsTogether, ExportOnlyTheVst3EntryPoints)
{
    const std::vector<std::string> vst3Entries { "GetPluginFactory", "ModuleEntry", "ModuleExit" };
    const struct
    {
        juce::File binary;
        std::vector<std::string> expected;
    } cases[] {
        { testsupport::vst3Binary (harmonyBundle), vst3Entries },
        { testsupport::vst3Binary (tuneBundle), vst3Entries },
        { juce::File (juce::String (SORIVANTA_STANDALONE)), {} },
    };

    // Sanitizer builds export the sanitizer's own interface, and sanitizer and unoptimised builds
    // the standard-library code that the shared C++ library also holds; neither is the project's.
    // Only those builds leave them out: in a plain build an exported std:: instantiation is the
    // very clash between the two plug-ins this test is for.
    const std::vector<std::string> foreign {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        "__asan_", "__ubsan_", "__tsan_", "__lsan_", "__sanitizer_", "_ZNSt", "_ZNKSt", "_ZSt",
#elif ! defined(NDEBUG)
        "_ZNSt", "_ZNKSt", "_ZSt",
#endif
    };
    const auto isOwn = [&] (const std::string& name)
    {
        for (const auto& prefix : foreign)
            if (name.rfind (prefix, 0) == 0)
                return false;
        return true;
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (c.binary.existsAsFile()) << c.binary.getFullPathName();
        auto names = testsupport::exportedSymbols (c.binary);
        names.erase (std::remove_if (names.begin(), names.end(), [&] (const auto& n) { return ! isOwn (n); }), names.end());
        std::sort (names.begin(), names.end());
        EXPECT_TRUE (names == c.expected) << c.binary.getFileName() << " exports " << firstNames (names);
    }
}

// Hosts create plug-ins on their main thread but activate them (which builds every engine and
// plans its transforms) on several threads; instances also go away while others are activated.
// Shared process-wide state between the two plug-ins crashes or fails to plan here.
TEST (PluginsTogether, PrepareOnSeveralThreadsAtOnce)
{
    juce::String error;
    auto harmony = testsupport::RawVst3Module::open (harmonyBundle, error);
    ASSERT_NE (harmony, nullptr) << error;
    auto tune = testsupport::RawVst3Module::open (tuneBundle, error);
    ASSERT_NE (tune, nullptr) << error;

    constexpr int threadsPerPlugin = 3;
    constexpr int rounds = 10;
    constexpr int block = 256;
    const double rates[] { 44100.0, 96000.0, 48000.0 };

    std::mutex hostMainThread;
    std::atomic<int> failures { 0 }, preparedRounds { 0 };

    const auto work = [&] (testsupport::RawVst3Module& module, int seed)
    {
        auto in = testsupport::sine (220.0, 44100.0, block, 0.3f);
        std::vector<float> outL (block), outR (block);

        for (int round = 0; round < rounds; ++round)
        {
            std::unique_ptr<testsupport::RawVst3Effect> effect;
            {
                std::lock_guard<std::mutex> lock (hostMainThread);
                effect = module.createEffect();
            }
            if (effect == nullptr)
            {
                ++failures;
                continue;
            }

            // Two activations per instance: the second one replaces every engine's transforms.
            for (int pass = 0; pass < 2; ++pass)
            {
                if (! effect->start (rates[(size_t) (round + pass + seed) % 3], block))
                {
                    ++failures;
                    break;
                }
                float peak = 0.0f;
                for (int b = 0; b < 3; ++b)
                {
                    if (! effect->process ({ { in.data(), in.data() } }, { { outL.data(), outR.data() } }, block))
                        ++failures;
                    for (float v : outL)
                        peak = std::isfinite (v) ? std::max (peak, std::abs (v)) : 1.0e9f;
                }
                if (peak > 10.0f)
                    ++failures;
                effect->stop();
                ++preparedRounds;
            }

            std::lock_guard<std::mutex> lock (hostMainThread);
            effect.reset();
        }
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < threadsPerPlugin; ++t)
    {
        threads.emplace_back (work, std::ref (*harmony), t);
        threads.emplace_back (work, std::ref (*tune), t);
    }
    for (auto& t : threads)
        t.join();

    EXPECT_EQ (failures.load(), 0);
    EXPECT_EQ (preparedRounds.load(), 2 * threadsPerPlugin * rounds * 2);
}

#else
TEST (PluginsTogether, NeedsTheBuiltDeliverables) { GTEST_SKIP() << "plug-ins not built"; }
#endif
