#include "tuner/TunerEditor.h"
#include "tuner/TunerProcessor.h"

#include "tests/support/Signals.h"
#include "tests/tuner/TunerEditorTestSupport.h"
#include "tests/tuner/TunerTestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

// The audio thread writes the pitch rings and read-outs while the message thread paints the
// scope and runs the editor's ticks: every shared value is an atomic, so nothing races.
TEST (TunerEditorThreads, ScopeAndReadOutsReadWhileAudioWrites)
{
    TunerProcessor p;
    // Only corrected steps enter the rings; Chromatic needs no key.
    tunertest::setPlain (p, "mode", 3.0f);
    p.setRateAndBufferSizeDetails (44100.0, 256);
    p.prepareToPlay (44100.0, 256);

    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 };

    std::thread audio ([&]
    {
        // One second holds exactly 452 periods, so the tone loops without a seam.
        const auto tone = testsupport::harmonicTone (452.0, 44100.0, 44100);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        size_t pos = 0;
        while (! stop.load())
        {
            for (int i = 0; i < 512; ++i, pos = (pos + 1) % tone.size())
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, tone[pos]);
            p.processBlock (buffer, midi);
            blocks.fetch_add (1);
        }
    });

    {
        TunerEditor editor (p);
        // The scope's window glides towards the note a step per tick; on a loaded machine under
        // the sanitizer a second may hold too few ticks, so it runs on until the window arrives
        // (10 s at the most).
        const auto start = juce::Time::getMillisecondCounter();
        const auto arrived = [&] { return std::abs (editor.pitchScope.centreNote - 69.47f) <= 0.2f; };
        int paints = 0;
        while ((juce::Time::getMillisecondCounter() < start + 1000 || blocks.load() < 200 || ! arrived())
               && juce::Time::getMillisecondCounter() < start + 10000)
        {
            editor.timerCallback();
            editortest::render (editor.pitchScope);
            if (++paints % 10 == 0)
                editortest::render (editor, 0.5f);
        }

        // The histories the scope drew came from the tone: the window moved to its note
        // (12 log2 (452 / 440) + 69 = 69.47) and the read-out names it.
        EXPECT_NEAR (editor.pitchScope.centreNote, 69.47f, 0.2f);
        const auto shown = editor.pitchLabel.getText();
        EXPECT_TRUE (shown.startsWith ("A4   ")) << shown;
        EXPECT_NEAR (shown.fromFirstOccurrenceOf ("   ", false, false).getFloatValue(), 452.0f, 1.0f) << shown;
    }

    stop = true;
    audio.join();
    EXPECT_GT (blocks.load(), 200);
}
