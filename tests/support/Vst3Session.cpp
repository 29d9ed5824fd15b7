/*
 * Implements a small VST3 test host over the raw interfaces. An instance's component and edit
 * controller come from a module's factory, are initialised with one shared host application,
 * connected both ways, and the controller is synchronised through a memory stream holding the
 * component's state. Edits from the host, or from the plug-in through its handler, queue in
 * HostSide under a mutex. Each process call drains that queue into parameter changes at sample 0,
 * adds note events, fills the input buses with sine tones and checks the outputs. Editors embed an
 * IPlugView in an X11 window on one process-wide display, through a HostFrame that can hand out a
 * poll-based run loop served by HostGui::pump on the GUI thread.
 */
#include "tests/support/Vst3Session.h"
#include "tests/support/Vst3Plain.h"
#include "tests/support/Vst3Process.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <X11/Xlib.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

namespace testsupport::vst3
{
using namespace Steinberg;

namespace
{
// The host owns every object it hands to a plug-in and keeps it alive for as long as the plug-in
// may use it, so none of them counts references.
#define SESSION_HOST_OBJECT(Interface)                                                            \
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override                       \
    {                                                                                             \
        if (FUnknownPrivate::iidEqual (iid, Interface::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid)) \
        {                                                                                         \
            *obj = static_cast<Interface*> (this);                                                \
            return kResultOk;                                                                     \
        }                                                                                         \
        *obj = nullptr;                                                                           \
        return kNoInterface;                                                                      \
    }                                                                                             \
    uint32 PLUGIN_API addRef() override { return 1; }                                             \
    uint32 PLUGIN_API release() override { return 1; }

// The host object passed to initialize of both component and controller; one static instance
// serves every Instance.
class HostApplication final : public Vst::IHostApplication
{
public:
    SESSION_HOST_OBJECT (Vst::IHostApplication)

    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        // The literal's terminating zero is copied too, and the literal is far shorter than the
        // 128 UTF-16 units of String128, so the copy stays in bounds.
        const char16_t text[] = u"Sorivanta session host";
        std::memcpy (name, text, sizeof (text));
        return kResultOk;
    }

    // Refuses every class and interface, so a plug-in asking the host for objects such as messages
    // gets null and kResultFalse.
    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kResultFalse;
    }
};

// Function-local static, built on first use and kept to process end, which matches the macro's
// no-op reference counting.
HostApplication& hostApplication()
{
    static HostApplication host;
    return host;
}

// Growable byte stream for getState and setState: one vector with a single position shared by
// read, write and seek.
class MemoryStream final : public IBStream
{
public:
    MemoryStream() = default;
    explicit MemoryStream (const std::vector<char>& contents) : bytes (contents) {}

    SESSION_HOST_OBJECT (IBStream)

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        // Clamps to the bytes left after position. For example, size 10, position 8 and numBytes 5
        // give n = 2; a position past the end or a negative request gives 0, and the read still
        // returns kResultOk.
        const auto n = (int32) std::max<int64> (0, std::min<int64> (numBytes, (int64) bytes.size() - position));
        if (n > 0)
            std::memcpy (buffer, bytes.data() + position, (size_t) n);
        position += n;
        if (numBytesRead != nullptr)
            *numBytesRead = n;
        return kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return kInvalidArgument;
        // Writing past the end grows the vector; a gap left by an earlier seek beyond the end is
        // zero-filled by resize.
        if ((size_t) (position + numBytes) > bytes.size())
            bytes.resize ((size_t) (position + numBytes));
        std::memcpy (bytes.data() + position, buffer, (size_t) numBytes);
        position += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }

    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        // Any mode other than set or current counts from the end; a target before 0 is rejected,
        // one beyond the end is allowed.
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : (int64) bytes.size();
        if (base + pos < 0)
            return kInvalidArgument;
        position = base + pos;
        if (result != nullptr)
            *result = position;
        return kResultOk;
    }

    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos == nullptr)
            return kInvalidArgument;
        *pos = position;
        return kResultOk;
    }

    // The whole buffer, whatever the current position.
    const std::vector<char>& contents() const noexcept { return bytes; }

