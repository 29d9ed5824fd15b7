#include "harmony/HarmonyEngineEditor.h"
#include "harmony/HarmonyEngineProcessor.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// The real editor on the message thread (ticks, whole paints, mode changes, Reset Key, editors
// opened and closed) while the audio thread renders a sung tone with held MIDI chords and a
// sidechain: everything the editor reads from the processor must be handed over without a race.
TEST (HarmonyEditorThreads, EditorReadsWhileAudioWrites)
{
    HarmonyEngineProcessor p;
    auto layout = p.getBusesLayout();
    layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
    ASSERT_TRUE (p.setBusesLayout (layout));
    auto* keySource = p.parameters.getParameter ("key_source");
    keySource->setValueNotifyingHost (keySource->convertTo0to1 (2.0f)); // MIDI and audio
    p.setRateAndBufferSizeDetails (44100.0, 256);
    p.prepareToPlay (44100.0, 256);

    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 };
    std::thread audio ([&]
    {
        const auto lead = testsupport::harmonicTone (220.0, 44100.0, 256 * 40);
        const auto chord = testsupport::harmonicTone (130.81, 44100.0, 256 * 40);
        juce::AudioBuffer<float> buffer (4, 256);
        juce::MidiBuffer midi;
        midi.ensureSize (1024);
        for (long b = 0; ! stop.load(); ++b)
        {
            const auto offset = (size_t) (b % 40) * 256;
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, lead.data() + offset, 256);
            // The sidechain sounds for half of every second and is silent for the rest.
            for (int c = 2; c < 4; ++c)
                if ((b / 86) % 2 == 0)
                    buffer.copyFrom (c, 0, chord.data() + offset, 256);
                else
                    buffer.clear (c, 0, 256);
            midi.clear();
            if (b % 40 == 0)
                for (int note : { 57, 60, 64 })
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 90), 3);
            if (b % 40 == 20)
                midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
            p.processBlock (buffer, midi);
            blocks.fetch_add (1);
        }
    });

    auto* mode = p.parameters.getParameter ("mode");
    int sidechainSeenLit = 0;
    for (int round = 0; round < 6; ++round)
    {
        auto editor = std::unique_ptr<juce::AudioProcessorEditor> (p.createEditorIfNeeded());
        auto& e = dynamic_cast<HarmonyEngineEditor&> (*editor);
        juce::Image image (juce::Image::ARGB, e.getWidth(), e.getHeight(), true);
        for (int tick = 0; tick < 12; ++tick)
        {
            if (tick == 4)
                mode->setValueNotifyingHost (mode->convertTo0to1 ((float) (round % 4)));
            if (tick == 8)
                e.resetKeyButton.onClick();
            e.timerCallback();
            sidechainSeenLit += e.sidechainDotLit ? 1 : 0;
            {
                juce::Graphics g (image);
                e.paintEntireComponent (g, true);
            }
            // Serves the processor's asynchronous updater (Reset Key returning to 0, latency).
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        }
        p.editorBeingDeleted (editor.get());
        editor.reset();
    }

    stop.store (true);
    audio.join();
    EXPECT_GT (blocks.load(), 100);
    // The sidechain was heard at some point, so the dot's flag was read while the audio thread wrote it.
    EXPECT_GT (sidechainSeenLit, 0);
    p.releaseResources();
}
