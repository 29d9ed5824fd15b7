/*
 * Implements the harmony processor's host-facing side: its bus layout, how it listens to
 * parameters, how it prepares, and where each block enters the audio path. Parameter changes
 * arrive through parameterChanged, which copies each value into an atomic snapshot that the audio
 * thread reads. A few IDs also move the engine type, the detector range or the key tracker.
 * prepareToPlay hands prepareEngines to processorsupport::prepare, which sizes every buffer to one
 * sub-block. processAudio then splits each host block and sends every piece through processPiece
 * to processHarmonyBlock or the bypass delay. Latency and key-reset work left pending by other
 * threads is finished in handleAsyncUpdate on the message thread.
 */
#include "harmony/HarmonyEngineProcessor.h"
#include "harmony/HarmonyEngineEditor.h"

#include "shared/ProcessorSupport.h"

#include <cmath>

namespace
{
// Shorthand for the relaxed order used on the engine-type inputs and the sidechain flag; these
// loads and stores impose no ordering on other memory.
constexpr auto relaxed = std::memory_order_relaxed;

// Turns a choice or integer parameter value into an int by dropping the fraction toward zero, so
// 2.9f gives 2 and -0.5f gives 0, with no rounding.
int truncated (float value) noexcept { return (int) value; }
} // namespace

// Main input and output start as enabled stereo buses; the sidechain starts disabled, and
// isBusesLayoutSupported decides what a host may change them to.
juce::AudioProcessor::BusesProperties HarmonyEngineProcessor::createBuses()
{
    return BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
        .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false);
}

// Only IDs in this table get this processor as a listener, so a parameter left out never reaches
// parameterChanged; the entry count must equal numListenedParameters.
const char* const HarmonyEngineProcessor::listenedParameterIds[numListenedParameters] {
    "voice1_interval", "voice2_interval", "voice3_interval", "voice4_interval",
    "voice1_level", "voice2_level", "voice3_level", "voice4_level",
    "voice1_pan", "voice2_pan", "voice3_pan", "voice4_pan",
    "mix", "lead_gain", "detune", "throat", "harmony_width", "harmony_reverb", "reverb_size",
    "mode", "root_note", "scale_type", "custom_notes", "autotune_on", "freeze_pitch", "humanize",
    "pitch_thresh", "glide", "key_stability", "key_hold", "key_reset", "engine", "key_source",
    "voice_range"
};

// The parameter tree is built from createParameterLayout with no undo manager, and it exists
// before the body attaches the listeners.
HarmonyEngineProcessor::HarmonyEngineProcessor()
    : juce::AudioProcessor (createBuses()),
      parameters (*this, nullptr, "PARAMETERS", createParameterLayout())
{
    for (auto* id : listenedParameterIds)
        parameters.addParameterListener (id, this);
}

HarmonyEngineProcessor::~HarmonyEngineProcessor()
{
    // The message thread may be in the poll or the update right now (a host releases a plug-in on
    // any thread); it finishes first, and a prepare or release on another thread as well. The
    // parameters call their listeners under a lock of theirs, and a listener may take the engines
    // lock: the listeners go before that is taken.
    lifecycle.close();
    // A queued handleAsyncUpdate that has not started yet is dropped, so none runs while the
    // members are being torn down.
    cancelPendingUpdate();
    for (auto* id : listenedParameterIds)
        parameters.removeParameterListener (id, this);
    // Taking the engines lock and releasing it at scope end waits out any prepare or release still
    // holding it before the members are destroyed.
    const std::lock_guard<std::mutex> engines (lifecycle.engines);
}

//==============================================================================
const juce::String HarmonyEngineProcessor::getName() const { return "Sorivanta"; }
// Reports a four-second tail only while the reverb amount is above zero; with no reverb the output
// ends with the input.
double HarmonyEngineProcessor::getTailLengthSeconds() const { return reverbAmount.load() > 0.0f ? 4.0 : 0.0; }
bool HarmonyEngineProcessor::acceptsMidi() const { return true; }
bool HarmonyEngineProcessor::producesMidi() const { return false; }
// The caller takes ownership of the returned editor.
juce::AudioProcessorEditor* HarmonyEngineProcessor::createEditor() { return new HarmonyEngineEditor (*this); }

juce::String HarmonyEngineProcessor::keyName() const { return keyTracker.getKeyName(); }
bool HarmonyEngineProcessor::hasEditor() const { return true; }
// There is only one fixed program, so every index is ignored and its name cannot be changed.
int HarmonyEngineProcessor::getNumPrograms() { return 1; }
int HarmonyEngineProcessor::getCurrentProgram() { return 0; }
void HarmonyEngineProcessor::setCurrentProgram (int) {}
const juce::String HarmonyEngineProcessor::getProgramName (int) { return "Default"; }
void HarmonyEngineProcessor::changeProgramName (int, const juce::String&) {}