private:
    std::vector<char> bytes;
    int64 position = 0;
};

// String128 holds zero-terminated UTF-16, reinterpreted as JUCE's UTF-16 character type to build a
// String.
juce::String fromString128 (const Vst::String128 text)
{
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}

} // namespace

//==============================================================================
// Run loop of the GUI thread: file descriptors and timers that plug-in views register.

class HostGui::RunLoop final : public Linux::IRunLoop
{
public:
    SESSION_HOST_OBJECT (Linux::IRunLoop)

    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        if (handler == nullptr)
            return kInvalidArgument;
        const std::lock_guard<std::mutex> lock (mutex);
        // A handler may be registered for several descriptors, or twice for one; unregistering
        // removes every entry it has.
        handlers.push_back ({ handler, fd });
        return kResultOk;
    }

    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        handlers.erase (std::remove_if (handlers.begin(), handlers.end(),
                                        [handler] (const Registration& r) { return r.handler == handler; }),
                        handlers.end());
        return kResultOk;
    }

    tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override
    {
        if (handler == nullptr)
            return kInvalidArgument;
        const std::lock_guard<std::mutex> lock (mutex);
        // An interval of 0 is raised to 1 ms so a timer is not due on every pass; the first firing
        // comes one interval after registration.
        const auto interval = std::chrono::milliseconds (std::max<Linux::TimerInterval> (1, milliseconds));
        timers.push_back ({ handler, interval, Clock::now() + interval });
        return kResultOk;
    }

    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        timers.erase (std::remove_if (timers.begin(), timers.end(),
                                      [handler] (const Timer& t) { return t.handler == handler; }),
                      timers.end());
        return kResultOk;
    }

    // Makes at least one pass, even for 0 ms, then repeats until the deadline. Each pass polls the
    // registered descriptors for up to 1 ms (or sleeps 1 ms without any), calls the handlers of
    // readable ones, then fires due timers.
    void serve (int milliseconds)
    {
        const auto end = Clock::now() + std::chrono::milliseconds (milliseconds);
        do
        {
            // The descriptors are copied under the lock and the lock is dropped before calling the
            // plug-in, so a callback that registers or unregisters does not deadlock on the
            // non-recursive mutex.
            std::vector<pollfd> fds;
            {
                const std::lock_guard<std::mutex> lock (mutex);
                for (const auto& r : handlers)
                    fds.push_back ({ r.fd, POLLIN, 0 });
            }
            if (fds.empty())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            else if (::poll (fds.data(), (nfds_t) fds.size(), 1) > 0)
            {
                for (const auto& p : fds)
                    if ((p.revents & POLLIN) != 0)
                        for (auto* handler : handlersFor (p.fd))
                            handler->onFDIsSet (p.fd);
            }

            // Due timers are collected and rescheduled under the lock, then called without it, for
            // the same reason as the descriptors.
            for (auto* timer : dueTimers())
                timer->onTimer();
        } while (Clock::now() < end);
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Registration
    {
        Linux::IEventHandler* handler;
        Linux::FileDescriptor fd;
    };
    struct Timer
    {
        Linux::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        Clock::time_point due;
    };

    // Looked up afresh for every call: a handler may go away while another is served.
    std::vector<Linux::IEventHandler*> handlersFor (Linux::FileDescriptor fd)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        std::vector<Linux::IEventHandler*> result;
        // A handler registered twice on one descriptor is still called once per readiness.
        for (const auto& r : handlers)
            if (r.fd == fd && std::find (result.begin(), result.end(), r.handler) == result.end())
                result.push_back (r.handler);
        return result;
    }

    std::vector<Linux::ITimerHandler*> dueTimers()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        std::vector<Linux::ITimerHandler*> due;
        const auto now = Clock::now();
        for (auto& t : timers)
            if (t.due <= now)
            {
                due.push_back (t.handler);
                // Rescheduled from now rather than from the old due time, so a late pass causes no
                // catch-up firings: a 10 ms timer due at 100 and served at 117 is next due at 127.
                t.due = now + t.interval;
            }
        return due;
    }

    std::mutex mutex;
    std::vector<Registration> handlers;
    std::vector<Timer> timers;
};

