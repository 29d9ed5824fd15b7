// CPU cost of the tuner's whole processBlock at 44.1 kHz in 512-sample stereo blocks, on the
// Live and the Studio engine, correcting a sung phrase in "Chromatic" mode.
// Targets: under 1.5 % of one core on Live, under 3 % on Studio.

#include "bench/ProcessorBench.h"
#include "tuner/TunerProcessor.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;
constexpr double audioSeconds = 20.0;

double measure (float engineChoice, const std::vector<float>& input)
{
    auto proc = std::make_unique<TunerProcessor>();
    auto& state = proc->parameters;
    bench::setPlain (state, "engine", engineChoice);
    bench::setPlain (state, "mode", 3.0f);
    bench::setPlain (state, "retune_speed", 0.1f);
    bench::setPlain (state, "nat_vibrato", 0.3f);
    return bench::processBlockCpuPercent (*proc, input, sampleRate, blockSize, audioSeconds);
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    // Slightly off-pitch notes, so the correction has work to do.
    const auto input = bench::sungPhrase ({ 57.3, 60.2, 61.8, 64.4, 62.1, 59.7 }, sampleRate, (int) (8.0 * sampleRate));

    struct Case
    {
        const char* name;
        float engineChoice;
        double targetPercent;
    };
    const Case cases[] = { { "Live (PSOLA)", 2.0f, 1.5 }, { "Studio", 0.0f, 3.0 } };

    std::printf ("Tuner processBlock, 44.1 kHz, %d-sample stereo blocks, Chromatic correction\n", blockSize);
    for (const auto& c : cases)
    {
        const double percent = measure (c.engineChoice, input);
        std::printf ("%-14s CPU per second of audio: %.3f %% of one core (target < %.1f %%) %s\n", c.name, percent,
                     c.targetPercent, percent < c.targetPercent ? "ok" : "OVER TARGET");
    }
    return 0;
}
