#pragma once

#include "analysis/ChordAnalyser.h"
#include "analysis/KeyTracker.h"
#include "analysis/NoteScale.h"
#include "analysis/PitchDetector.h"
#include "engines/PitchShiftEngine.h"
#include "engines/PitchShiftVoice.h"
#include "harmony/DetuneDrift.h"
#include "harmony/LeadDelay.h"
#include "shared/PresetManager.h"
#include "shared/ProcessorSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <vector>

// The harmony engine's audio processor: the object behind the plug-in and the standalone program.
// Parameter changes land in atomic snapshots that the audio thread reads; the audio thread never
// touches the parameter tree, takes no lock and allocates nothing after prepareToPlay.
class HarmonyEngineProcessor : public juce::AudioProcessor,
                               public juce::AudioProcessorValueTreeState::Listener,
                               public juce::AsyncUpdater
{
public:
    static constexpr int numHarmonyVoices = 4;
    static constexpr int numVoiceSlots = 5; // four harmony voices and the autotuned lead (slot 4)
    static constexpr int numListenedParameters = 34;

    HarmonyEngineProcessor();
    ~HarmonyEngineProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    static std::vector<FactoryPreset> factoryPresets();

    // Value texts of the float parameters (the length argument is ignored).
    static juce::String formatPercent (float value, int maximumLength);
    static juce::String formatPan (float value, int maximumLength);
    static juce::String formatDecibels (float value, int maximumLength);
    static juce::String formatSemitones (float value, int maximumLength);
    static juce::String formatMilliseconds (float value, int maximumLength);

    // The 34 listened parameter IDs in registration order.
    static const char* const listenedParameterIds[numListenedParameters];

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    // The VST3 wrapper's Bypass: the main input delayed by the latency the host was told (see
    // processorsupport::processPiece); the audio path runs on unheard, so switching is seamless.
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

    // Resolves the engine type from the engine choice, the offline flag and the throat state.
    // From the audio thread (every block) it applies the type to every voice slot; from any other
    // thread it only reports the latency of the resolved type when the host was told another one,
    // at once on the message thread, else later there (PendingUpdatePoll).
    void updateEngineMode (bool fromAudioThread);
    int resolveEngineType() const;

    // Text of the current key, e.g. "A minor".
    juce::String keyName() const;

    // Analysis half (lead, key, masks, targets); a pure function of its arguments.
    static std::array<float, numHarmonyVoices> computeHarmonyTargets (float leadHz, const NoteMask& chordMask,
                                                                      const NoteMask& scaleMask,
                                                                      const int intervalChoices[numHarmonyVoices]);

    //==============================================================================
    // Fields in declaration order. Snapshots are written by parameterChanged and read by the audio
    // thread; published values are written by the audio thread and read by the editor.
    juce::AudioProcessorValueTreeState parameters;

    PitchDetector pitchDetector;
    KeyTracker keyTracker;
    PitchShiftVoice voices[numVoiceSlots];
    std::vector<float> voiceBuffers[numVoiceSlots];
    std::vector<float> monoBuffer;

    std::atomic<float> detectedHz { 0.0f };
    std::atomic<float> detectedConfidence { 0.0f };

    std::atomic<float> mix { 0.5f };
    std::atomic<float> detune { 0.0f };
    std::atomic<float> throat { 0.0f };
    std::atomic<float> leadGainDb { 0.0f };
    std::atomic<float> width { 1.0f };
    std::atomic<float> reverbAmount { 0.0f };
    std::atomic<float> reverbSize { 0.5f };

    std::vector<float> harmonyLeft, harmonyRight;
    juce::Reverb reverb;
    int reverbTailBlocks = 0;

    std::atomic<int> mode { 0 };
    std::atomic<int> rootNote { 0 };
    std::atomic<int> scaleType { 0 };
    std::atomic<int> customNotes { 4095 };

    DetuneDrift detuneDrifts[numHarmonyVoices];

    std::atomic<float> voiceLevels[numHarmonyVoices] { { 0.8f }, { 0.8f }, { 0.8f }, { 0.8f } };
    std::atomic<float> voicePans[numHarmonyVoices] { { 0.35f }, { 0.65f }, { 0.2f }, { 0.8f } };
    std::atomic<int> voiceIntervals[numHarmonyVoices] { { 0 }, { 2 }, { 4 }, { 4 } };

    std::atomic<bool> autotuneOn { false };
    std::atomic<bool> freezePitch { false };
    std::atomic<float> humanize { 0.0f };
    std::atomic<float> sensitivity { 0.55f };
    std::atomic<float> glide { 0.06f };

    LeadDelay leadDelay;
    float lastTargetsHz[numHarmonyVoices] {};
    float lastRatios[numVoiceSlots] { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
    NoteMask heldChordMask {};
    float gateEnvelope = 0.0f;

    ChordAnalyser chordAnalyser;
    std::vector<float> sidechainBuffer;
    std::atomic<int> keySource { 0 };
    std::atomic<bool> sidechainActive { false };
    float sidechainEnvelope = 0.0f;
    NoteMask sidechainChordMask {};
    bool sidechainChordValid = false;

    std::atomic<float> leadNote { -1.0f };
    std::atomic<float> targetNotes[numHarmonyVoices] { { -1.0f }, { -1.0f }, { -1.0f }, { -1.0f } };
    std::atomic<int> scaleMaskBits { 0 };
    std::atomic<int> chordMaskBits { 0 };

    int subBlockSize = 0;
    juce::MidiBuffer subBlockMidi;

    // The main input, fed with every sub-block; what a bypassed block puts out.
    processorsupport::BypassDelay bypassDelay;

    float voiceGains[numHarmonyVoices] {};
    float frozenTargetsHz[numHarmonyVoices] {};
    float humanizePhases[numHarmonyVoices] {};
    bool autotuneWasOn = false;
    float leadGainApplied = 0.0f;
    float panGainsLeft[numHarmonyVoices] {};
    float panGainsRight[numHarmonyVoices] {};
    bool rampsPrimed = false;

    std::atomic<bool> keyResetRequested { false };
    std::atomic<bool> keyResetPending { false };
    std::atomic<int> engineChoice { 3 };
    std::atomic<bool> wasNonRealtime { false };
    std::atomic<bool> throatActive { false };
    std::atomic<bool> latencyUpdatePending { false };
    std::atomic<int> currentEngineType { EngineType::initial };
    // The engine type whose latency the host was last told about (message thread and prepareToPlay).
    std::atomic<int> reportedEngineType { EngineType::initial };

    //==============================================================================
    // Audio path steps, called by processBlock and processBlockBypassed (through processAudio) on
    // the audio thread.
    // analyseSidechain sees the host's whole block; processHarmonyBlock one sub-block of at most
    // subBlockSize samples with MIDI timed relative to it.
    void processAudio (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages, bool bypassed);
    void analyseSidechain (juce::AudioBuffer<float>& buffer);
    void processHarmonyBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    //==============================================================================
    // ---- Audio-path section (harmony-audio): helpers and fields of the sub-block path ----

    // ---- end of audio-path section ----

private:
    // The rate given to prepareToPlay, which everything in the audio path was prepared for; hosts
    // normally announce it to the base class as well, but the audio path must not depend on that.
    double preparedSampleRate = 0.0;

    static BusesProperties createBuses();
    int currentSlotLatency() const;
    int slotLatencyFor (int engineType) const;
    // The reverb settings for a "harmony_reverb" amount and the current room size.
    juce::Reverb::Parameters reverbParameters (float amount) const;

    // prepareToPlay's work on the engines, under the lifecycle lock; returns the latency to report.
    int prepareEngines (double sampleRate, int maximumExpectedSamplesPerBlock);

    // Serves what threads other than the message thread left pending; declared last, so that it
    // stops before anything it reaches goes.
    processorsupport::PendingUpdatePoll pendingUpdatePoll { lifecycle, *this, { &latencyUpdatePending, &keyResetPending } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HarmonyEngineProcessor)
};
