/*
 * Builds the host side of VST3 process calls. The event list, parameter queue and parameter
 * changes keep their items in fixed arrays with a count, so filling them never allocates and
 * clearing only resets the count. Vst3Session gets the effect from the module, creates the edit
 * controller through the module's factory, initialises it, hands it the handler and connects the
 * two halves; its destructor undoes these steps in reverse. start and stop pair around the
 * `active` flag. Vst3ProcessBlock sizes all channel memory once in its constructor, and prepare
 * then points a fresh ProcessData at it before each process call.
 */
#include "tests/support/Vst3Process.h"
#include "tests/support/Vst3Plain.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

namespace testsupport
{
using namespace Steinberg;

namespace
{
// Returns `self` for the object's own interface or FUnknown without adding a reference; the
// objects here answer addRef and release with 1 and keep no count.
template <typename Interface>
tresult answerQuery (Interface* self, const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual (iid, Interface::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
    {
        *obj = self;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

// Plain casts with no queryInterface: the stored pointer must already be of that interface, as the
// controller is when it is created with IEditController::iid.
Vst::IEditController* controllerOf (void* p) { return static_cast<Vst::IEditController*> (p); }
Vst::IComponent* componentOf (void* p) { return static_cast<Vst::IComponent*> (p); }
Vst::IAudioProcessor* processorOf (void* p) { return static_cast<Vst::IAudioProcessor*> (p); }

} // namespace

//==============================================================================
tresult PLUGIN_API FixedEventList::getEvent (int32 index, Vst::Event& e)
{
    // An index equal to count is refused; slots past count still hold events from earlier blocks,
    // because clear only resets the count.
    if (index < 0 || index >= count)
        return kInvalidArgument;
    e = events[(size_t) index];
    return kResultOk;
}

tresult PLUGIN_API FixedEventList::addEvent (Vst::Event& e)
{
    // Past the 128 slots the event is refused instead of growing storage, so adding stays free of
    // allocation.
    if (count >= (int32) events.size())
        return kOutOfMemory;
    events[(size_t) count++] = e;
    return kResultOk;
}

tresult PLUGIN_API FixedEventList::queryInterface (const TUID iid, void** obj)
{
    return answerQuery<Vst::IEventList> (this, iid, obj);
}

//==============================================================================
tresult PLUGIN_API FixedParamValueQueue::getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value)
{
    if (index < 0 || index >= count)
        return kInvalidArgument;
    sampleOffset = points[(size_t) index].offset;
    value = points[(size_t) index].value;
    return kResultTrue;
}

tresult PLUGIN_API FixedParamValueQueue::addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index)
{
    if (count >= (int32) points.size())
        return kOutOfMemory;
    // The caller learns the slot taken: a third point gets index 2 and count becomes 3.
    index = count;
    points[(size_t) count++] = { sampleOffset, value };
    return kResultTrue;
}

tresult PLUGIN_API FixedParamValueQueue::queryInterface (const TUID iid, void** obj)
{
    return answerQuery<Vst::IParamValueQueue> (this, iid, obj);
}

//==============================================================================
FixedParamValueQueue* FixedParameterChanges::queueFor (Vst::ParamID id)
{
    // A linear search over the opened queues, so a repeated id reuses its queue instead of opening
    // a second one.
    for (int32 i = 0; i < count; ++i)
        if (queues[(size_t) i].getParameterId() == id)
            return &queues[(size_t) i];
    // Once all 256 queues are open, a new id gets null.
    if (count >= (int32) queues.size())
        return nullptr;
    auto& queue = queues[(size_t) count++];
    // reset empties a queue that still holds points from an earlier block, since clear only resets
    // the count.
    queue.reset (id);
    return &queue;
}

Vst::IParamValueQueue* PLUGIN_API FixedParameterChanges::getParameterData (int32 index)
{
    return index >= 0 && index < count ? &queues[(size_t) index] : nullptr;
}

Vst::IParamValueQueue* PLUGIN_API FixedParameterChanges::addParameterData (const Vst::ParamID& id, int32& index)
{
    auto* queue = queueFor (id);
    if (queue != nullptr)
        index = (int32) (queue - queues.data());
    return queue;
}

tresult PLUGIN_API FixedParameterChanges::queryInterface (const TUID iid, void** obj)
{
    return answerQuery<Vst::IParameterChanges> (this, iid, obj);
}

//==============================================================================
tresult PLUGIN_API CountingComponentHandler::restartComponent (int32 flags)
{
    // Only latency restarts are counted, and other flags are still answered with kResultOk; the
    // counter is atomic because the plug-in calls from its own threads.
    if ((flags & Vst::kLatencyChanged) != 0)
        latencyRestarts.fetch_add (1);
    return kResultOk;
}

tresult PLUGIN_API CountingComponentHandler::queryInterface (const TUID iid, void** obj)
{
    return answerQuery<Vst::IComponentHandler> (this, iid, obj);
}

//==============================================================================
std::unique_ptr<Vst3Session> Vst3Session::create (RawVst3Module& module, juce::String& error)
{
    // The constructor is private, so the session is built with new.
    std::unique_ptr<Vst3Session> session (new Vst3Session());
    session->effectHolder = module.createEffect();
    // Returning here destroys the session with no effect and no controller; the destructor then
    // only resets the empty holder.
    if (session->effectHolder == nullptr)
    {
        error = "no audio module class could be created";
        return nullptr;
    }

    auto* component = componentOf (session->effectHolder->component);
    TUID controllerClass {};
    auto* factory = static_cast<IPluginFactory*> (module.factory);
    void* obj = nullptr;
    // The controller class comes from the component; if either step fails, `controller` stays null
    // and the destructor skips the controller.
    if (component->getControllerClassId (controllerClass) != kResultTrue
        || factory->createInstance (controllerClass, Vst::IEditController::iid, &obj) != kResultOk || obj == nullptr)
    {
        error = "no edit controller could be created";
        return nullptr;
    }
    session->controller = obj;
    // No host context is passed. On failure the controller is already stored, so the destructor
    // still terminates and releases it.
    if (controllerOf (obj)->initialize (nullptr) != kResultOk)
    {
        error = "the edit controller did not initialise";
        return nullptr;
    }
    // The handler is a member of the session and is handed over without a counted reference; the
    // destructor clears it before the session goes away.
    controllerOf (obj)->setComponentHandler (&session->handler);

    // Hosts connect the two halves directly when both live in one process.
    auto* componentPoint = vst3::queryOf<Vst::IConnectionPoint> (component);
    auto* controllerPoint = vst3::queryOf<Vst::IConnectionPoint> (controllerOf (obj));
    if (componentPoint == nullptr || controllerPoint == nullptr)
    {
        error = "component or controller has no connection point";
        return nullptr;
    }
    // Each side is connected to the other; `connected` is set only after both calls, so the
    // destructor disconnects only what was connected.
    componentPoint->connect (controllerPoint);
    controllerPoint->connect (componentPoint);
    componentPoint->release();
    controllerPoint->release();
    session->connected = true;
    return session;
}

Vst3Session::~Vst3Session()
{
    // Teardown in reverse of setup: stop processing, disconnect, clear the handler, terminate and
    // release the controller, then drop the effect.
    stop();
    if (controller != nullptr)
    {
        auto* controllerObject = controllerOf (controller);
        if (connected && effectHolder != nullptr)
        {
            auto* componentPoint = vst3::queryOf<Vst::IConnectionPoint> (componentOf (effectHolder->component));
            auto* controllerPoint = vst3::queryOf<Vst::IConnectionPoint> (controllerObject);
            if (componentPoint != nullptr && controllerPoint != nullptr)
            {
                componentPoint->disconnect (controllerPoint);
                controllerPoint->disconnect (componentPoint);
            }
            if (componentPoint != nullptr)
                componentPoint->release();
            if (controllerPoint != nullptr)
                controllerPoint->release();
        }
        controllerObject->setComponentHandler (nullptr);
        controllerObject->terminate();
        controllerObject->release();
    }
    effectHolder.reset();
}

Vst::ParamID Vst3Session::parameterId (const juce::String& title) const
{
    auto* c = controllerOf (controller);
    for (int32 i = 0; i < c->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        if (c->getParameterInfo (i, info) != kResultOk)
            continue;
        // The title is UTF-16 and is converted to compare with `title`; the first match wins.
        const auto name = juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (info.title)));
        if (name == title)
            return info.id;
    }
    return Vst::kNoParamId;
}

