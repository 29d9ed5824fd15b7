// Loads the built Sorivanta.vst3 the way a VST3 host does and talks to it only through the
// framework's hosting interface.
#include "tests/support/PluginHost.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <memory>

#ifdef SORIVANTA_HARMONY_VST3

namespace
{
// The build defines SORIVANTA_HARMONY_VST3 as the bundle's path; without it only the skipped test
// at the end of this file is compiled.
juce::File bundle() { return juce::File (juce::String (SORIVANTA_HARMONY_VST3)); }

// Amplitude of one frequency in a stretch of signal (Hann-windowed single DFT bin).
double amplitudeAt (const float* x, int n, double hz, double sr)
{
    // Correlates the Hann-windowed signal with a complex exponential at hz, so any frequency can
    // be probed, not only an integer FFT bin.
    double re = 0.0, im = 0.0, wsum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        // The window runs from 0 at i = 0 up to 1 mid-stretch and back to 0 at i = n - 1; n must
        // be at least 2 because n - 1 is the divisor.
        const double w = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (n - 1));
        const double ph = 2.0 * juce::MathConstants<double>::pi * hz * i / sr;
        re += w * x[i] * std::cos (ph);
        im -= w * x[i] * std::sin (ph);
        wsum += w;
    }
    // Doubling and dividing by the window sum gives the peak amplitude of a real sinusoid: a sine
    // of amplitude A exactly at hz reads about A.
    return 2.0 * std::sqrt (re * re + im * im) / wsum;
}

using testsupport::pumpMessages;

// Each test gets a freshly loaded instance of the bundle, reached only through
// juce::AudioPluginInstance.
class HarmonyHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // If loading fails, the fatal assertion ends SetUp with the loader's error, and the test
        // body does not run.
        loaded = testsupport::loadVst3 (bundle().getFullPathName());
        ASSERT_NE (loaded.instance, nullptr) << loaded.error;
        // The fixture takes ownership of the instance; the description is copied so that
        // descriptions[0] holds it for the tests.
        instance = std::move (loaded.instance);
        descriptions.add (new juce::PluginDescription (*loaded.description));
    }

    void TearDown() override
    {
        // The instance is destroyed first, then the message loop is pumped so that work queued
        // during teardown is served before the next test loads another one.
        instance.reset();
        pumpMessages (10);
    }

    // These are the plug-in's own parameters; the tests expect 34 of them, with the host bypass
    // after them at index 34 of getParameters().
    juce::Array<juce::AudioProcessorParameter*> harmonyParameters() { return testsupport::ownParameters (*instance); }

    juce::AudioProcessorParameter* parameterNamed (const juce::String& name)
    {
        return testsupport::findParameter (*instance, name);
    }

    testsupport::LoadedPlugin loaded;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};
} // namespace