// The output must be exactly stereo, the main input mono or stereo, and an enabled sidechain mono
// or stereo; for example, mono in with stereo out and a disabled sidechain passes, while any mono
// output fails at once.
bool HarmonyEngineProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;

    if (! processorsupport::isMonoOrStereo (layouts.getMainInputChannelSet()))
        return false;

    if (layouts.inputBuses.size() > 1)
    {
        // Input bus 1 is the sidechain, the second input declared in createBuses.
        const auto sidechain = layouts.getChannelSet (true, 1);
        if (! sidechain.isDisabled() && ! processorsupport::isMonoOrStereo (sidechain))
            return false;
    }

    return true;
}

//==============================================================================
void HarmonyEngineProcessor::parameterChanged (const juce::String& id, float value)
{
    // A host that sends a value that is not a number must not reach the audio path with it.
    if (! std::isfinite (value))
        return;

    // Per-voice ID tables, built once and looked up by voice index in the loop below.
    static const char* const levelIds[] { "voice1_level", "voice2_level", "voice3_level", "voice4_level" };
    static const char* const panIds[] { "voice1_pan", "voice2_pan", "voice3_pan", "voice4_pan" };
    static const char* const intervalIds[] { "voice1_interval", "voice2_interval", "voice3_interval", "voice4_interval" };

    struct FloatTarget { const char* id; std::atomic<float>* target; };
    // Each match stores its value and returns, so one ID updates exactly one snapshot; the lookup
    // is a linear string comparison, so the order only affects speed.
    const FloatTarget floats[] { { "mix", &mix }, { "detune", &detune }, { "harmony_width", &width },
                                 { "harmony_reverb", &reverbAmount }, { "reverb_size", &reverbSize },
                                 { "humanize", &humanize }, { "glide", &glide }, { "lead_gain", &leadGainDb },
                                 { "pitch_thresh", &sensitivity } };
    for (const auto& f : floats)
        if (id == f.id)
        {
            f.target->exchange (value);
            return;
        }

    for (int i = 0; i < numHarmonyVoices; ++i)
    {
        if (id == levelIds[i]) { voiceLevels[i].exchange (value); return; }
        if (id == panIds[i]) { voicePans[i].exchange (value); return; }
        // The interval is stored as a choice index, where 0 to 3 are the four placements and 4 is
        // Off, following the choice list in createParameterLayout.
        if (id == intervalIds[i]) { voiceIntervals[i].exchange (truncated (value)); return; }
    }

    struct IntTarget { const char* id; std::atomic<int>* target; };
    const IntTarget ints[] { { "mode", &mode }, { "root_note", &rootNote }, { "scale_type", &scaleType },
                             { "custom_notes", &customNotes }, { "key_source", &keySource } };
    for (const auto& t : ints)
        if (id == t.id)
        {
            t.target->exchange (truncated (value));
            return;
        }

    // Boolean parameters arrive as 0 or 1; any value at or above 0.5 counts as on.
    if (id == "autotune_on") { autotuneOn.exchange (value >= 0.5f); return; }
    if (id == "freeze_pitch") { freezePitch.exchange (value >= 0.5f); return; }

    if (id == "throat")
    {
        throat.exchange (value);
        // throatActive is derived from its previous value together with the new amount, and the
        // engine type is then resolved again because it depends on that state; from this thread
        // updateEngineMode only deals with latency reporting.
        throatActive.store (processorsupport::formantActiveAfter (throatActive.load (relaxed), value), relaxed);
        updateEngineMode (false);
        return;
    }

    if (id == "voice_range")
    {
        // The range choice is clamped to 0..2 before the detector gets it; the detector's new
        // minimum frequency then goes to every voice slot inside lifecycle.withEngines, so it
        // cannot overlap a prepare or release.
        pitchDetector.setRange (juce::jlimit (0, 2, truncated (value)));
        const float minHz = pitchDetector.getMinFrequency();
        lifecycle.withEngines ([&]
        {
            for (auto& voice : voices)
                voice.setMinFrequency (minHz);
        });
        // A new range can change the latency even when the engine type stays the same, so the
        // latency of the resolved type is reported here, or left to latencyUpdatePending when
        // mayReportLatencyNow says it cannot be reported yet.
        processorsupport::reportLatency (*this, lifecycle, *this, latencyUpdatePending, reportedEngineType, resolveEngineType(),
                                         processorsupport::mayReportLatencyNow(),
                                         [this] (int type) { return slotLatencyFor (type); });
        return;
    }

    if (id == "key_stability") { keyTracker.setStability (juce::jlimit (0.0f, 1.0f, value)); return; }
    if (id == "key_hold") { keyTracker.setHold (value >= 0.5f); return; }

    if (id == "engine")
    {
        // A relaxed store is enough here, because the audio thread reads engineChoice again every
        // block through updateEngineMode(true).
        engineChoice.store (truncated (value), relaxed);
        updateEngineMode (false);
        return;
    }

    // Only the request is recorded here; completeKeyReset in handleAsyncUpdate finishes it on the
    // message thread.
    if (id == "key_reset")
        processorsupport::requestKeyReset (value, keyResetRequested, keyResetPending, *this);
}

