#pragma once

#include <vector>

// Ring-buffer delay that keeps the dry lead aligned with the pitch-shifted voices.
// prepare() is the only call that allocates; setDelay() and process() are real-time safe.
class LeadDelay
{
public:
    // Sizes the ring (zeroed), both indices 0, delay 0.
    void prepare (int ringSize);

    // Delay in samples, limited to 0 .. size - 2; ignored while the ring is empty.
    void setDelay (int latencySamples);

    // Works in place (input == output is allowed).
    void process (const float* input, float* output, int numSamples);

    int getDelaySamples() const noexcept { return delaySamples; }
    int getSize() const noexcept { return size; }

    std::vector<float> buffer;
    int readIndex = 0;
    int writeIndex = 0;
    int size = 0;
    int delaySamples = 0;
};