TEST_F (HarmonyHost, DescribesItselfAsTheHarmonyEffect)
{
    const auto& d = *descriptions[0];
    EXPECT_EQ (d.name, "Sorivanta");
    EXPECT_EQ (d.manufacturerName, "Sorivanta");
    EXPECT_EQ (d.category, "Fx|Vocal");
    EXPECT_EQ (d.version, "0.9.4");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (instance->getName(), "Sorivanta");
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_TRUE (instance->hasEditor());

    // The tail the host is told about follows the harmony reverb.
    instance->setRateAndBufferSizeDetails (44100.0, 512);
    instance->prepareToPlay (44100.0, 512);
    auto* reverb = parameterNamed ("Reverb");
    ASSERT_NE (reverb, nullptr);
    // With the reverb at 0 the tail is zero. At a normalised 0.3 it must be 4 s within one sample
    // period (1/44100 s), and it drops back to zero when the reverb returns to 0.
    EXPECT_EQ (instance->getTailLengthSeconds(), 0.0);
    reverb->setValueNotifyingHost (0.3f);
    EXPECT_NEAR (instance->getTailLengthSeconds(), 4.0, 1.0 / 44100.0);
    reverb->setValueNotifyingHost (0.0f);
    EXPECT_EQ (instance->getTailLengthSeconds(), 0.0);
    instance->releaseResources();

    // This is the expected order: params[i] must carry names[i].
    const char* names[] { "Voice 1", "Voice 2", "Voice 3", "Voice 4", "V1 Level", "V2 Level", "V3 Level",
                          "V4 Level", "V1 Pan", "V2 Pan", "V3 Pan", "V4 Pan", "Mix", "Lead Gain", "Scale Mode",
                          "Root Note", "Scale Type", "Custom Notes", "Throat", "Autotune", "Freeze Pitch",
                          "Humanize", "Detune", "Width", "Reverb", "Reverb Size", "Sensitivity", "Glide",
                          "Voice Range", "Key Source", "Key Stability", "Hold Key", "Engine", "Reset Key" };
    const auto params = harmonyParameters();
    ASSERT_EQ (params.size(), 34);
    EXPECT_EQ (instance->getParameters()[34], instance->getBypassParameter());
    // A length of 100 is enough that no name comes back shortened.
    for (int i = 0; i < 34; ++i)
        EXPECT_EQ (params[i]->getName (100), names[i]) << i;

    auto* pan = parameterNamed ("V1 Pan");
    ASSERT_NE (pan, nullptr);
    // The default of V1 Pan reads L30.
    EXPECT_EQ (pan->getCurrentValueAsText(), "L30");
    auto* gain = parameterNamed ("Lead Gain");
    // The bottom of the Lead Gain range (normalised 0) shows as silence.
    EXPECT_EQ (gain->getText (0.0f, 64), "-inf dB");
}

// A host's parameter entry hands typed text to the plug-in, which reads it as its value text shows.
TEST_F (HarmonyHost, TypedParameterValuesReadAsTheirTextsShow)
{
    struct Case
    {
        const char* parameter;
        const char* typed;
        const char* shows;
    };
    // The cases run in order on shared parameters. The "abc" case expects the 50 % left by the
    // case before it, so reordering the cases changes what it checks.
    const Case cases[] { { "V1 Level", "50", "50 %" },   { "V1 Level", "abc", "50 %" }, { "Glide", "100", "100 ms" },
                         { "V2 Pan", "L20", "L20" },      { "Lead Gain", "-inf", "-inf dB" },
                         { "Lead Gain", "-6", "-6.0 dB" } };
    for (const auto& c : cases)
    {
        auto* p = parameterNamed (c.parameter);
        ASSERT_NE (p, nullptr) << c.parameter;
        // Typed text is turned into a normalised value, then applied as a host edit would apply
        // it.
        p->setValueNotifyingHost (p->getValueForText (c.typed));
        EXPECT_EQ (p->getCurrentValueAsText(), juce::String (c.shows)) << c.parameter << " typed \"" << c.typed << "\"";
    }
}

TEST_F (HarmonyHost, BusesAndLayouts)
{
    // The second input bus is the one the sidechain layout below enables.
    EXPECT_EQ (instance->getBusCount (true), 2);
    EXPECT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getChannelLayoutOfBus (true, 0), juce::AudioChannelSet::stereo());
    EXPECT_EQ (instance->getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::stereo());

    using S = juce::AudioChannelSet;
    // A mono main input with the sidechain disabled is accepted, but a mono output is rejected.
    juce::AudioProcessor::BusesLayout monoIn;
    monoIn.inputBuses = { S::mono(), S::disabled() };
    monoIn.outputBuses = { S::stereo() };
    EXPECT_TRUE (instance->checkBusesLayoutSupported (monoIn));

    juce::AudioProcessor::BusesLayout monoOut;
    monoOut.inputBuses = { S::stereo(), S::disabled() };
    monoOut.outputBuses = { S::mono() };
    EXPECT_FALSE (instance->checkBusesLayoutSupported (monoOut));

    juce::AudioProcessor::BusesLayout sidechain;
    sidechain.inputBuses = { S::stereo(), S::stereo() };
    sidechain.outputBuses = { S::stereo() };
    // Stereo main plus stereo sidechain gives 2 + 2 = 4 input channels.
    EXPECT_TRUE (instance->setBusesLayout (sidechain));
    EXPECT_EQ (instance->getTotalNumInputChannels(), 4);
}