namespace
{
// Like the toolkits hosts are built on, the host reports X errors instead of exiting on them:
// plug-ins ask, for example, for window-manager properties that a bare X server lacks.
std::atomic<int> xErrors { 0 };

// Replaces Xlib's default handler, which ends the process; every error is counted but only the
// first three are printed.
int reportXError (Display*, XErrorEvent* e)
{
    if (xErrors++ < 3)
        std::fprintf (stderr, "X error %d (request %d)\n", (int) e->error_code, (int) e->request_code);
    return 0;
}

// One connection for the whole process: a virtual X server resets when its last client leaves,
// and refuses connections meanwhile.
Display* hostDisplay()
{
    // The lambda runs once, on first use, even with several threads calling. XInitThreads has to
    // precede every other Xlib call for its locking to apply.
    static Display* const display = []
    {
        // Plug-in views may ask for a resize from their own threads.
        XInitThreads();
        XSetErrorHandler (reportXError);
        // Opens the display named by DISPLAY; it is null when none can be reached, which
        // hasDisplay reports and every window method checks.
        return XOpenDisplay (nullptr);
    }();
    return display;
}
} // namespace

// Every HostGui shares the one display. The run loop exists only when offered, so frames of a GUI
// without one answer IRunLoop queries with no interface.
HostGui::HostGui (bool offerRunLoop) : display (hostDisplay())
{
    if (offerRunLoop)
        runLoop = std::make_unique<RunLoop>();
}

HostGui::~HostGui() = default;

Linux::IRunLoop* HostGui::runLoopInterface() noexcept { return runLoop.get(); }

// Without a run loop nothing is served; the calling thread only waits the same time.
void HostGui::pump (int milliseconds)
{
    if (runLoop != nullptr)
        runLoop->serve (milliseconds);
    else
        std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
}

// Sizes are clamped to at least 1 because X rejects zero-sized windows. Without a display it
// returns 0, which resizeWindow and destroyWindow treat as no window.
unsigned long HostGui::createWindow (int width, int height)
{
    const std::lock_guard<std::mutex> lock (xLock);
    auto* d = static_cast<Display*> (display);
    if (d == nullptr)
        return 0;
    const auto window = XCreateSimpleWindow (d, DefaultRootWindow (d), 0, 0, (unsigned) std::max (1, width),
                                             (unsigned) std::max (1, height), 0, 0, 0);
    XMapWindow (d, window);
    // XSync waits until the server has created and mapped the window, so the id is usable before a
    // view is attached to it.
    XSync (d, False);
    return window;
}

void HostGui::resizeWindow (unsigned long window, int width, int height)
{
    const std::lock_guard<std::mutex> lock (xLock);
    if (auto* d = static_cast<Display*> (display); d != nullptr && window != 0)
    {
        XResizeWindow (d, window, (unsigned) std::max (1, width), (unsigned) std::max (1, height));
        // Only flushed, so a caller such as a view's resize request does not wait for the server's
        // reply.
        XFlush (d);
    }
}

void HostGui::destroyWindow (unsigned long window)
{
    const std::lock_guard<std::mutex> lock (xLock);
    if (auto* d = static_cast<Display*> (display); d != nullptr && window != 0)
    {
        XDestroyWindow (d, window);
        XSync (d, False);
    }
}

//==============================================================================
// Editors

HostFrame::HostFrame (HostGui& g, std::function<void (int, int)> r) : gui (g), resize (std::move (r)) {}

