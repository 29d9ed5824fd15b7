#pragma once

// Full VST3 process calls, as a host makes them: an effect with its edit controller connected,
// MIDI events, parameter changes in and out, a process context. Everything a call hands over
// lives in fixed storage filled before the call, so that counting allocations around `process`
// sees only the plug-in's own.
#include "tests/support/PluginHost.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace testsupport
{
// An event list of fixed capacity; addEvent refuses events beyond it.
class FixedEventList final : public Steinberg::Vst::IEventList
{
public:
    void clear() { count = 0; }

    Steinberg::int32 PLUGIN_API getEventCount() override { return count; }
    Steinberg::tresult PLUGIN_API getEvent (Steinberg::int32 index, Steinberg::Vst::Event& e) override;
    Steinberg::tresult PLUGIN_API addEvent (Steinberg::Vst::Event& e) override;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    std::array<Steinberg::Vst::Event, 128> events {};
    Steinberg::int32 count = 0;
};

class FixedParamValueQueue final : public Steinberg::Vst::IParamValueQueue
{
public:
    void reset (Steinberg::Vst::ParamID newId) { id = newId; count = 0; }

    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return count; }
    Steinberg::tresult PLUGIN_API getPoint (Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                            Steinberg::Vst::ParamValue& value) override;
    Steinberg::tresult PLUGIN_API addPoint (Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value,
                                            Steinberg::int32& index) override;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    struct Point
    {
        Steinberg::int32 offset;
        Steinberg::Vst::ParamValue value;
    };
    Steinberg::Vst::ParamID id = Steinberg::Vst::kNoParamId;
    std::array<Point, 64> points {};
    Steinberg::int32 count = 0;
};

// Parameter changes of fixed capacity, for the host's input and for the plug-in's output.
class FixedParameterChanges final : public Steinberg::Vst::IParameterChanges
{
public:
    void clear() { count = 0; }

    // The queue of `id`, opened when the parameter has none yet; null when full.
    FixedParamValueQueue* queueFor (Steinberg::Vst::ParamID id);

    Steinberg::int32 PLUGIN_API getParameterCount() override { return count; }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (Steinberg::int32 index) override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (const Steinberg::Vst::ParamID& id,
                                                                  Steinberg::int32& index) override;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    std::array<FixedParamValueQueue, 256> queues;
    Steinberg::int32 count = 0;
};

// The host's component handler: answers every call, and counts the restarts that tell of a new
// latency. The plug-in calls it from its own threads.
class CountingComponentHandler final : public Steinberg::Vst::IComponentHandler
{
public:
    Steinberg::tresult PLUGIN_API beginEdit (Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API performEdit (Steinberg::Vst::ParamID, Steinberg::Vst::ParamValue) override
    {
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API endEdit (Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API restartComponent (Steinberg::int32 flags) override;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    std::atomic<int> latencyRestarts { 0 };
};

// An effect's component with its edit controller created and connected, as hosts hold one, the
// controller given the host's component handler.
class Vst3Session
{
public:
    // Null, with `error` set, when the module has no usable effect.
    static std::unique_ptr<Vst3Session> create (RawVst3Module& module, juce::String& error);
    ~Vst3Session();

    RawVst3Effect& effect() { return *effectHolder; }

    // The parameter the controller lists under this title; kNoParamId when there is none.
    Steinberg::Vst::ParamID parameterId (const juce::String& title) const;
    // The parameter the controller maps MIDI controller `controller` of channel 1 to; kNoParamId if none.
    Steinberg::Vst::ParamID midiControllerParameter (int controller) const;
    // The parameter whose flags carry kIsBypass, the one hosts bypass the plug-in with; kNoParamId
    // when there is none (or more than one).
    Steinberg::Vst::ParamID bypassParameter() const;

    // IAudioProcessor::getLatencySamples. The plug-in sets its latency on its own threads and then
    // tells the host with restartComponent (kLatencyChanged): as hosts do, read it after such a
    // restart (latencyRestarts), or on the thread that made the change.
    Steinberg::uint32 latencySamples() const;
    // How many restarts with kLatencyChanged the plug-in made so far.
    int latencyRestarts() const { return handler.latencyRestarts.load(); }

    // setupProcessing in the given mode (Steinberg::Vst::kRealtime or kOffline), setActive (true),
    // setProcessing (true).
    bool start (double sampleRate, int maxBlockSize, Steinberg::int32 processMode);
    // setProcessing (false), setActive (false).
    void stop();

    // One process call with `data` as it is.
    Steinberg::tresult process (Steinberg::Vst::ProcessData& data);

private:
    Vst3Session() = default;
    CountingComponentHandler handler;
    std::unique_ptr<RawVst3Effect> effectHolder;
    void* controller = nullptr;
    bool connected = false;
    bool active = false;
};

// The audio side of process calls: host channel memory per bus, sized for the largest block,
// and a ProcessData pointing at it, at the events, the parameter changes and the context.
class Vst3ProcessBlock
{
public:
    // Channel counts per bus as the host passes them (0 = a bus with no channels).
    Vst3ProcessBlock (const std::vector<int>& inputChannels, const std::vector<int>& outputChannels,
                      int maxBlockSize);

    float* input (size_t bus, size_t channel) { return inputMemory[bus][channel].data(); }
    float* output (size_t bus, size_t channel) { return outputMemory[bus][channel].data(); }
    size_t outputChannels (size_t bus) const { return outputMemory[bus].size(); }

    FixedEventList events;
    FixedParameterChanges inputChanges, outputChanges;
    Steinberg::Vst::ProcessContext context {};

    // Points `data` at the buffers for a block of n samples; events, changes and context are
    // handed over when the flags say so, and the output changes are cleared first.
    Steinberg::Vst::ProcessData& prepare (int numSamples, Steinberg::int32 processMode, bool withEvents,
                                          bool withInputChanges, bool withOutputChanges, bool withContext);

private:
    std::vector<std::vector<std::vector<float>>> inputMemory, outputMemory;
    std::vector<std::vector<float*>> inputPointers, outputPointers;
    std::vector<Steinberg::Vst::AudioBusBuffers> inputs, outputs;
    Steinberg::Vst::ProcessData data;
};
} // namespace testsupport
