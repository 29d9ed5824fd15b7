#pragma once

#include "tests/support/PluginHost.h"

#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// A small DAW session over the plain VST3 interfaces: instances made of a component and its edit
// controller, connected and given a component handler as hosts do; audio processing with
// parameter changes, MIDI and a transport; states saved and loaded; editors (IPlugView) embedded
// in X11 windows, with or without the run loop a Linux host offers through the view's frame.
//
// Threads, as in a host: the GUI thread creates, connects, activates and releases instances, saves
// and loads states, edits parameters and owns the editors; one audio thread at a time processes an
// active instance. The host itself keeps them apart (an instance leaves the audio graph before it
// is deactivated); everything else the plug-in must cope with.
namespace testsupport::vst3
{
// The host's GUI side: an X display for editor windows and, when offered, the run loop through
// which plug-in views on Linux get their file descriptors and timers served on the GUI thread.
class HostGui
{
public:
    explicit HostGui (bool offerRunLoop);
    ~HostGui();

    bool hasDisplay() const noexcept { return display != nullptr; }
    // The interface a view's frame hands out, or null.
    Steinberg::Linux::IRunLoop* runLoopInterface() noexcept;

    // Serves the run loop's descriptors and timers for about `milliseconds` (sleeps without one).
    void pump (int milliseconds);

    unsigned long createWindow (int width, int height);
    void resizeWindow (unsigned long window, int width, int height);
    void destroyWindow (unsigned long window);

    HostGui (const HostGui&) = delete;
    HostGui& operator= (const HostGui&) = delete;

private:
    class RunLoop;
    void* display = nullptr;
    std::unique_ptr<RunLoop> runLoop;
    std::mutex xLock;
};

// A view's frame in a host window: it offers the GUI's run loop, when there is one, and a view's
// request for another size resizes the host's window(s) through `resize`, then tells the view.
class HostFrame final : public Steinberg::IPlugFrame
{
public:
    HostFrame (HostGui& gui, std::function<void (int width, int height)> resize);

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    Steinberg::tresult PLUGIN_API resizeView (Steinberg::IPlugView* view, Steinberg::ViewRect* newSize) override;

private:
    HostGui& gui;
    std::function<void (int, int)> resize;
};

class Instance;

// One open editor in a window of its own; closed (removed, released) with this object.
class Editor
{
public:
    ~Editor();

    // The size the view reports.
    Steinberg::ViewRect size() const;
    // As a user dragging the window corner: the view constrains the size, the host window takes
    // it and the view is told. Returns the size the view settled on.
    Steinberg::ViewRect dragTo (int width, int height);
    // IPlugView::removed, the view kept for a later attach (VST3 allows it); closing then only
    // releases it.
    void detachKeepingView();
    // A host that hands the attached view a frame anew (a window docked elsewhere), here one of
    // another GUI with its own run loop, or none.
    void giveNewFrame (HostGui& other);
    // IPlugView::attached once more to the same window, without removed in between.
    void attachAgain();

    Editor (const Editor&) = delete;
    Editor& operator= (const Editor&) = delete;

private:
    friend class Instance;
    Editor (HostGui&, Steinberg::IPlugView*);

    HostGui& gui;
    Steinberg::IPlugView* view = nullptr;
    std::unique_ptr<HostFrame> frame;
    // Frames the view had before: the plug-in may still call them until the view goes.
    std::vector<std::unique_ptr<HostFrame>> earlierFrames;
    unsigned long window = 0;
    bool attached = false;
};

// A block of audio for one process call.
struct Block
{
    int numSamples = 0;
    bool playing = true;
    // A note on (or, with negative pitch, the note off of the last one) at the block start.
    int notePitch = 0;
};

class Instance
{
public:
    // Component and controller of the bundle's classes, initialised, connected both ways, given
    // the host's component handler, and the controller synchronised with the component's state.
    static std::unique_ptr<Instance> create (RawVst3Module& module, juce::String& error);
    // The host's order: deactivated, disconnected, terminated, released (the controller first or,
    // with `controllerLast`, the component first).
    ~Instance();
    // That order now, the host's own objects (the component handler) kept: a host that counts
    // references keeps them while the plug-in may still call them. Nothing else may be called after.
    void release();
    void setReleaseOrder (bool controllerLast) noexcept { releaseControllerLast = controllerLast; }

    // What the plug-in calls on the host's component handler; a hook sees each call on the
    // calling thread before it is answered (a host takes its own locks there). Set it while the
    // instance is quiet.
    enum class HandlerCall { beginEdit, performEdit, endEdit, restartComponent };
    using HandlerHook = std::function<void (HandlerCall, Steinberg::Vst::ParamID, double)>;
    void setHandlerHook (HandlerHook hook);

    // While inactive: channel counts per audio bus (0 switches a bus off). True when accepted.
    bool setBuses (const std::vector<int>& inputChannels, const std::vector<int>& outputChannels);

    // setupProcessing, setActive (true), setProcessing (true); and back.
    bool activate (double sampleRate, int maxBlockSize, bool offlineMode = false);
    void deactivate();
    int maxBlockSize() const noexcept { return maxBlock; }
    // As a host re-enables its I/O when connections change (Ardour on its process thread, between
    // process calls): deactivated, the buses asked for again, set up and activated as before.
    bool reconnect();

    // Audio thread: one process call with a tone on every input channel, the parameter changes
    // edited since the last call, and `block`'s MIDI. False when the call fails or the output is
    // not finite.
    bool process (const Block& block);

    // IComponent::getState and IEditController::getState.
    std::vector<char> componentState() const;
    std::vector<char> controllerState() const;
    // As hosts load a saved or duplicated track: IComponent::setState, then the controller's
    // setComponentState with the same data, then (when given) the controller's own state.
    bool loadState (const std::vector<char>& component, const std::vector<char>& controller = {});

    // The id of the parameter with this title, or kNoParamId.
    Steinberg::Vst::ParamID parameterId (const juce::String& title) const;
    // As a host's automation lane or generic editor: the controller gets the value at once, the
    // processor with the next process call.
    void edit (Steinberg::Vst::ParamID id, double normalised);
    // As automation the host plays back on the audio thread: the processor gets the value with
    // the next process call; the controller hears of it through the plug-in.
    void automate (Steinberg::Vst::ParamID id, double normalised);

    // createView ("editor"), given a frame and attached to a new X11 window; null when refused.
    std::unique_ptr<Editor> openEditor (HostGui& gui);
    // For hosts that embed the view themselves and read parameters as a host's generic editor does.
    Steinberg::Vst::IEditController& editController() const noexcept { return *controller; }

    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

private:
    class Handler;
    struct HostSide;
    Instance();
    std::vector<int> arrangement (bool input) const;

    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    std::unique_ptr<Handler> handler;
    // The plug-in calls its handler from its own threads, also after the host changed the hook.
    std::mutex hookLock;
    HandlerHook handlerHook;
    std::vector<int> askedInputs, askedOutputs;
    std::unique_ptr<HostSide> changes;
    bool connected = false;
    bool active = false;
    bool releaseControllerLast = false;
    bool offline = false;
    int maxBlock = 0;
    double rate = 44100.0;
    long long samplePosition = 0;
    // Channels the host hands over per bus (0 for a bus it switched off), and their memory.
    std::vector<int> inputChannels, outputChannels;
    std::vector<std::vector<float>> channelMemory;
    std::vector<std::vector<float*>> channelPointers;
    std::vector<Steinberg::Vst::AudioBusBuffers> busBuffers;
    void allocateBuffers();
};
} // namespace testsupport::vst3