// Hands out the frame itself and, only when its GUI offers one, that GUI's run loop; neither is
// reference-counted.
tresult PLUGIN_API HostFrame::queryInterface (const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual (iid, IPlugFrame::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
    {
        *obj = static_cast<IPlugFrame*> (this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual (iid, Linux::IRunLoop::iid))
        if (auto* loop = gui.runLoopInterface())
        {
            *obj = loop;
            return kResultOk;
        }
    *obj = nullptr;
    return kNoInterface;
}

// The host window is resized first, then the view lays out to the same rect; the view's onSize
// result is returned.
tresult PLUGIN_API HostFrame::resizeView (IPlugView* view, ViewRect* newSize)
{
    if (view == nullptr || newSize == nullptr)
        return kInvalidArgument;
    resize (newSize->getWidth(), newSize->getHeight());
    return view->onSize (newSize);
}

// The resize callback reads window when it runs, so it follows whichever window openEditor stores
// later; before that it is 0, which resizeWindow ignores.
Editor::Editor (HostGui& g, IPlugView* v)
    : gui (g), view (v),
      frame (std::make_unique<HostFrame> (g, [this] (int width, int height) { gui.resizeWindow (window, width, height); }))
{
}

// removed is called only if attached. The frame is cleared before the view is released, and frame
// and earlierFrames are members destroyed after this body, so every frame outlives the view's
// release.
Editor::~Editor()
{
    if (view != nullptr)
    {
        if (attached)
            view->removed();
        view->setFrame (nullptr);
        view->release();
    }
    gui.destroyWindow (window);
}

// View and frame stay; clearing attached keeps the destructor from calling removed a second time.
void Editor::detachKeepingView()
{
    if (view != nullptr && attached)
        view->removed();
    attached = false;
}

// The new frame's callback still resizes this editor's window through its own gui, not through
// other. The old frame is kept because the plug-in may still hold it.
void Editor::giveNewFrame (HostGui& other)
{
    auto next = std::make_unique<HostFrame> (other, [this] (int width, int height) { gui.resizeWindow (window, width, height); });
    view->setFrame (next.get());
    earlierFrames.push_back (std::move (frame));
    frame = std::move (next);
}

void Editor::attachAgain()
{
    // attached changes only on kResultTrue; a refusal leaves its earlier value.
    if (view->attached (reinterpret_cast<void*> (window), kPlatformTypeX11EmbedWindowID) == kResultTrue)
        attached = true;
}

ViewRect Editor::size() const
{
    ViewRect r;
    view->getSize (&r);
    return r;
}

// The view adjusts the requested rect only when it reports itself resizable; otherwise the request
// is applied as given. The window takes the final size before the view hears of it.
ViewRect Editor::dragTo (int width, int height)
{
    ViewRect r (0, 0, width, height);
    if (view->canResize() == kResultTrue)
        view->checkSizeConstraint (&r);
    gui.resizeWindow (window, r.getWidth(), r.getHeight());
    view->onSize (&r);
    return r;
}

//==============================================================================
// Instances

class Instance::Handler final : public Vst::IComponentHandler
{
public:
    // One per Instance and owned by it: every call goes to the current hook and is answered with
    // kResultOk.
    explicit Handler (Instance& i) : instance (i) {}

    SESSION_HOST_OBJECT (Vst::IComponentHandler)

    tresult PLUGIN_API beginEdit (Vst::ParamID id) override
    {
        hook (HandlerCall::beginEdit, id, 0.0);
        return kResultOk;
    }

    tresult PLUGIN_API endEdit (Vst::ParamID id) override
    {
        hook (HandlerCall::endEdit, id, 0.0);
        return kResultOk;
    }

    // An edit made in the plug-in's editor goes to its processor with the next block.
    tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue value) override;

    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        // restartComponent has no parameter, so its flags travel as the value, with kNoParamId.
        hook (HandlerCall::restartComponent, Vst::kNoParamId, (double) flags);
        return kResultOk;
    }

private:
    using HandlerCall = Instance::HandlerCall;
    using HandlerHook = Instance::HandlerHook;

    // The hook is copied under hookLock and called outside it. A hook that blocks or calls
    // setHandlerHook cannot deadlock on that lock, and a hook replaced meanwhile still finishes
    // its current call.
    void hook (HandlerCall call, Vst::ParamID id, double value)
    {
        HandlerHook hookNow;
        {
            const std::lock_guard<std::mutex> lock (instance.hookLock);
            hookNow = instance.handlerHook;
        }
        if (hookNow)
            hookNow (call, id, value);
    }

    Instance& instance;
};

// The host's side of one instance: edits on their way to the processor, what the process call
// hands over, and the connection points.
struct Instance::HostSide
{
    // Guards only pending, which edits from any thread append to.
    std::mutex mutex;
    std::vector<std::pair<Vst::ParamID, double>> pending;

