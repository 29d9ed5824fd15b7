#pragma once

// Shared pieces of the processor benchmarks: a sung test phrase and the CPU share of a whole
// processBlock, measured the way a host drives it.

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace bench
{
inline void setPlain (juce::AudioProcessorValueTreeState& state, const char* id, float plain)
{
    if (auto* param = state.getParameter (id))
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

// A harmonic tone stepping through `notes` (MIDI numbers, 1.2 s each) with a 5.5 Hz vibrato.
inline std::vector<float> sungPhrase (const std::vector<double>& notes, double sampleRate, int numSamples)
{
    std::vector<float> out ((size_t) numSamples);
    double phase = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / sampleRate;
        const double note = notes[(size_t) (t / 1.2) % notes.size()] + 0.3 * std::sin (2.0 * M_PI * 5.5 * t);
        phase += 2.0 * M_PI * 440.0 * std::pow (2.0, (note - 69.0) / 12.0) / sampleRate;
        double s = 0.0;
        for (int k = 1; k <= 6; ++k)
            s += std::sin (k * phase) / k;
        out[(size_t) i] = (float) (0.25 * s);
    }
    return out;
}

// Percentage of one core per second of audio of processBlock on stereo blocks of `input`, after
// one second of warm-up; the best of three timed runs, as the machine may be shared.
inline double processBlockCpuPercent (juce::AudioProcessor& proc, const std::vector<float>& input,
                                      double sampleRate, int blockSize, double timedSeconds)
{
    proc.setRateAndBufferSizeDetails (sampleRate, blockSize);
    proc.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const int inputBlocks = (int) input.size() / blockSize;
    int next = 0;
    auto runBlocks = [&] (int count)
    {
        for (int b = 0; b < count; ++b, next = (next + 1) % inputBlocks)
        {
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, input.data() + next * blockSize, blockSize);
            proc.processBlock (buffer, midi);
        }
    };

    runBlocks ((int) (sampleRate / blockSize));
    const int timedBlocks = (int) (timedSeconds * sampleRate / blockSize);
    double best = 1.0e9;
    for (int run = 0; run < 3; ++run)
    {
        const auto start = std::chrono::steady_clock::now();
        runBlocks (timedBlocks);
        best = std::min (best, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }
    proc.releaseResources();
    return 100.0 * best / (timedBlocks * blockSize / sampleRate);
}
} // namespace bench
