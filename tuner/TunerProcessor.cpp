#include "tuner/TunerProcessor.h"

#include "shared/ProcessorSupport.h"
#include "tuner/TunerEditor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace
{
constexpr auto relaxed = std::memory_order_relaxed;

int truncated (float value) noexcept { return (int) value; }
} // namespace

const char* const TunerProcessor::listenedParameterIds[numListenedParameters] {
    "retune_speed", "flex_tune", "humanize", "throat", "nat_vibrato", "tracking", "mode", "root_note",
    "scale_type", "custom_notes", "key_stability", "key_hold", "key_reset", "engine", "voice_range"
};

juce::AudioProcessor::BusesProperties TunerProcessor::createBuses()
{
    return BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

TunerProcessor::TunerProcessor()
    : juce::AudioProcessor (createBuses()),
      parameters (*this, nullptr, "TUNER_PARAMETERS", createParameterLayout())
{
    for (auto* id : listenedParameterIds)
        parameters.addParameterListener (id, this);
}

TunerProcessor::~TunerProcessor()
{
    // The message thread may be in the poll or the update right now (a host releases a plug-in on
    // any thread); it finishes first, and a prepare or release on another thread as well. The
    // parameters call their listeners under a lock of theirs, and a listener may take the engines
    // lock: the listeners go before that is taken.
    lifecycle.close();
    cancelPendingUpdate();
    for (auto* id : listenedParameterIds)
        parameters.removeParameterListener (id, this);
    const std::lock_guard<std::mutex> engines (lifecycle.engines);
}

//==============================================================================
const juce::String TunerProcessor::getName() const { return "Sorivanta Tune"; }
double TunerProcessor::getTailLengthSeconds() const { return 0.0; }
bool TunerProcessor::acceptsMidi() const { return true; }
bool TunerProcessor::producesMidi() const { return false; }
juce::AudioProcessorEditor* TunerProcessor::createEditor() { return new TunerEditor (*this); }
bool TunerProcessor::hasEditor() const { return true; }
int TunerProcessor::getNumPrograms() { return 1; }
int TunerProcessor::getCurrentProgram() { return 0; }
void TunerProcessor::setCurrentProgram (int) {}
const juce::String TunerProcessor::getProgramName (int) { return "Default"; }
void TunerProcessor::changeProgramName (int, const juce::String&) {}

bool TunerProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return processorsupport::isMonoOrStereo (layouts.getMainInputChannelSet())
           && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

//==============================================================================
void TunerProcessor::parameterChanged (const juce::String& id, float value)
{
    // A value that is not a number would stick in the correction state for good, and cannot
    // be truncated to an int.
    if (! std::isfinite (value))
        return;

    struct FloatTarget { const char* id; std::atomic<float>* target; };
    const FloatTarget floats[] { { "retune_speed", &retuneSpeed }, { "flex_tune", &flexTune },
                                 { "humanize", &humanize }, { "nat_vibrato", &natVibrato },
                                 { "tracking", &tracking } };
    for (const auto& f : floats)
        if (id == f.id)
        {
            f.target->exchange (value);
            return;
        }

    struct IntTarget { const char* id; std::atomic<int>* target; };
    const IntTarget ints[] { { "mode", &mode }, { "root_note", &rootNote }, { "scale_type", &scaleType },
                             { "custom_notes", &customNotes } };
    for (const auto& t : ints)
        if (id == t.id)
        {
            t.target->exchange (truncated (value));
            return;
        }

    if (id == "throat")
    {
        throat.exchange (value);
        throatActive.store (processorsupport::formantActiveAfter (throatActive.load (relaxed), value), relaxed);
        updateEngineMode (false);
        return;
    }

    if (id == "voice_range")
    {
        pitchDetector.setRange (juce::jlimit (0, 2, truncated (value)));
        lifecycle.withEngines ([this] { voice.setMinFrequency (pitchDetector.getMinFrequency()); });
        processorsupport::reportLatency (*this, lifecycle, *this, latencyUpdatePending, reportedEngineType, resolveEngineType(),
                                         processorsupport::mayReportLatencyNow(),
                                         [this] (int type) { return latencyFor (type); });
        return;
    }

    if (id == "key_stability") { keyTracker.setStability (value); return; }
    if (id == "key_hold") { keyTracker.setHold (value >= 0.5f); return; }

    if (id == "engine")
    {
        engineChoice.store (truncated (value), relaxed);
        updateEngineMode (false);
        return;
    }

    if (id == "key_reset")
        processorsupport::requestKeyReset (value, keyResetRequested, keyResetPending, *this);
}

int TunerProcessor::resolveEngineType() const
{
    return ::resolveEngineType (engineChoice.load (relaxed), wasNonRealtime.load (relaxed), throatActive.load (relaxed));
}

// Other threads only store the inputs (engine choice, formant state); see followEngineType.
void TunerProcessor::updateEngineMode (bool fromAudioThread)
{
    processorsupport::followEngineType (
        *this, lifecycle, *this, resolveEngineType(), fromAudioThread, currentEngineType, reportedEngineType, latencyUpdatePending,
        [this] (int type) { voice.setEngineType (type); }, [this] (int type) { return latencyFor (type); });
}

void TunerProcessor::handleAsyncUpdate()
{
    // The poll and the framework's update both come here; neither waits for the other threads.
    const processorsupport::Lifecycle::Work work (lifecycle);
    if (! work)
        return;
    processorsupport::publishPendingLatency (*this, lifecycle, latencyUpdatePending, reportedEngineType,
                                             [this] { return resolveEngineType(); },
                                             [this] (int type) { return latencyFor (type); });
    processorsupport::completeKeyReset (parameters, lifecycle, keyResetPending);
}

//==============================================================================
// Hosts prepare on their UI, worker or audio threads (between process calls) and may release or
// delete the plug-in meanwhile on another: the engines are prepared under the lifecycle lock.
void TunerProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    processorsupport::prepare (*this, lifecycle, sampleRate,
                               [&] { return prepareEngines (sampleRate, maximumExpectedSamplesPerBlock); });
}