    // Audio thread only.
    std::vector<std::pair<Vst::ParamID, double>> taken;
    // in carries the taken values to the processor; out is cleared each block and offered for the
    // processor's output changes.
    FixedParameterChanges in, out;
    FixedEventList events;
    // Pitch of the last note on, or -1 once its note off has been sent.
    int lastNote = -1;

    // Interfaces obtained through queryOf, released in Instance::release.
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;

    void push (Vst::ParamID id, double value)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        pending.emplace_back (id, value);
    }
};

// Runs on the plug-in's thread: the hook sees the edit first, then the edit is queued like
// automation so the processor gets it with the next block.
tresult PLUGIN_API Instance::Handler::performEdit (Vst::ParamID id, Vst::ParamValue value)
{
    hook (HandlerCall::performEdit, id, value);
    instance.changes->push (id, value);
    return kResultOk;
}

Instance::Instance() : handler (std::make_unique<Handler> (*this)), changes (std::make_unique<HostSide>()) {}

// Any failure sets error and returns null; the partly built instance is then destroyed, and its
// destructor releases what was made so far.
std::unique_ptr<Instance> Instance::create (RawVst3Module& module, juce::String& error)
{
    auto* factory = static_cast<IPluginFactory*> (module.pluginFactory());
    if (factory == nullptr)
    {
        error = "no factory";
        return nullptr;
    }

    std::unique_ptr<Instance> instance (new Instance());
    // Stops at the first audio-effect class the factory can create; classes that fail to create
    // are skipped.
    for (int32 i = 0; i < factory->countClasses() && instance->component == nullptr; ++i)
    {
        PClassInfo info;
        if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
        {
            void* obj = nullptr;
            if (factory->createInstance (info.cid, Vst::IComponent::iid, &obj) == kResultOk)
                instance->component = static_cast<Vst::IComponent*> (obj);
        }
    }
    if (instance->component == nullptr)
    {
        error = "no audio module class";
        return nullptr;
    }
    // Thanks to the short-circuit, processor is queried only after initialize succeeds.
    if (instance->component->initialize (&hostApplication()) != kResultOk
        || (instance->processor = vst3::queryOf<Vst::IAudioProcessor> (instance->component)) == nullptr)
    {
        error = "the component does not initialise";
        return nullptr;
    }

    TUID controllerClass;
    void* obj = nullptr;
    // getControllerClassId must answer kResultTrue, and a null object despite kResultOk also
    // counts as failure.
    if (instance->component->getControllerClassId (controllerClass) != kResultTrue
        || factory->createInstance (controllerClass, Vst::IEditController::iid, &obj) != kResultOk || obj == nullptr)
    {
        error = "no edit controller";
        return nullptr;
    }
    instance->controller = static_cast<Vst::IEditController*> (obj);
    if (instance->controller->initialize (&hostApplication()) != kResultOk)
    {
        error = "the controller does not initialise";
        return nullptr;
    }

    auto& c = *instance->changes;
    c.componentPoint = vst3::queryOf<Vst::IConnectionPoint> (instance->component);
    c.controllerPoint = vst3::queryOf<Vst::IConnectionPoint> (instance->controller);
    if (c.componentPoint == nullptr || c.controllerPoint == nullptr)
    {
        error = "no connection points";
        return nullptr;
    }
    // The two sides are connected both ways before the handler is set, so they can exchange
    // messages from here on.
    c.componentPoint->connect (c.controllerPoint);
    c.controllerPoint->connect (c.componentPoint);
    instance->connected = true;
    instance->controller->setComponentHandler (instance->handler.get());

    // The component's current state, rewound to its start, brings the controller's parameters into
    // line with the processor; neither call's result is checked.
    MemoryStream state;
    instance->component->getState (&state);
    state.seek (0, IBStream::kIBSeekSet, nullptr);
    instance->controller->setComponentState (&state);
    return instance;
}

Instance::~Instance() { release(); }

