// CPU cost of the tuner's whole processBlock at 44.1 kHz in 512-sample stereo blocks, on the
// Live and the Studio engine, correcting a sung phrase in "Chromatic" mode.
// Targets: under 1.5 % of one core on Live, under 3 % on Studio.

#include "tuner/TunerProcessor.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;
constexpr double audioSeconds = 20.0;

void setPlain (TunerProcessor& proc, const char* id, float plain)
{
    if (auto* param = proc.parameters.getParameter (id))
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

// A slightly off-pitch sung phrase: a harmonic tone stepping through notes with vibrato.
std::vector<float> phrase (int numSamples)
{
    const double notes[] = { 57.3, 60.2, 61.8, 64.4, 62.1, 59.7 };
    std::vector<float> out ((size_t) numSamples);
    double phase = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / sampleRate;
        const double note = notes[(int) (t / 1.2) % 6] + 0.3 * std::sin (2.0 * M_PI * 5.5 * t);
        phase += 2.0 * M_PI * 440.0 * std::pow (2.0, (note - 69.0) / 12.0) / sampleRate;
        double s = 0.0;
        for (int k = 1; k <= 6; ++k)
            s += std::sin (k * phase) / k;
        out[(size_t) i] = (float) (0.25 * s);
    }
    return out;
}

// Returns the percentage of one core per second of audio (best of three runs).
double measure (float engineChoice, const std::vector<float>& input)
{
    auto proc = std::make_unique<TunerProcessor>();
    setPlain (*proc, "engine", engineChoice);
    setPlain (*proc, "mode", 3.0f);
    setPlain (*proc, "retune_speed", 0.1f);
    setPlain (*proc, "nat_vibrato", 0.3f);
    proc->setRateAndBufferSizeDetails (sampleRate, blockSize);
    proc->prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const int numBlocks = (int) input.size() / blockSize;
    auto runBlocks = [&] (int count)
    {
        for (int b = 0; b < count; ++b)
        {
            const int block = b % numBlocks;
            buffer.copyFrom (0, 0, input.data() + block * blockSize, blockSize);
            buffer.copyFrom (1, 0, input.data() + block * blockSize, blockSize);
            proc->processBlock (buffer, midi);
        }
    };

    runBlocks ((int) (sampleRate / blockSize)); // warm-up
    const int timedBlocks = (int) (audioSeconds * sampleRate / blockSize);
    double best = 1.0e9;
    for (int run = 0; run < 3; ++run)
    {
        const auto start = std::chrono::steady_clock::now();
        runBlocks (timedBlocks);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min (best, elapsed.count());
    }
    return 100.0 * best / (timedBlocks * blockSize / sampleRate);
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto input = phrase ((int) (8.0 * sampleRate));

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