int TunerProcessor::prepareEngines (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    preparedSampleRate = sampleRate;
    pitchDetector.prepare (sampleRate);
    keyTracker.prepare (sampleRate);

    // The voice gets the chunk size, not the raw maximum: a host maximum of 0 still yields
    // one-sample chunks, which the engines must have room for.
    chunkSize = juce::jmax (1, maximumExpectedSamplesPerBlock);
    voice.prepare (sampleRate, chunkSize);
    // Every ratio the tuner sets must hold for the very chunk it was computed for.
    voice.setGlideSeconds (0.0f);

    monoBuffer.assign ((size_t) chunkSize, 0.0f);
    outputBuffer.assign ((size_t) chunkSize, 0.0f);

    chunkMidi.clear();
    chunkMidi.ensureSize (processorsupport::reservedMidiBytes);

    historySampleCounter = 0;
    historyInterval = juce::jmax (1, (int) (0.008 * sampleRate));
    for (int i = 0; i < historySize; ++i)
    {
        sungHistory[i].store (-1.0f, relaxed);
        outputHistory[i].store (-1.0f, relaxed);
    }
    historyWriteIndex.store (0, relaxed);

    correctionCents = 0.0f;
    referenceHz = 440.0f;
    holdChunkCount = 0;
    previousSungCents = 0.0f;

    wasNonRealtime.store (isNonRealtime(), relaxed);
    const int type = resolveEngineType();
    currentEngineType.store (type, relaxed);
    voice.setEngineType (type);

    // The bypass delay has room for the longest latency any engine can have at this rate, which
    // the live engine reaches at the lowest voice range.
    voice.setMinFrequency (PitchDetector::getLowestFrequency());
    bypassDelay.prepare (voice.getMaxLatencySamples(), chunkSize);

    voice.setMinFrequency (pitchDetector.getMinFrequency());
    reportedEngineType.store (type, relaxed);
    return currentLatency();
}

void TunerProcessor::releaseResources()
{
    lifecycle.release ([this] { voice.reprepareEngines(); });
}

void TunerProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    processAudio (buffer, midiMessages, false);
}

void TunerProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    processAudio (buffer, midiMessages, true);
}

void TunerProcessor::processAudio (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages, bool bypassed)
{
    juce::ScopedNoDenormals noDenormals;
    processorsupport::markAudioThread();

    // Nothing is sized before the first prepare: stay silent.
    if (chunkSize <= 0)
    {
        buffer.clear();
        return;
    }

    // The engine inputs are looked at every block: offline rendering seen here, the engine
    // choice and formant state stored by whichever thread changed them.
    wasNonRealtime.store (isNonRealtime(), relaxed);
    updateEngineMode (true);

    // The latency the host was told, which a bypassed block delays by: the engine's own may
    // differ until a change reaches the host.
    const int latency = lifecycle.latency.load();
    processorsupport::forEachSubBlock (buffer, midiMessages, chunkSize, chunkMidi,
                                       [this, bypassed, latency] (juce::AudioBuffer<float>& piece, juce::MidiBuffer& midi)
                                       {
                                           processorsupport::processPiece (*this, bypassDelay, piece, midi, bypassed, latency,
                                                                           [this] (juce::AudioBuffer<float>& p, juce::MidiBuffer& m)
                                                                           { processTunerBlock (p, m); });
                                       });
}

//==============================================================================
void TunerProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    processorsupport::writeStateBlock (parameters, destData);
}

void TunerProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    processorsupport::readStateBlock (parameters, data, sizeInBytes);
}