// Each step checks its pointer or flag and everything ends null, so a later call, such as the
// destructor's after an explicit release, does nothing more.
void Instance::release()
{
    deactivate();

    auto& c = *changes;
    // Disconnected both ways before either side is terminated.
    if (connected)
    {
        c.componentPoint->disconnect (c.controllerPoint);
        c.controllerPoint->disconnect (c.componentPoint);
    }
    if (c.componentPoint != nullptr)
        c.componentPoint->release();
    if (c.controllerPoint != nullptr)
        c.controllerPoint->release();

    const auto releaseController = [this]
    {
        if (controller != nullptr)
        {
            // The handler is withdrawn before terminate; the handler object itself lives on with
            // the Instance.
            controller->setComponentHandler (nullptr);
            controller->terminate();
            controller->release();
        }
    };
    const auto releaseComponent = [this]
    {
        // processor came from queryOf, so it holds a reference of its own, given back before the
        // component's last.
        if (processor != nullptr)
            processor->release();
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
    };

    if (releaseControllerLast)
    {
        releaseComponent();
        releaseController();
    }
    else
    {
        releaseController();
        releaseComponent();
    }
    component = nullptr;
    processor = nullptr;
    controller = nullptr;
    c.componentPoint = c.controllerPoint = nullptr;
    connected = false;
}

void Instance::setHandlerHook (HandlerHook hook)
{
    const std::lock_guard<std::mutex> lock (hookLock);
    handlerHook = std::move (hook);
}

// The plug-in's answer is returned, but the requests are stored anyway and the buffers follow what
// the plug-in then reports, so a refused arrangement still gets matching buffers. Buffers are
// rebuilt only at the next activate.
bool Instance::setBuses (const std::vector<int>& inputs, const std::vector<int>& outputs)
{
    const bool accepted = vst3::setBuses (*component, *processor, inputs, outputs);
    askedInputs = inputs;
    askedOutputs = outputs;

    // The host's buffers: the agreed channels of every bus it switched on.
    const auto used = [this] (bool input, const std::vector<int>& asked)
    {
        // Example: the plug-in reports inputs {2, 2} and {2, 0} was asked, giving {2, 0}; buses
        // beyond the end of asked are switched off too.
        auto counts = arrangement (input);
        for (size_t bus = 0; bus < counts.size(); ++bus)
            if (bus >= asked.size() || asked[bus] == 0)
                counts[bus] = 0;
        return counts;
    };
    inputChannels = used (true, inputs);
    outputChannels = used (false, outputs);
    return accepted;
}

std::vector<int> Instance::arrangement (bool input) const
{
    return vst3::busChannels (*component, *processor, input);
}

// On failure active stays false and the previous rate, block size and mode are kept; setActive is
// not called when setupProcessing fails.
bool Instance::activate (double sampleRate, int maxBlockSize, bool offlineMode)
{
    Vst::ProcessSetup setup { offlineMode ? Vst::kOffline : Vst::kRealtime, Vst::kSample32, maxBlockSize, sampleRate };
    if (processor->setupProcessing (setup) != kResultOk || component->setActive (true) != kResultOk)
        return false;
    // The result of setProcessing is not checked.
    processor->setProcessing (true);
    active = true;
    offline = offlineMode;
    maxBlock = maxBlockSize;
    rate = sampleRate;
    allocateBuffers();
    return true;
}

void Instance::allocateBuffers()
{
    // Both are empty only before any setBuses call, or when the plug-in has no buses.
    if (inputChannels.empty() && outputChannels.empty())
    {
        // Buses as the plug-in holds them by default: the main buses on, the others off.
        inputChannels = arrangement (true);
        outputChannels = arrangement (false);
        // Example: outputs {2, 2, 2} become {2, 0, 0}.
        for (auto* counts : { &inputChannels, &outputChannels })
            for (size_t bus = 1; bus < counts->size(); ++bus)
                (*counts)[bus] = 0;
    }

    channelMemory.clear();
    channelPointers.clear();
    busBuffers.clear();
    // Inputs first, then outputs, so busBuffers entry numInputs is the first output bus, which
    // process relies on.
    for (auto* counts : { &inputChannels, &outputChannels })
        for (int channels : *counts)
        {
            auto& pointers = channelPointers.emplace_back();
            for (int ch = 0; ch < channels; ++ch)
                pointers.push_back (channelMemory.emplace_back ((size_t) std::max (1, maxBlock), 0.0f).data());
        }
    for (auto& pointers : channelPointers)
    {
        Vst::AudioBusBuffers b;
        b.numChannels = (int32) pointers.size();
        b.silenceFlags = 0;
        // A switched-off bus is passed with no channels and a null channel array.
        b.channelBuffers32 = pointers.empty() ? nullptr : pointers.data();
        busBuffers.push_back (b);
    }
}

