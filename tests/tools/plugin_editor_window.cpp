// plugin_editor_window BUNDLE.vst3 [SECONDS]
// Loads a VST3 bundle through the framework's VST3 hosting, opens its editor in a real window at
// the top-left of the screen and keeps it open for SECONDS (default 10) while a sung-like tone
// (a 220 Hz buzz with vibrato) is processed over a held C major chord on MIDI, so that the editor's
// read-outs move and a plug-in that follows MIDI chords finds a key. Prints "shown" once the
// window is up. Used by scripts/screenshots.sh.
#include "tests/support/PluginHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <initializer_list>
#include <iostream>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;

class EditorWindow : public juce::DocumentWindow
{
public:
    explicit EditorWindow (const juce::String& name)
        : juce::DocumentWindow (name, juce::Colours::black, 0)
    {
        setUsingNativeTitleBar (false);
        setTitleBarHeight (0);
    }
    void closeButtonPressed() override { juce::JUCEApplicationBase::quit(); }
};

class PluginEditorWindowApp : public juce::JUCEApplication,
                              private juce::Timer
{
public:
    const juce::String getApplicationName() override { return "plugin_editor_window"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        const auto args = getCommandLineParameterArray();
        if (args.isEmpty())
        {
            std::cerr << "usage: plugin_editor_window BUNDLE.vst3 [SECONDS]\n";
            setApplicationReturnValue (2);
            quit();
            return;
        }
        seconds = args.size() > 1 ? args[1].getDoubleValue() : 10.0;

        loaded = testsupport::loadVst3 (args[0], sampleRate, blockSize);
        if (loaded.instance == nullptr)
        {
            std::cerr << loaded.error << "\n";
            setApplicationReturnValue (1);
            quit();
            return;
        }
        auto& plugin = *loaded.instance;
        plugin.setPlayConfigDetails (2, 2, sampleRate, blockSize);
        plugin.prepareToPlay (sampleRate, blockSize);
        buffer.setSize (juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels(), 2),
                        blockSize);

        auto* editor = plugin.createEditorIfNeeded();
        if (editor == nullptr)
        {
            std::cerr << "the plug-in has no editor\n";
            setApplicationReturnValue (1);
            quit();
            return;
        }
        window = std::make_unique<EditorWindow> (plugin.getName());
        window->setContentOwned (editor, true);
        window->setTopLeftPosition (0, 0);
        window->setVisible (true);
        std::cout << "shown " << editor->getWidth() << " x " << editor->getHeight() << std::endl;

        started = juce::Time::getMillisecondCounterHiRes();
        startTimer (juce::roundToInt (1000.0 * blockSize / sampleRate));
    }

    void shutdown() override
    {
        stopTimer();
        window = nullptr;
        if (loaded.instance != nullptr)
            loaded.instance->releaseResources();
        loaded.instance = nullptr;
    }

    void systemRequestedQuit() override { quit(); }

private:
    // The message thread stands in for the audio thread: one block per tick.
    void timerCallback() override
    {
        if (juce::Time::getMillisecondCounterHiRes() - started > seconds * 1000.0)
        {
            quit();
            return;
        }
        for (int i = 0; i < blockSize; ++i)
        {
            const double t = (double) (samples + i) / sampleRate;
            const double hz = 220.0 * std::pow (2.0, 0.3 / 12.0 * std::sin (2.0 * juce::MathConstants<double>::pi * 5.0 * t));
            phase += hz / sampleRate;
            phase -= std::floor (phase);
            const float s = 0.25f * (float) (std::sin (2.0 * juce::MathConstants<double>::pi * phase)
                                             + 0.5 * std::sin (4.0 * juce::MathConstants<double>::pi * phase)
                                             + 0.25 * std::sin (6.0 * juce::MathConstants<double>::pi * phase));
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.setSample (c, i, s);
        }
        juce::MidiBuffer midi;
        if (samples == 0)
            for (int note : { 48, 60, 64, 67 })
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 90), 0);
        samples += blockSize;
        loaded.instance->processBlock (buffer, midi);
    }

    testsupport::LoadedPlugin loaded;
    std::unique_ptr<EditorWindow> window;
    juce::AudioBuffer<float> buffer;
    double seconds = 10.0, started = 0.0, phase = 0.0;
    juce::int64 samples = 0;
};
} // namespace

START_JUCE_APPLICATION (PluginEditorWindowApp)