Vst::ParamID Vst3Session::bypassParameter() const
{
    auto* c = controllerOf (controller);
    Vst::ParamID found = Vst::kNoParamId;
    int count = 0;
    for (int32 i = 0; i < c->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        if (c->getParameterInfo (i, info) == kResultOk && (info.flags & Vst::ParameterInfo::kIsBypass) != 0)
        {
            found = info.id;
            ++count;
        }
    }
    // Two or more bypass parameters count as none.
    return count == 1 ? found : Vst::kNoParamId;
}

uint32 Vst3Session::latencySamples() const
{
    // Needs the effect that create guarantees for a returned session.
    return processorOf (effectHolder->processor)->getLatencySamples();
}

Vst::ParamID Vst3Session::midiControllerParameter (int controllerNumber) const
{
    Vst::ParamID id = Vst::kNoParamId;
    if (auto* mapping = vst3::queryOf<Vst::IMidiMapping> (controllerOf (controller)))
    {
        // Bus 0 and channel 0, which is MIDI channel 1.
        if (mapping->getMidiControllerAssignment (0, 0, (Vst::CtrlNumber) controllerNumber, id) != kResultTrue)
            id = Vst::kNoParamId;
        mapping->release();
    }
    return id;
}

bool Vst3Session::start (double sampleRate, int maxBlockSize, int32 processMode)
{
    // Stopping first means a second start deactivates the plug-in before applying the new setup.
    stop();
    Vst::ProcessSetup setup { processMode, Vst::kSample32, maxBlockSize, sampleRate };
    auto& e = *effectHolder;
    // setupProcessing must come before setActive; if either fails, `active` stays false and stop
    // will do nothing.
    if (processorOf (e.processor)->setupProcessing (setup) != kResultOk
        || componentOf (e.component)->setActive (true) != kResultOk)
        return false;
    active = true;
    processorOf (e.processor)->setProcessing (true);
    return true;
}

