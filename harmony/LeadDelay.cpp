#include "harmony/LeadDelay.h"

#include <algorithm>

void LeadDelay::prepare (int ringSize)
{
    size = std::max (0, ringSize);
    buffer.assign ((size_t) size, 0.0f);
    readIndex = 0;
    writeIndex = 0;
    delaySamples = 0;
}

void LeadDelay::setDelay (int latencySamples)
{
    if (size <= 0)
        return;

    const int d = latencySamples < 0 ? 0 : std::min (latencySamples, size - 2);

    if (d == delaySamples)
        return;

    delaySamples = d;
    readIndex = ((writeIndex - d) % size + size) % size;
}

void LeadDelay::process (const float* input, float* output, int numSamples)
{
    if (size <= 0)
    {
        // Never prepared: nothing to delay with, so stay silent rather than leak undelayed audio.
        std::fill (output, output + std::max (0, numSamples), 0.0f);
        return;
    }

    // With no delay the read index sits on the write index, where reading first would return the
    // sample from a whole ring ago; pass straight through instead and keep the ring filled.
    const bool passThrough = delaySamples == 0;

    for (int i = 0; i < numSamples; ++i)
    {
        const float in = input[i];
        const float out = passThrough ? in : buffer[(size_t) readIndex];
        buffer[(size_t) writeIndex] = in;
        output[i] = out;

        if (++readIndex == size)
            readIndex = 0;
        if (++writeIndex == size)
            writeIndex = 0;
    }
}
