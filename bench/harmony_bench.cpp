// CPU cost of the harmony processor's whole processBlock at 44.1 kHz in 512-sample stereo
// blocks, with the "Full Stack" factory preset (four voices, detune, humanize) on the Live and
// the Studio engine, with and without autotune and reverb.

#include "harmony/HarmonyEngineProcessor.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;
constexpr double audioSeconds = 6.0;

void setPlain (HarmonyEngineProcessor& proc, const char* id, float plain)
{
    if (auto* param = proc.parameters.getParameter (id))
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

// A sung phrase: a harmonic tone stepping through a few notes with a gentle vibrato.
std::vector<float> phrase (int numSamples)
{
    const double notes[] = { 57, 60, 62, 64, 62, 60 };
    std::vector<float> out ((size_t) numSamples);
    double phase = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / sampleRate;
        const double note = notes[(int) (t / 1.2) % 6] + 0.3 * std::sin (2.0 * M_PI * 5.5 * t);
        const double hz = 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
        phase += 2.0 * M_PI * hz / sampleRate;
        double s = 0.0;
        for (int k = 1; k <= 6; ++k)
            s += std::sin (k * phase) / k;
        out[(size_t) i] = (float) (0.25 * s);
    }
    return out;
}

double measure (float engineChoice, bool autotune, float reverb, const std::vector<float>& input)
{
    auto proc = std::make_unique<HarmonyEngineProcessor>();

    for (const auto& preset : HarmonyEngineProcessor::factoryPresets())
        if (std::strcmp (preset.name, "Full Stack") == 0)
            for (const auto& v : preset.values)
                setPlain (*proc, v.paramId, v.value);

    setPlain (*proc, "engine", engineChoice);
    setPlain (*proc, "mode", 1.0f); // C major, so the targets do not wait for a key
    setPlain (*proc, "autotune_on", autotune ? 1.0f : 0.0f);
    setPlain (*proc, "harmony_reverb", reverb);

    proc->setRateAndBufferSizeDetails (sampleRate, blockSize);
    proc->prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const int numBlocks = (int) input.size() / blockSize;

    // One second of warm-up so every voice is sounding before the clock starts.
    auto runBlocks = [&] (int first, int count)
    {
        for (int b = first; b < first + count; ++b)
        {
            const int block = b % numBlocks;
            buffer.copyFrom (0, 0, input.data() + block * blockSize, blockSize);
            buffer.copyFrom (1, 0, input.data() + block * blockSize, blockSize);
            proc->processBlock (buffer, midi);
        }
    };

    const int warmUp = (int) (sampleRate / blockSize);
    runBlocks (0, warmUp);

    const auto start = std::chrono::steady_clock::now();
    runBlocks (warmUp, numBlocks);
    const auto stop = std::chrono::steady_clock::now();

    const double seconds = std::chrono::duration<double> (stop - start).count();
    return 100.0 * seconds / ((double) numBlocks * blockSize / sampleRate);
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;

    const auto input = phrase ((int) (audioSeconds * sampleRate));

    struct Config { const char* engine; float choice; bool autotune; float reverb; };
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
        // The machine is shared: the best of three runs is the figure least disturbed by others.
        double cpu = 1.0e9;
        for (int run = 0; run < 3; ++run)
            cpu = std::min (cpu, measure (c.choice, c.autotune, c.reverb, input));
        std::printf ("  %s autotune %-3s reverb %-3s  CPU per second of audio: %6.2f %% of one core\n", c.engine,
                     c.autotune ? "on" : "off", c.reverb > 0.0f ? "on" : "off", cpu);

        if (c.autotune && c.reverb == 0.0f)
            (c.choice == 2.0f ? liveWithAutotune : studioWithAutotune) = cpu;
    }

    std::printf ("Target: Full Stack with autotune on Live under 3 %%: %s (%.2f %%)\n",
                 liveWithAutotune < 3.0 ? "met" : "MISSED", liveWithAutotune);
    std::printf ("Target: Full Stack with autotune on Studio under 10 %%: %s (%.2f %%)\n",
                 studioWithAutotune < 10.0 ? "met" : "MISSED", studioWithAutotune);
    return 0;
}