void Vst3Session::stop()
{
    if (! active)
        return;
    processorOf (effectHolder->processor)->setProcessing (false);
    componentOf (effectHolder->component)->setActive (false);
    active = false;
}

tresult Vst3Session::process (Vst::ProcessData& data)
{
    return processorOf (effectHolder->processor)->process (data);
}

//==============================================================================
Vst3ProcessBlock::Vst3ProcessBlock (const std::vector<int>& inputChannels, const std::vector<int>& outputChannels,
                                    int maxBlockSize)
{
    // Builds one direction: per bus, counts[bus] channels of maxBlockSize floats, their pointers,
    // and the bus buffers. With counts {2, 0} and 512, bus 0 gets two 512-float channels and two
    // pointers, and bus 1 has no channels and a null channelBuffers32.
    const auto build = [maxBlockSize] (const std::vector<int>& counts, auto& memory, auto& pointers, auto& buses)
    {
        memory.resize (counts.size());
        pointers.resize (counts.size());
        buses.resize (counts.size());
        for (size_t bus = 0; bus < counts.size(); ++bus)
        {
            memory[bus].assign ((size_t) counts[bus], std::vector<float> ((size_t) maxBlockSize));
            for (auto& channel : memory[bus])
                pointers[bus].push_back (channel.data());
            buses[bus].numChannels = (int32) counts[bus];
            buses[bus].silenceFlags = 0;
            buses[bus].channelBuffers32 = pointers[bus].empty() ? nullptr : pointers[bus].data();
        }
    };
    build (inputChannels, inputMemory, inputPointers, inputs);
    build (outputChannels, outputMemory, outputPointers, outputs);
}

Vst::ProcessData& Vst3ProcessBlock::prepare (int numSamples, int32 processMode, bool withEvents,
                                             bool withInputChanges, bool withOutputChanges, bool withContext)
{
    // Only the output changes are cleared; events and input changes stay as the caller filled
    // them.
    outputChanges.clear();
    // Resetting to defaults drops any field left by the previous prepare or by the plug-in.
    data = Vst::ProcessData();
    data.processMode = processMode;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = numSamples;
    data.numInputs = (int32) inputs.size();
    data.numOutputs = (int32) outputs.size();
    data.inputs = inputs.empty() ? nullptr : inputs.data();
    data.outputs = outputs.empty() ? nullptr : outputs.data();
    // A null pointer tells the plug-in that part is absent for this call.
    data.inputEvents = withEvents ? &events : nullptr;
    data.inputParameterChanges = withInputChanges ? &inputChanges : nullptr;
    data.outputParameterChanges = withOutputChanges ? &outputChanges : nullptr;
    data.processContext = withContext ? &context : nullptr;
    return data;
}
} // namespace testsupport
