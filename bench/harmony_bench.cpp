// CPU cost of the harmony processor's whole processBlock at 44.1 kHz in 512-sample stereo
// blocks, with the "Full Stack" factory preset (four voices, detune, humanize) on the Live and
// the Studio engine, with and without autotune and reverb.

#include "bench/ProcessorBench.h"
#include "harmony/HarmonyEngineProcessor.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;
// 6 s at 44.1 kHz is 264,600 samples, so processBlockCpuPercent cycles through 516 whole input
// blocks.
constexpr double audioSeconds = 6.0;

double measure (float engineChoice, bool autotune, float reverb, const std::vector<float>& input)
{
    // A fresh processor for each configuration, so nothing carries over from the previous run.
    auto proc = std::make_unique<HarmonyEngineProcessor>();
    auto& state = proc->parameters;

    // The preset's values are applied first and the settings below override them. If no preset is
    // named "Full Stack", only those overrides apply.
    for (const auto& preset : HarmonyEngineProcessor::factoryPresets())
        if (std::strcmp (preset.name, "Full Stack") == 0)
            for (const auto& v : preset.values)
                bench::setPlain (state, v.paramId, v.value);

    bench::setPlain (state, "engine", engineChoice);
    bench::setPlain (state, "mode", 1.0f); // C major, so the targets do not wait for a key
    bench::setPlain (state, "autotune_on", autotune ? 1.0f : 0.0f);
    bench::setPlain (state, "harmony_reverb", reverb);
    return bench::processBlockCpuPercent (*proc, input, sampleRate, blockSize, audioSeconds);
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;

    // Each note lasts 1.2 s, so the 6 s phrase plays only the first five notes: 57, 60, 62, 64,
    // 62.
    const auto input = bench::sungPhrase ({ 57, 60, 62, 64, 62, 60 }, sampleRate, (int) (audioSeconds * sampleRate));

    struct Config { const char* engine; float choice; bool autotune; float reverb; };
    // An engine choice of 2 is labelled Live and 0 Studio; each engine runs in all four
    // combinations of autotune and reverb.
    const Config configs[] = {
        { "Live  ", 2.0f, false, 0.0f }, { "Live  ", 2.0f, true, 0.0f },
        { "Live  ", 2.0f, false, 0.3f }, { "Live  ", 2.0f, true, 0.3f },
        { "Studio", 0.0f, false, 0.0f }, { "Studio", 0.0f, true, 0.0f },
        { "Studio", 0.0f, false, 0.3f }, { "Studio", 0.0f, true, 0.3f },
    };

    std::printf ("Harmony processBlock, Full Stack, 44.1 kHz, 512-sample stereo blocks, %.0f s of audio, best of 3 runs\n",
                 audioSeconds);

    double liveWithAutotune = 0.0, studioWithAutotune = 0.0;

    for (const auto& c : configs)
    {
        const double cpu = measure (c.choice, c.autotune, c.reverb, input);
        std::printf ("  %s autotune %-3s reverb %-3s  CPU per second of audio: %6.2f %% of one core\n", c.engine,
                     c.autotune ? "on" : "off", c.reverb > 0.0f ? "on" : "off", cpu);

        // Only the runs with autotune on and reverb off feed the two targets; a choice of 2
        // selects the Live figure.
        if (c.autotune && c.reverb == 0.0f)
            (c.choice == 2.0f ? liveWithAutotune : studioWithAutotune) = cpu;
    }

    std::printf ("Target: Full Stack with autotune on Live under 3 %%: %s (%.2f %%)\n",
                 liveWithAutotune < 3.0 ? "met" : "MISSED", liveWithAutotune);
    std::printf ("Target: Full Stack with autotune on Studio under 10 %%: %s (%.2f %%)\n",
                 studioWithAutotune < 10.0 ? "met" : "MISSED", studioWithAutotune);
    return 0;
}
