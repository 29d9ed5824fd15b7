#pragma once

// Processor-level check of bypassed blocks: the main input, noise of its own on each channel, is
// remembered from the first block on, and a block's main output is compared with it delayed by a
// latency: a mono input on every output channel, a stereo input left to left and right to right.
#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <vector>

namespace testsupport
{
class BypassHistory
{
public:
    BypassHistory (int mainInputChannels, juce::int64 seed) : inputs ((size_t) mainInputChannels), random (seed) {}

    // Fills the first n samples of the main input channels (the buffer's first channels).
    void fill (juce::AudioBuffer<float>& buffer, int n)
    {
        blockStart = (long) inputs[0].size();
        blockLength = n;
        for (size_t ch = 0; ch < inputs.size(); ++ch)
            for (int i = 0; i < n; ++i)
            {
                const float x = random.nextFloat() - 0.5f;
                buffer.setSample ((int) ch, i, x);
                inputs[ch].push_back (x);
            }
    }

    // Samples of the last filled block's first two output channels that differ from the main input
    // `latency` samples earlier (silence before the first block).
    int strays (const juce::AudioBuffer<float>& buffer, int latency) const
    {
        int count = 0;
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& in = inputs[(size_t) juce::jmin (ch, (int) inputs.size() - 1)];
            for (int i = 0; i < blockLength; ++i)
            {
                const long t = blockStart + i - latency;
                const float expected = t >= 0 ? in[(size_t) t] : 0.0f;
                if (buffer.getSample (ch, i) != expected)
                    ++count;
            }
        }
        return count;
    }

private:
    std::vector<std::vector<float>> inputs;
    juce::Random random;
    long blockStart = 0;
    int blockLength = 0;
};

// Both plug-ins bypassed after processed blocks, through host blocks of any length and each
// latency their engines and voice ranges give, offline and in real time: every bypassed block is
// the main input delayed by the latency the host was told. `engineLatency` is what the audio thread
// runs at; `reportLatency` is how the host gets told of it (the message thread's turn).
template <typename Processor, typename EngineLatency, typename ReportLatency>
void expectBypassFollowsTheReportedLatency (Processor& p, juce::int64 inputSeed, juce::int64 noiseSeed, int lowestNote,
                                            EngineLatency engineLatency, ReportLatency reportLatency)
{
    const auto setPlain = [&p] (const char* id, float plain)
    {
        auto* param = p.parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
    };

    const int mainInputs = p.getMainBusNumInputChannels();
    juce::AudioBuffer<float> buffer (juce::jmax (2, p.getTotalNumInputChannels()), 700);
    BypassHistory history (mainInputs, inputSeed);
    juce::Random noise (noiseSeed);
    juce::MidiBuffer midi;

    // Host blocks of the prepared size, of one sample, longer (cut into pieces) and between.
    const int sizes[] { 256, 1, 700, 99, 256, 513 };
    int b = 0;
    const auto play = [&] (int blocks, bool bypassed, const char* what)
    {
        for (int k = 0; k < blocks; ++k)
        {
            const int n = sizes[b++ % std::size (sizes)];
            buffer.setSize (buffer.getNumChannels(), n, false, false, true);
            history.fill (buffer, n);
            // A sidechain or an output-only channel carries noise of its own.
            for (int ch = mainInputs; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (ch, i, noise.nextFloat() - 0.5f);
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, lowestNote + b % 12, (juce::uint8) 100), 0);
            const int latency = p.getLatencySamples();
            if (! bypassed)
            {
                p.processBlock (buffer, midi);
                continue;
            }
            p.processBlockBypassed (buffer, midi);
            ASSERT_EQ (history.strays (buffer, latency), 0)
                << what << ", block " << k << " (" << n << " samples, latency " << latency << ")";
        }
    };

    // Processed first: the first bypassed block already has the input before it.
    play (12, false, "processed");
    ASSERT_EQ (p.getLatencySamples(), 1380);
    play (10, true, "Auto, Mid range");

    setPlain ("voice_range", 0.0f);
    ASSERT_EQ (p.getLatencySamples(), 2005);
    play (10, true, "voice range Low");

    setPlain ("engine", 0.0f);
    ASSERT_EQ (p.getLatencySamples(), 2047);
    play (10, true, "Studio");

    setPlain ("engine", 3.0f);
    setPlain ("voice_range", 2.0f);
    ASSERT_EQ (p.getLatencySamples(), 735);
    play (10, true, "Auto, High range");

    // Offline rendering: the audio thread switches the engine at once, the host hears of the new
    // latency only afterwards; the bypass goes by what the host was told.
    p.setNonRealtime (true);
    play (2, true, "offline, not reported yet");
    EXPECT_EQ (engineLatency(), 2047);
    reportLatency();
    ASSERT_EQ (p.getLatencySamples(), 2047);
    play (10, true, "offline");

    p.setNonRealtime (false);
    play (2, true, "real time, not reported yet");
    reportLatency();
    ASSERT_EQ (p.getLatencySamples(), 735);
    play (10, true, "real time again");
}
} // namespace testsupport
