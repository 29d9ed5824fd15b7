// Paint cost of the tuner's editor on the software renderer: the whole window and the pitch scope
// alone, at the design size and at twice it, with pitch rings filled by a sung phrase corrected
// in "Chromatic" mode, and one tick of the 33 ms timer. The timer repaints the scope about 30
// times a second, so the scope's figure is the one that recurs; the whole window is painted on
// opening and resizing.

#include "bench/ProcessorBench.h"
#include "tuner/TunerEditor.h"
#include "tuner/TunerProcessor.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;
constexpr double tickMs = 33.0;

// Median and best time of one paint of c into an image of its size times scale, in milliseconds.
struct PaintTime
{
    double medianMs, bestMs;
};

PaintTime timePaints (juce::Component& c, float scale, int paints)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) c.getWidth() * scale),
                       juce::roundToInt ((float) c.getHeight() * scale), true);
    auto paintOnce = [&]
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        c.paintEntireComponent (g, false);
    };

    for (int i = 0; i < 20; ++i)
        paintOnce();

    std::vector<double> times;
    for (int i = 0; i < paints; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        paintOnce();
        times.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
    }
    std::sort (times.begin(), times.end());
    return { times[times.size() / 2], times.front() };
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;

    TunerProcessor processor;
    bench::setPlain (processor.parameters, "mode", 3.0f);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    // Five seconds of singing fill the 512-step rings (about 4 s) with real traces.
    const auto phrase = bench::sungPhrase ({ 57.3, 60.2, 61.8, 64.4, 62.1, 59.7 }, sampleRate, (int) (5.0 * sampleRate));
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (size_t pos = 0; pos + blockSize <= phrase.size(); pos += blockSize)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, phrase.data() + pos, blockSize);
        processor.processBlock (buffer, midi);
    }

    std::printf ("Tuner editor paint, software renderer, rings from a sung phrase (Chromatic)\n");
    std::printf ("%-34s %10s %10s %14s\n", "", "median ms", "best ms", "of a 33 ms tick");

    for (const int width : { 560, 1120 })
    {
        processor.parameters.state.setProperty ("editorWidth", width, nullptr);
        auto editor = std::make_unique<TunerEditor> (processor);
        editor->timerCallback();

        const float scale = (float) width / (float) TunerEditor::designWidth;
        const auto whole = timePaints (*editor, 1.0f, 100);
        const auto scope = timePaints (editor->pitchScope, scale, 400);

        char name[64];
        std::snprintf (name, sizeof (name), "whole editor %d x %d", editor->getWidth(), editor->getHeight());
        std::printf ("%-34s %10.3f %10.3f %13.1f %%\n", name, whole.medianMs, whole.bestMs,
                     100.0 * whole.medianMs / tickMs);
        std::snprintf (name, sizeof (name), "pitch scope %d x %d", juce::roundToInt (528.0f * scale),
                       juce::roundToInt (96.0f * scale));
        std::printf ("%-34s %10.3f %10.3f %13.1f %%\n", name, scope.medianMs, scope.bestMs,
                     100.0 * scope.medianMs / tickMs);

        if (width == 560)
        {
            // The tick itself: three read-outs, the mode rules and the masks (the window is not on
            // screen, so its repaint requests cost nothing here).
            std::vector<double> ticks;
            for (int i = 0; i < 2000; ++i)
            {
                const auto start = std::chrono::steady_clock::now();
                editor->timerCallback();
                ticks.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
            }
            std::sort (ticks.begin(), ticks.end());
            std::printf ("%-34s %10.4f %10.4f %13.2f %%\n", "timer tick", ticks[ticks.size() / 2], ticks.front(),
                         100.0 * ticks[ticks.size() / 2] / tickMs);
        }
    }

    processor.releaseResources();
    return 0;
}
