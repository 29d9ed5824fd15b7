// Message-thread cost of the harmony editor: a paint of the whole editor and of the voice scope
// alone at the design size and at twice that size, and one tick of the 33 ms timer; then the
// audio thread's processBlock cost with and without the editor ticking and painting beside it.
// Painting goes through the framework's software renderer into an image, as on a Linux desktop.

#include "bench/ProcessorBench.h"
#include "harmony/HarmonyEngineEditor.h"
#include "harmony/HarmonyEngineProcessor.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;

// Microseconds per call: the best of five runs of `count` calls, as the machine may be shared.
double microsecondsPerCall (int count, const std::function<void()>& call)
{
    for (int i = 0; i < count / 10 + 1; ++i)
        call();
    double best = 1.0e30;
    for (int run = 0; run < 5; ++run)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i)
            call();
        best = std::min (best, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }
    return 1.0e6 * best / count;
}

// One tick's share of the message thread, at 30 ticks a second.
double percentAt30Hz (double microseconds) { return 100.0 * microseconds * 30.0 / 1.0e6; }

void paintEditor (HarmonyEngineEditor& editor, juce::Image& image)
{
    juce::Graphics g (image);
    editor.paintEntireComponent (g, true);
}

// The scope as the editor paints it: at its design bounds under the editor's scale.
void paintScope (VoiceScope& scope, juce::Image& image, float scale)
{
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    scope.paintEntireComponent (g, true);
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;

    HarmonyEngineProcessor processor;
    bench::setPlain (processor.parameters, "mode", 1.0f); // C major, so voices have targets at once
    bench::setPlain (processor.parameters, "voice3_interval", 2.0f);
    const auto phrase = bench::sungPhrase ({ 57, 60, 62, 64, 62, 60 }, sampleRate, (int) (6.0 * sampleRate));

    // Run some of the phrase so that the scope shows a lit scale, a lead and targets.
    processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int b = 0; b < 100; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, phrase.data() + b * blockSize, blockSize);
            processor.processBlock (buffer, midi);
        }
    }

    auto editor = std::make_unique<HarmonyEngineEditor> (processor);
    editor->timerCallback();

    std::printf ("Harmony editor, software renderer, best of 5 runs\n");
    std::printf ("  scope: lead %.2f, targets %.2f %.2f %.2f %.2f, mask 0x%03x\n", editor->voiceScope.leadNote,
                 editor->voiceScope.targetNotes[0], editor->voiceScope.targetNotes[1],
                 editor->voiceScope.targetNotes[2], editor->voiceScope.targetNotes[3], editor->voiceScope.mask);

    for (int scale : { 1, 2 })
    {
        editor->setSize (HarmonyEngineEditor::designWidth * scale, HarmonyEngineEditor::designHeight * scale);
        juce::Image whole (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
        const double editorUs = microsecondsPerCall (20, [&] { paintEditor (*editor, whole); });

        const auto scopeBounds = editor->voiceScope.getBounds();
        juce::Image strip (juce::Image::ARGB, scopeBounds.getWidth() * scale, scopeBounds.getHeight() * scale, true);
        const double scopeUs = microsecondsPerCall (200, [&] { paintScope (editor->voiceScope, strip, (float) scale); });

        std::printf ("  %d x %d: whole editor %8.1f us per paint; scope %d x %d %7.1f us per paint "
                     "(%.2f %% of the message thread at 30 paints a second)\n",
                     editor->getWidth(), editor->getHeight(), editorUs, strip.getWidth(), strip.getHeight(), scopeUs,
                     percentAt30Hz (scopeUs));
    }

    // A tick with the values unchanged (labels keep their texts), and one whose values change
    // every time (every read-out is rewritten and asks for a repaint).
    const double steadyUs = microsecondsPerCall (20000, [&] { editor->timerCallback(); });
    int flip = 0;
    const double changingUs = microsecondsPerCall (20000, [&]
    {
        ++flip;
        processor.detectedHz.store ((flip & 1) != 0 ? 220.0f : 246.9f);
        processor.chordMaskBits.store ((flip & 1) != 0 ? 0x091 : 0x221);
        processor.leadNote.store ((flip & 1) != 0 ? 57.0f : 59.0f);
        editor->timerCallback();
    });
    std::printf ("  timer tick: %.2f us with unchanged values, %.2f us with every read-out changing "
                 "(%.3f %% of the message thread)\n",
                 steadyUs, changingUs, percentAt30Hz (changingUs));

    // The audio thread's cost alone, and with the message thread ticking the editor and painting
    // all of it at twice the design size every 33 ms beside it (more than it ever paints at once).
    processor.releaseResources();
    editor->setSize (HarmonyEngineEditor::designWidth * 2, HarmonyEngineEditor::designHeight * 2);
    juce::Image whole (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);

    auto audioCost = [&] (bool editorBusy)
    {
        std::atomic<bool> done { false };
        double cpu = 0.0;
        std::thread audio ([&]
        {
            cpu = bench::processBlockCpuPercent (processor, phrase, sampleRate, blockSize, 300.0);
            done.store (true);
        });
        int ticks = 0;
        while (! done.load())
        {
            if (editorBusy)
            {
                editor->timerCallback();
                paintEditor (*editor, whole);
                ++ticks;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (33));
        }
        audio.join();
        std::printf ("  processBlock, three voices in C major, %s: %.2f %% of one core per second of audio",
                     editorBusy ? "editor ticking and painting" : "no editor activity       ", cpu);
        if (editorBusy)
            std::printf (" (%d ticks)", ticks);
        std::printf ("\n");
    };
    audioCost (false);
    audioCost (true);
    audioCost (false);
    audioCost (true);

    editor.reset();
    return 0;
}