TEST_F (HarmonyHost, LatencyReachesTheHostAfterTheMessageLoop)
{
    instance->setRateAndBufferSizeDetails (44100.0, 512);
    instance->prepareToPlay (44100.0, 512);
    // The latency reaches the host only once the message loop has run, so reading it right after
    // prepareToPlay could still see the old value.
    pumpMessages (200);
    EXPECT_EQ (instance->getLatencySamples(), 1380);  // Auto in real time: the live engine, Mid range

    auto* engine = parameterNamed ("Engine");
    ASSERT_NE (engine, nullptr);
    engine->setValueNotifyingHost (0.0f);             // Studio
    pumpMessages (200);
    // 2047 is the Studio engine's latency; it likewise appears only after the loop is pumped
    // again.
    EXPECT_EQ (instance->getLatencySamples(), 2047);
    instance->releaseResources();
}

TEST_F (HarmonyHost, StateRoundTripThroughTheHost)
{
    auto* mix = parameterNamed ("Mix");
    auto* voice3 = parameterNamed ("Voice 3");
    ASSERT_NE (mix, nullptr);
    ASSERT_NE (voice3, nullptr);
    mix->setValueNotifyingHost (0.8f);
    voice3->setValueNotifyingHost (0.25f);            // Wide Above
    pumpMessages();

    juce::MemoryBlock saved;
    instance->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 0u);

    // The values are changed away from the saved ones so that restoring the state is observable.
    mix->setValueNotifyingHost (0.1f);
    voice3->setValueNotifyingHost (1.0f);
    pumpMessages();

    instance->setStateInformation (saved.getData(), (int) saved.getSize());
    pumpMessages();
    EXPECT_NEAR (mix->getValue(), 0.8f, 1e-4f);
    EXPECT_NEAR (voice3->getValue(), 0.25f, 1e-4f);
    // The restored normalised 0.25 must map back to the same choice text.
    EXPECT_EQ (voice3->getCurrentValueAsText(), "Wide Above");
}

TEST_F (HarmonyHost, ProcessesARenderedBlockWithMidi)
{
    const double sr = 44100.0;
    const int block = 512;
    instance->setRateAndBufferSizeDetails (sr, block);
    instance->prepareToPlay (sr, block);

    // 80 blocks of 512 are 40960 samples, about 0.93 s at 44100 Hz.
    const int blocks = 80;
    const auto tone = testsupport::harmonicTone (220.0, sr, block * blocks);
    // The buffer may have more than two channels; clear() zeroes the extra channels and the
    // previous block's output before the tone is copied into channels 0 and 1.
    juce::AudioBuffer<float> buffer (instance->getTotalNumInputChannels(), block);
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, tone.data() + b * block, block);
        juce::MidiBuffer midi;
        // In block 2 the three note-ons land at sample offsets 157, 160 and 164.
        if (b == 2)
            for (int note : { 57, 60, 64 })
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 100 + note);
        instance->processBlock (buffer, midi);
        // Only the left channel is kept for analysis.
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
    }
    instance->releaseResources();

    for (float s : out)
        ASSERT_TRUE (std::isfinite (s));
    // Past the engine latency the lead and its harmonies come out. Lead A3 with the chord A-C-E
    // held: voice 1 (Close Above) sings C4, voice 2 (Close Below) E3; neither is a partial of the lead.
    const int tail = block * 40;
    const float* end = out.data() + out.size() - (size_t) tail;
    EXPECT_GT (testsupport::rms (end, tail), 0.05);
    // 300 Hz is neither a harmonic of 220 Hz nor a voice pitch, so its level serves as the floor
    // the harmonies must stand above.
    const double absent = amplitudeAt (end, tail, 300.0, sr);
    EXPECT_GT (amplitudeAt (end, tail, 261.63, sr), 10.0 * absent);
    EXPECT_GT (amplitudeAt (end, tail, 164.81, sr), 10.0 * absent);
}

#else

TEST (HarmonyHost, NeedsTheBuiltPlugin) { GTEST_SKIP() << "built without the plug-ins"; }

#endif
