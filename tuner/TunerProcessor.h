#pragma once

#include "analysis/KeyTracker.h"
#include "analysis/NoteScale.h"
#include "analysis/PitchDetector.h"
#include "engines/PitchShiftEngine.h"
#include "engines/PitchShiftVoice.h"
#include "shared/PresetManager.h"
#include "shared/ProcessorSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <vector>

// Percent-text float parameter of range 0..1 with a step of 0.001.
std::unique_ptr<juce::AudioParameterFloat> makePercentParameter (const juce::String& id, const juce::String& name,
                                                                 float defaultValue);

// "1.0 ms" .. "400 ms": the correction time of a "retune_speed" value.
juce::String formatRetuneTime (float value, int maximumLength);

// The real-time pitch corrector behind "Sorivanta Tune". Parameter changes land in atomic
// snapshots; the audio thread never reads the parameter tree, takes no lock and allocates
// nothing after prepareToPlay. Published read-outs are single atomics the editor polls.
class TunerProcessor : public juce::AudioProcessor,
                       public juce::AudioProcessorValueTreeState::Listener,
                       public juce::AsyncUpdater
{
public:
    static constexpr int numListenedParameters = 15;
    static constexpr int historySize = 512;

    // The 15 listened parameter IDs in registration order.
    static const char* const listenedParameterIds[numListenedParameters];

    TunerProcessor();
    ~TunerProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    static std::vector<FactoryPreset> factoryPresets();

    static juce::String formatPercent (float value, int maximumLength);
    static juce::String formatSemitones (float value, int maximumLength);

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    // The VST3 wrapper's Bypass: the main input delayed by the latency the host was told (see
    // processorsupport::processPiece); the correction runs on unheard, so switching is seamless.
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    // Prepare, release and destruction against the message thread's work (see ProcessorSupport.h).
    processorsupport::Lifecycle lifecycle;

    // For the editor: the rate of the last prepare (0 before it) and the latency the host was told.
    double shownSampleRate() const noexcept { return lifecycle.preparedRate.load(); }
    int shownLatency() const noexcept { return lifecycle.latency.load(); }
    void handleAsyncUpdate() override;

    // Resolves the engine type. From the audio thread (every block) it applies the type to the
    // voice; from any other thread it only reports the latency of the resolved type when the host
    // was told another one, at once on the message thread, else later there (PendingUpdatePoll).
    void updateEngineMode (bool fromAudioThread);
    int resolveEngineType() const;

    // One chunk of at most chunkSize samples, MIDI timed relative to it.
    void processTunerBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    void pushPitchHistory (float sung, float output);

    //==============================================================================
    juce::AudioProcessorValueTreeState parameters;

    PitchDetector pitchDetector;
    KeyTracker keyTracker;
    PitchShiftVoice voice;

    std::vector<float> monoBuffer;
    std::vector<float> outputBuffer;
    int chunkSize = 0;
    juce::MidiBuffer chunkMidi;

    // The main input, fed with every chunk; what a bypassed block puts out.
    processorsupport::BypassDelay bypassDelay;

    // Pitch rings for the scope, as fractional MIDI notes; -1 where a step was not corrected.
    std::atomic<float> sungHistory[historySize] {};
    std::atomic<float> outputHistory[historySize] {};
    std::atomic<int> historyWriteIndex { 0 };
    int historySampleCounter = 0;
    int historyInterval = 1;

    std::atomic<float> detectedHz { 0.0f };
    std::atomic<float> detectedConfidence { 0.0f };
    std::atomic<int> activeMaskBits { 4095 };
    std::atomic<bool> isCorrecting { false };
    std::atomic<float> appliedCorrectionCents { 0.0f };
    std::atomic<bool> scaleValid { false };

    std::atomic<float> retuneSpeed { 0.15f };
    std::atomic<float> flexTune { 1.0f };
    std::atomic<float> humanize { 0.0f };
    std::atomic<float> throat { 0.0f };
    std::atomic<float> natVibrato { 0.0f };
    std::atomic<float> tracking { 0.55f };
    std::atomic<int> mode { 0 };
    std::atomic<int> rootNote { 0 };
    std::atomic<int> scaleType { 0 };
    std::atomic<int> customNotes { 4095 };

    std::atomic<bool> keyResetRequested { false };
    std::atomic<bool> keyResetPending { false };
    std::atomic<int> engineChoice { 3 };
    std::atomic<bool> wasNonRealtime { false };
    std::atomic<bool> throatActive { false };
    std::atomic<bool> latencyUpdatePending { false };
    std::atomic<int> currentEngineType { EngineType::initial };
    // The engine type whose latency the host was last told about (message thread and prepareToPlay).
    std::atomic<int> reportedEngineType { EngineType::initial };

    // Correction state, audio thread only.
    float correctionCents = 0.0f;
    float referenceHz = 440.0f;
    int holdChunkCount = 0;
    float previousSungCents = 0.0f;
    bool hasPreviousSung = false;

private:
    // The rate given to prepareToPlay; hosts normally announce it to the base class as well,
    // but the correction must not depend on that.
    double preparedSampleRate = 44100.0;

    static BusesProperties createBuses();
    int currentLatency() const { return voice.getCurrentLatencySamples(); }
    int latencyFor (int engineType) const { return voice.getLatencySamplesFor (engineType); }

    // prepareToPlay's work on the engines, under the lifecycle lock; returns the latency to report.
    int prepareEngines (double sampleRate, int maximumExpectedSamplesPerBlock);

    // processBlock and processBlockBypassed.
    void processAudio (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages, bool bypassed);

    // Serves what threads other than the message thread left pending; declared last, so that it
    // stops before anything it reaches goes.
    processorsupport::PendingUpdatePoll pendingUpdatePoll { lifecycle, *this, { &latencyUpdatePending, &keyResetPending } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TunerProcessor)
};
