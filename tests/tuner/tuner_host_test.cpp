/*
 * Loads the built tuner VST3 through a host-side loader and drives it only through the
 * juce::AudioPluginInstance interface. The tests cover its identity and parameter list, typed-text
 * entry, state carried into a second instance, and audio processing that pulls a sharp tone onto
 * pitch. The TunerHost fixture skips every test when the build gives no plug-in path. Otherwise it
 * loads one fresh instance before each test body runs.
 */
#include "tests/support/PluginHost.h"
#include "tests/support/Signals.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace
{
using testsupport::findParameter;

// Each call loads a separate instance, so the state test can build a second plug-in that shares
// nothing with the fixture's.
testsupport::LoadedPlugin loadTuner() { return testsupport::loadVst3 (SORIVANTA_TUNE_VST3); }

class TunerHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An empty path means the plug-ins were not built, so the test is skipped before any load
        // is tried.
        if (juce::String (SORIVANTA_TUNE_VST3).isEmpty())
            GTEST_SKIP() << "plug-ins are not built in this configuration";
        loaded = loadTuner();
        // A failed load stops the test here, and the loader's error text explains why.
        ASSERT_NE (loaded.instance, nullptr) << loaded.error;
    }

    testsupport::LoadedPlugin loaded;
};
} // namespace

TEST_F (TunerHost, LoadsAndIdentifies)
{
    const auto& d = *loaded.description;
    EXPECT_EQ (d.name, "Sorivanta Tune");
    EXPECT_EQ (d.manufacturerName, "Sorivanta");
    EXPECT_EQ (d.version, "0.9.4");
    EXPECT_EQ (d.category, "Fx|Vocal");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (loaded.instance->getName(), "Sorivanta Tune");
    EXPECT_TRUE (loaded.instance->acceptsMidi());
    EXPECT_FALSE (loaded.instance->producesMidi());
    EXPECT_EQ (loaded.instance->getTailLengthSeconds(), 0.0);

    // The wrapper's bypass and emulated MIDI controllers aside, the host sees the tuner's 15
    // parameters in order.
    juce::StringArray names;
    for (auto* p : testsupport::ownParameters (*loaded.instance))
        names.add (p->getName (100));
    EXPECT_EQ (names, (juce::StringArray { "Retune Speed", "Flex-Tune", "Humanize", "Throat", "Nat. Vibrato",
                                           "Tracking", "Mode", "Root Note", "Scale Type", "Custom Notes",
                                           "Key Stability", "Hold Key", "Voice Range", "Engine", "Reset Key" }));
    // The default normalised value of 0.15 shows as 2.5 ms.
    EXPECT_EQ (findParameter (*loaded.instance, "Retune Speed")->getCurrentValueAsText(), "2.5 ms");
}

// A host's parameter entry hands typed text to the plug-in, which reads it as its value text shows.
TEST_F (TunerHost, TypedParameterValuesReadAsTheirTextsShow)
{
    auto* retune = findParameter (*loaded.instance, "Retune Speed");
    ASSERT_NE (retune, nullptr);
    retune->setValueNotifyingHost (retune->getValueForText ("20"));
    EXPECT_EQ (retune->getCurrentValueAsText(), juce::String ("20 ms"));
    EXPECT_NEAR (retune->getValue(), 0.5f, 1.0e-4f); // 20 ms is the middle of 1..400 ms
    // Text that does not parse must not move the parameter, so the shown value stays at 20 ms.
    retune->setValueNotifyingHost (retune->getValueForText ("abc"));
    EXPECT_EQ (retune->getCurrentValueAsText(), juce::String ("20 ms"));
}

TEST_F (TunerHost, StateRoundTripsThroughTheHost)
{
    auto& plugin = *loaded.instance;
    auto* retune = findParameter (plugin, "Retune Speed");
    auto* mode = findParameter (plugin, "Mode");
    ASSERT_NE (retune, nullptr);
    ASSERT_NE (mode, nullptr);
    // Normalised 0.5 is 20 ms, and 1.0 is the top of the Mode choices, which reads as Chromatic.
    retune->setValueNotifyingHost (0.5f);
    mode->setValueNotifyingHost (1.0f);

    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    // The second instance starts from its defaults, so the expected texts can only come from the
    // state block.
    auto other = loadTuner();
    ASSERT_NE (other.instance, nullptr);
    other.instance->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (findParameter (*other.instance, "Retune Speed")->getCurrentValueAsText(), "20 ms");
    EXPECT_EQ (findParameter (*other.instance, "Mode")->getCurrentValueAsText(), "Chromatic");
}

TEST_F (TunerHost, ProcessesAndCorrects)
{
    auto& plugin = *loaded.instance;
    findParameter (plugin, "Mode")->setValueNotifyingHost (1.0f);         // Chromatic
    findParameter (plugin, "Retune Speed")->setValueNotifyingHost (0.0f); // 1 ms

    constexpr double sr = 44100.0;
    constexpr int block = 512;
    plugin.setPlayConfigDetails (2, 2, sr, block);
    plugin.prepareToPlay (sr, block);
    // The latency report reaches the host through its message loop.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_GT (plugin.getLatencySamples(), 0);

    // 130 blocks of 512 samples, 66560 in all, run about 1.5 s at 44.1 kHz, which leaves time for
    // the latency to pass and the correction to settle.
    const int total = block * 130;
    // 452 Hz is about 46.6 cents sharp of 440 Hz (1200 × log2(452/440)), so Chromatic mode should
    // pull it down to A.
    const auto tone = testsupport::harmonicTone (452.0, sr, total);
    std::vector<float> out ((size_t) total);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += block)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, tone.data() + start, block);
        plugin.processBlock (buffer, midi);
        // Only the right channel is kept for the pitch measurement.
        std::copy_n (buffer.getReadPointer (1), block, out.begin() + start);
    }
    plugin.releaseResources();

    // Only the last 8192 samples (about 186 ms) are measured, after the correction has settled,
    // and they must lie within 3 cents of 440 Hz.
    const double pitch = testsupport::estimateFundamental (out.data() + total - 8192, 8192, sr);
    EXPECT_NEAR (testsupport::centsBetween (pitch, 440.0), 0.0, 3.0);
}
