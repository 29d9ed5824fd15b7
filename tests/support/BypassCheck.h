#pragma once

// Processor-level check of bypassed blocks: the main input, noise of its own on each channel, is
// remembered from the first block on, and a block's main output is compared with it delayed by a
// latency: a mono input on every output channel, a stereo input left to left and right to right.
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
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
} // namespace testsupport