// When setBuses was never called, the plug-in's default buses stay, and only setup and activation
// are repeated with the stored rate, block size and mode.
bool Instance::reconnect()
{
    deactivate();
    if (! askedInputs.empty() || ! askedOutputs.empty())
        if (! setBuses (std::vector<int> (askedInputs), std::vector<int> (askedOutputs)))
            return false;
    return activate (rate, maxBlock, offline);
}

// Does nothing when inactive, so release and reconnect may call it at any point.
void Instance::deactivate()
{
    if (! active)
        return;
    processor->setProcessing (false);
    component->setActive (false);
    active = false;
}

bool Instance::process (const Block& block)
{
    // Refuses without calling the plug-in when inactive, or when the block is longer than the
    // buffers allocated at activation.
    if (! active || block.numSamples > maxBlock)
        return false;

    const int n = block.numSamples;
    auto& c = *changes;
    const auto numInputs = inputChannels.size();

    // The lead on the main input, a chord on the sidechain.
    for (size_t bus = 0; bus < numInputs; ++bus)
        for (auto* samples : channelPointers[bus])
            for (int i = 0; i < n; ++i)
            {
                // The phase follows the running samplePosition, so tones continue across blocks:
                // at 44100 Hz, sample 44100 gives t = 2π, one second in.
                const double t = 2.0 * juce::MathConstants<double>::pi * (double) (samplePosition + i) / rate;
                // Bus 0 gets a 220 Hz sine at 0.3, and every other input bus gets two sines at 0.1
                // each; all channels of a bus carry the same signal.
                samples[i] = bus == 0 ? (float) (0.3 * std::sin (220.0 * t))
                                      : (float) (0.1 * (std::sin (261.63 * t) + std::sin (329.63 * t)));
            }

    // Parameter changes edited since the last block, at its start.
    {
        const std::lock_guard<std::mutex> lock (c.mutex);
        // Swapping with the empty taken vector takes the queue in constant time under the lock.
        // taken is cleared after use, so the next swap again leaves pending empty.
        c.taken.swap (c.pending);
    }
    c.in.clear();
    for (const auto& [id, value] : c.taken)
    {
        int32 index = 0;
        // Each queued value becomes a point at sample offset 0; if no queue is returned, the value
        // is dropped.
        if (auto* queue = c.in.addParameterData (id, index))
            queue->addPoint (0, value, index);
    }
    c.taken.clear();
    c.out.clear();

    c.events.clear();
    // Example: notePitch 60 sends note on 60 and remembers it; a later -1 sends note off 60;
    // another negative pitch then sends nothing, since lastNote is already -1.
    if (block.notePitch != 0)
    {
        Vst::Event e {};
        if (block.notePitch > 0)
        {
            e.type = Vst::Event::kNoteOnEvent;
            // Channel 0, tuning 0, velocity 0.8, length 0, note id -1.
            e.noteOn = { 0, (int16) block.notePitch, 0.0f, 0.8f, 0, -1 };
            c.lastNote = block.notePitch;
            c.events.addEvent (e);
        }
        else if (c.lastNote >= 0)
        {
            e.type = Vst::Event::kNoteOffEvent;
            e.noteOff = { 0, (int16) c.lastNote, 0.0f, -1, 0.0f };
            c.lastNote = -1;
            c.events.addEvent (e);
        }
    }

    Vst::ProcessContext context {};
    // Tempo is always marked valid at a fixed 120; only the playing flag follows the block.
    context.state = (block.playing ? Vst::ProcessContext::kPlaying : 0) | Vst::ProcessContext::kTempoValid;
    context.sampleRate = rate;
    context.projectTimeSamples = samplePosition;
    context.tempo = 120.0;

    Vst::ProcessData data;
    data.processMode = offline ? Vst::kOffline : Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = n;
    data.numInputs = (int32) numInputs;
    data.numOutputs = (int32) outputChannels.size();
    data.inputs = numInputs == 0 ? nullptr : busBuffers.data();
    // Outputs start right after the inputs in busBuffers, in the order allocateBuffers filled it.
    data.outputs = outputChannels.empty() ? nullptr : busBuffers.data() + numInputs;
    data.inputParameterChanges = &c.in;
    data.outputParameterChanges = &c.out;
    data.inputEvents = &c.events;
    data.processContext = &context;

    const bool ok = processor->process (data) == kResultOk;
    // The position advances even when the call fails, keeping tone phase and project time in step
    // with the blocks sent.
    samplePosition += n;

    bool finite = true;
    // Only output buses are checked; a sample fails if it is not finite or its magnitude is 100 or
    // more.
    for (size_t bus = numInputs; bus < channelPointers.size(); ++bus)
        for (auto* samples : channelPointers[bus])
            for (int i = 0; i < n; ++i)
                finite = finite && std::isfinite (samples[i]) && std::abs (samples[i]) < 100.0f;
    return ok && finite;
}