int HarmonyEngineProcessor::resolveEngineType() const
{
    // The leading :: calls the free function that combines the three inputs, not this member,
    // which would otherwise call itself.
    return ::resolveEngineType (engineChoice.load (relaxed), wasNonRealtime.load (relaxed), throatActive.load (relaxed));
}

// Slot 0 is read as the latency of every slot; prepareEngines gives all slots the same engine type
// and minimum frequency.
int HarmonyEngineProcessor::currentSlotLatency() const { return voices[0].getCurrentLatencySamples(); }
int HarmonyEngineProcessor::slotLatencyFor (int type) const { return voices[0].getLatencySamplesFor (type); }

// Other threads only store the inputs (engine choice, formant state); see followEngineType.
void HarmonyEngineProcessor::updateEngineMode (bool fromAudioThread)
{
    // The first lambda applies a type to all five slots; the second lets followEngineType look up
    // the latency of a type so it can compare it with what the host was told.
    processorsupport::followEngineType (
        *this, lifecycle, *this, resolveEngineType(), fromAudioThread, currentEngineType, reportedEngineType, latencyUpdatePending,
        [this] (int type)
        {
            for (auto& voice : voices)
                voice.setEngineType (type);
        },
        [this] (int type) { return slotLatencyFor (type); });
}

void HarmonyEngineProcessor::handleAsyncUpdate()
{
    // The poll and the framework's update both come here; neither waits for the other threads.
    const processorsupport::Lifecycle::Work work (lifecycle);
    // When the lifecycle refuses the work, as it does once the destructor has closed it, the
    // update returns without touching the engines.
    if (! work)
        return;
    // The engine type is resolved when the latency is published, not when it was requested, so a
    // change made in between is the one reported.
    processorsupport::publishPendingLatency (*this, lifecycle, latencyUpdatePending, reportedEngineType,
                                             [this] { return resolveEngineType(); },
                                             [this] (int type) { return slotLatencyFor (type); });
    processorsupport::completeKeyReset (parameters, lifecycle, keyResetPending);
}

//==============================================================================
// Hosts prepare on their UI, worker or audio threads (between process calls) and may release or
// delete the plug-in meanwhile on another: the engines are prepared under the lifecycle lock.
void HarmonyEngineProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // The return value of prepareEngines becomes the latency that the host is told.
    processorsupport::prepare (*this, lifecycle, sampleRate,
                               [&] { return prepareEngines (sampleRate, maximumExpectedSamplesPerBlock); });
}

