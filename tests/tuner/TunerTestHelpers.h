/*
 * Sets and reads processor parameters in plain units by converting through their normalized 0..1
 * values, and feeds a mono signal through the processor block by block, collecting both output
 * channels.
 */
#pragma once

#include "tuner/TunerProcessor.h"

#include <vector>

namespace tunertest
{
inline void setPlain (TunerProcessor& p, const char* id, float plainValue)
{
    auto* param = p.parameters.getParameter (id);
    // setValueNotifyingHost takes a normalized value, so the plain value is converted first.
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

inline float getPlain (TunerProcessor& p, const char* id)
{
    auto* param = p.parameters.getParameter (id);
    return param->convertFrom0to1 (param->getValue());
}

struct StereoOut
{
    std::vector<float> left, right;
};

// Runs a mono signal through the processor in host blocks; the input goes to every input
// channel and the outputs are collected.
inline StereoOut runThrough (TunerProcessor& p, const std::vector<float>& input, int blockSize)
{
    StereoOut out;
    out.left.resize (input.size());
    out.right.resize (input.size());
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (size_t start = 0; start < input.size(); start += (size_t) blockSize)
    {
        // The last block may be shorter: 1000 samples in blocks of 512 run as 512, then 488.
        const int n = (int) std::min<size_t> ((size_t) blockSize, input.size() - start);
        // Keeps the allocation while the block length changes and leaves the extra space
        // uncleared.
        buffer.setSize (2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, input.data() + start, n);
        // Processing happens in place, so the buffer then holds the output that is copied out.
        p.processBlock (buffer, midi);
        std::copy_n (buffer.getReadPointer (0), n, out.left.begin() + (long) start);
        std::copy_n (buffer.getReadPointer (1), n, out.right.begin() + (long) start);
    }
    return out;
}
} // namespace tunertest