std::vector<char> Instance::componentState() const
{
    MemoryStream stream;
    // The result of getState is not checked; the stream holds whatever was written, possibly
    // nothing.
    component->getState (&stream);
    return stream.contents();
}

std::vector<char> Instance::controllerState() const
{
    MemoryStream stream;
    controller->getState (&stream);
    return stream.contents();
}

bool Instance::loadState (const std::vector<char>& componentData, const std::vector<char>& controllerData)
{
    // Only the component's answer counts: a controller may keep no state of its own and answer
    // kNotImplemented.
    MemoryStream forComponent (componentData), forController (componentData);
    const bool ok = component->setState (&forComponent) == kResultOk;
    controller->setComponentState (&forController);
    if (! controllerData.empty())
    {
        MemoryStream own (controllerData);
        // The controller's answer is not checked, so a controller without state of its own does
        // not fail the load.
        controller->setState (&own);
    }
    return ok;
}

Vst::ParamID Instance::parameterId (const juce::String& title) const
{
    // Linear scan; the first parameter whose converted title matches exactly wins.
    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        if (controller->getParameterInfo (i, info) == kResultOk && fromString128 (info.title) == title)
            return info.id;
    }
    return Vst::kNoParamId;
}

void Instance::edit (Vst::ParamID id, double normalised)
{
    // The result is not checked; the value is queued for the processor whether or not the
    // controller accepts it.
    controller->setParamNormalized (id, normalised);
    changes->push (id, normalised);
}

void Instance::automate (Vst::ParamID id, double normalised) { changes->push (id, normalised); }


std::unique_ptr<Editor> Instance::openEditor (HostGui& gui)
{
    if (! gui.hasDisplay())
        return nullptr;
    auto* view = controller->createView (Vst::ViewType::kEditor);
    if (view == nullptr)
        return nullptr;

    // The editor exists before the platform check, so a refusal there releases the view through
    // Editor's destructor; the window is still 0 then, so none is destroyed.
    std::unique_ptr<Editor> editor (new Editor (gui, view));
    if (view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID) != kResultTrue)
        return nullptr;

    // 400 by 300 is used if getSize does not overwrite r.
    ViewRect r (0, 0, 400, 300);
    view->getSize (&r);
    editor->window = gui.createWindow (r.getWidth(), r.getHeight());
    view->setFrame (editor->frame.get());
    // On refusal the view is released here and view set to null, so the destructor only destroys
    // the window.
    if (view->attached (reinterpret_cast<void*> (editor->window), kPlatformTypeX11EmbedWindowID) != kResultTrue)
    {
        view->setFrame (nullptr);
        view->release();
        editor->view = nullptr;
        return nullptr;
    }
    editor->attached = true;
    // The size is asked again after attaching, since a view may settle its size then.
    if (view->getSize (&r) == kResultTrue)
        gui.resizeWindow (editor->window, r.getWidth(), r.getHeight());
    return editor;
}
} // namespace testsupport::vst3