int HarmonyEngineProcessor::prepareEngines (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    preparedSampleRate = sampleRate;
    pitchDetector.prepare (sampleRate);
    keyTracker.prepare (sampleRate);

    // A zero or negative maximum block still gives one-sample sub-blocks, so after any prepare the
    // subBlockSize <= 0 check in processAudio stays false.
    subBlockSize = juce::jmax (1, maximumExpectedSamplesPerBlock);

    for (int i = 0; i < numVoiceSlots; ++i)
    {
        voices[i].setStagger (i, numVoiceSlots);
        voices[i].prepare (sampleRate, subBlockSize);
    }

    // Every per-sub-block buffer is sized here, so the audio path never has to grow one.
    for (auto& b : voiceBuffers)
        b.assign ((size_t) subBlockSize, 0.0f);
    monoBuffer.assign ((size_t) subBlockSize, 0.0f);

    chordAnalyser.prepare (sampleRate);
    sidechainBuffer.assign ((size_t) subBlockSize, 0.0f);
    // Sidechain detection starts from silence after each prepare.
    sidechainActive.store (false, relaxed);
    sidechainEnvelope = 0.0f;

    subBlockMidi.clear();
    // Reserves MIDI capacity up front, so copying events into a sub-block need not grow the
    // buffer.
    subBlockMidi.ensureSize (processorsupport::reservedMidiBytes);

    harmonyLeft.assign ((size_t) subBlockSize, 0.0f);
    harmonyRight.assign ((size_t) subBlockSize, 0.0f);

    // The reverb's setSampleRate snaps its smoothed gains to their targets: give it ours first, or
    // the first engage glides from the framework's defaults and the harmonies dip.
    reverb.setParameters (reverbParameters (reverbAmount.load()));
    reverb.setSampleRate (sampleRate);
    // Clears the reverb's internal buffers, so no tail from before the prepare is heard.
    reverb.reset();

    // Voice gains, frozen and last targets, and humanize phases all restart from zero; a ratio of
    // 1 means unshifted, and rampsPrimed false lets the first block set the ramps.
    for (int i = 0; i < numHarmonyVoices; ++i)
    {
        voiceGains[i] = 0.0f;
        frozenTargetsHz[i] = 0.0f;
        humanizePhases[i] = 0.0f;
        lastTargetsHz[i] = 0.0f;
    }
    for (auto& r : lastRatios)
        r = 1.0f;
    rampsPrimed = false;

    for (int i = 0; i < numHarmonyVoices; ++i)
        detuneDrifts[i].reset (0x9E3779B9u * (std::uint32_t) (i + 1));

    autotuneWasOn = false;

    // The offline flag is sampled before resolving, because the resolved type depends on it.
    wasNonRealtime.store (isNonRealtime(), relaxed);
    const int type = resolveEngineType();
    currentEngineType.store (type, relaxed);
    for (auto& voice : voices)
        voice.setEngineType (type);

    // The delay ring is sized for the longest latency any engine can have, which the PSOLA engine
    // reaches at the lowest voice range.
    for (auto& voice : voices)
        voice.setMinFrequency (55.0f);
    const int maxLatency = voices[0].getMaxLatencySamples();
    // The ring holds one sub-block, the maximum latency and two spare samples; for example,
    // 512-sample blocks and a 2048-sample maximum give 2562.
    leadDelay.prepare (subBlockSize + maxLatency + 2);
    leadDelay.setDelay (maxLatency);

    // The real range is then restored, and the lead delay is cut to the actual slot latency, which
    // never exceeds the maximum.
    const float minHz = pitchDetector.getMinFrequency();
    for (auto& voice : voices)
        voice.setMinFrequency (minHz);

    leadDelay.setDelay (currentSlotLatency());
    bypassDelay.prepare (maxLatency, subBlockSize);
    // The latency returned below belongs to this type, so the host is now considered told about
    // it.
    reportedEngineType.store (type, relaxed);
    return currentSlotLatency();
}

void HarmonyEngineProcessor::releaseResources()
{
    // Buffers and subBlockSize are kept; only the slots' engines are prepared again inside the
    // lifecycle's release.
    lifecycle.release ([this]
    {
        for (auto& voice : voices)
            voice.reprepareEngines();
    });
}

void HarmonyEngineProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    processAudio (buffer, midiMessages, false);
}

void HarmonyEngineProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    processAudio (buffer, midiMessages, true);
}

void HarmonyEngineProcessor::processAudio (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages, bool bypassed)
{
    juce::ScopedNoDenormals noDenormals;
    processorsupport::markAudioThread();

    // Nothing is sized before the first prepare: stay silent.
    if (subBlockSize <= 0)
    {
        // Before any prepare, the output is silent.
        buffer.clear();
        return;
    }

    // The engine inputs are looked at every block: offline rendering seen here, the engine choice
    // and formant state stored by whichever thread changed them.
    wasNonRealtime.store (isNonRealtime(), relaxed);
    updateEngineMode (true);

    // The sidechain is analysed over the whole host block, before the block is split.
    analyseSidechain (buffer);

    // The latency the host was told, which a bypassed block delays by: the engines' own may
    // differ until a change reaches the host.
    const int latency = lifecycle.latency.load();
    processorsupport::forEachSubBlock (buffer, midiMessages, subBlockSize, subBlockMidi,
                                       [this, bypassed, latency] (juce::AudioBuffer<float>& piece, juce::MidiBuffer& midi)
                                       {
                                           processorsupport::processPiece (*this, bypassDelay, piece, midi, bypassed, latency,
                                                                           [this] (juce::AudioBuffer<float>& p, juce::MidiBuffer& m)
                                                                           { processHarmonyBlock (p, m); });
                                       });
}

//==============================================================================
void HarmonyEngineProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    processorsupport::writeStateBlock (parameters, destData);
}

void HarmonyEngineProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    processorsupport::readStateBlock (parameters, data, sizeInBytes);
}
