// Hosts do not always pass the channel counts they negotiated: a mono track may arrive as two
// channels on a bus agreed as mono, and an output agreed as stereo may come with one channel.
// Driven through the plain VST3 interfaces, so nothing of the framework's hosting evens this out.
#include "tests/support/PluginHost.h"

#include <gtest/gtest.h>

#include <cmath>

#if defined(SORIVANTA_HARMONY_VST3) && defined(SORIVANTA_TUNE_VST3)

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numBlocks = 150;
constexpr double leadHz = 220.0;

using Channels = std::vector<std::vector<float>>;

struct Layout
{
    std::vector<int> negotiatedIn, negotiatedOut; // per bus, 0 = bus off
    std::vector<int> passedIn, passedOut;         // what the host hands to process()
};

double tone (double hz, int i) { return std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / sampleRate); }

// The lead on the main input's negotiated channels, a C major chord on the sidechain's, and on
// every channel beyond the negotiated ones a tone of its own that must not reach the output.
float inputSample (size_t bus, size_t channel, int negotiated, int i)
{
    if ((int) channel < negotiated)
        return bus == 0 ? (float) (0.3 * tone (leadHz, i))
                        : (float) (0.1 * (tone (261.63, i) + tone (329.63, i) + tone (392.0, i)));
    return (float) (0.3 * tone (97.0 + 71.0 * (double) (bus * 2 + channel), i));
}

// Amplitude of one frequency (Hann-windowed single DFT bin).
double amplitudeAt (const std::vector<float>& x, size_t from, double hz)
{
    double re = 0.0, im = 0.0, wsum = 0.0;
    const auto n = x.size() - from;
    for (size_t k = 0; k < n; ++k)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * (double) k / (double) (n - 1));
        const double ph = 2.0 * juce::MathConstants<double>::pi * hz * (double) k / sampleRate;
        re += w * x[from + k] * std::cos (ph);
        im -= w * x[from + k] * std::sin (ph);
        wsum += w;
    }
    return 2.0 * std::sqrt (re * re + im * im) / wsum;
}

// Renders the signals through a fresh instance; returns the passed output channels of bus 0.
Channels render (testsupport::RawVst3Module& module, const Layout& layout)
{
    auto effect = module.createEffect();
    if (effect == nullptr || ! effect->negotiate (layout.negotiatedIn, layout.negotiatedOut))
        return {};
    // Layouts are accepted unchanged.
    for (const bool isInput : { true, false })
    {
        const auto held = effect->arrangement (isInput);
        const auto& asked = isInput ? layout.negotiatedIn : layout.negotiatedOut;
        for (size_t bus = 0; bus < asked.size(); ++bus)
            if (asked[bus] > 0 && (bus >= held.size() || held[bus] != asked[bus]))
                return {};
    }
    if (! effect->start (sampleRate, blockSize))
        return {};

    std::vector<Channels> in, out;
    std::vector<std::vector<float*>> inPtrs, outPtrs;
    for (int n : layout.passedIn)
        in.emplace_back ((size_t) n, std::vector<float> (blockSize));
    for (int n : layout.passedOut)
        out.emplace_back ((size_t) n, std::vector<float> (blockSize));
    for (auto* buses : { &in, &out })
        for (auto& bus : *buses)
        {
            auto& ptrs = (buses == &in ? inPtrs : outPtrs).emplace_back();
            for (auto& ch : bus)
                ptrs.push_back (ch.data());
        }

    Channels result ((size_t) layout.passedOut[0]);
    for (int b = 0; b < numBlocks; ++b)
    {
        for (size_t bus = 0; bus < in.size(); ++bus)
            for (size_t ch = 0; ch < in[bus].size(); ++ch)
                for (int i = 0; i < blockSize; ++i)
                    in[bus][ch][(size_t) i] = inputSample (bus, ch, layout.negotiatedIn[bus], b * blockSize + i);
        if (! effect->process (inPtrs, outPtrs, blockSize))
            return {};
        for (size_t ch = 0; ch < result.size(); ++ch)
            result[ch].insert (result[ch].end(), out[0][ch].begin(), out[0][ch].end());
    }
    return result;
}
} // namespace

TEST (ChannelCounts, ExtraInputChannelsAreIgnoredAndShortOutputsFilled)
{
    juce::String error;
    auto harmonyModule = testsupport::RawVst3Module::open (juce::File (juce::String (SORIVANTA_HARMONY_VST3)), error);
    ASSERT_NE (harmonyModule, nullptr) << error;
    auto tuneModule = testsupport::RawVst3Module::open (juce::File (juce::String (SORIVANTA_TUNE_VST3)), error);
    ASSERT_NE (tuneModule, nullptr) << error;
    auto& harmony = *harmonyModule;
    auto& tune = *tuneModule;

    const struct
    {
        const char* name;
        testsupport::RawVst3Module& module;
        Layout layout;
    } cases[] {
        { "tuner, mono input passed as two channels", tune, { { 1 }, { 2 }, { 2 }, { 2 } } },
        { "tuner, stereo output passed as one channel", tune, { { 1 }, { 2 }, { 1 }, { 1 } } },
        { "tuner, stereo input and output, one channel each", tune, { { 2 }, { 2 }, { 2 }, { 1 } } },
        { "harmony, mono input and mono sidechain passed as two channels each", harmony,
          { { 1, 1 }, { 2 }, { 2, 2 }, { 2 } } },
        { "harmony, mono input passed as two channels, sidechain off", harmony, { { 1, 0 }, { 2 }, { 2, 0 }, { 2 } } },
        { "harmony, stereo output passed as one channel", harmony, { { 1, 1 }, { 2 }, { 1, 1 }, { 1 } } },
        { "harmony, all of it at once", harmony, { { 1, 1 }, { 2 }, { 2, 2 }, { 1 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The same layout with the counts the host agreed to.
        const auto reference = render (c.module, { c.layout.negotiatedIn, c.layout.negotiatedOut,
                                                   c.layout.negotiatedIn, c.layout.negotiatedOut });
        const auto got = render (c.module, c.layout);
        ASSERT_EQ (reference.size(), (size_t) c.layout.negotiatedOut[0]);
        ASSERT_EQ (got.size(), (size_t) c.layout.passedOut[0]);

        // The matched run carries the lead (after the engines' latency, well inside the first 0.5 s).
        const size_t settled = (size_t) sampleRate / 2;
        for (const auto& ch : reference)
            EXPECT_GT (amplitudeAt (ch, settled, leadHz), 0.1);

        // The mismatched run produces the same output on every channel it was given.
        for (size_t ch = 0; ch < got.size(); ++ch)
        {
            float maxDiff = 0.0f;
            for (size_t i = 0; i < got[ch].size(); ++i)
                maxDiff = std::max (maxDiff, std::abs (got[ch][i] - reference[ch][i]));
            EXPECT_LT (maxDiff, 1.0e-6f) << "output channel " << ch << ", lead amplitude "
                                         << amplitudeAt (got[ch], settled, leadHz);
        }
    }
}

#else
TEST (ChannelCounts, NeedsTheBuiltDeliverables) { GTEST_SKIP() << "plug-ins not built"; }
#endif
