#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Loads built VST3 bundles through the framework's own VST3 hosting, on the message thread, the
// way a host does.
namespace testsupport
{
struct LoadedPlugin
{
    std::unique_ptr<juce::PluginDescription> description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String error;
};

// Expects exactly one plug-in class in the bundle; otherwise `instance` is null and `error` says why.
LoadedPlugin loadVst3 (const juce::String& bundlePath, double sampleRate = 44100.0, int blockSize = 512);

// The plug-in's own parameters in order: without the wrapper's bypass and the MIDI controller
// parameters the VST3 wrapper emulates.
juce::Array<juce::AudioProcessorParameter*> ownParameters (juce::AudioPluginInstance& plugin);

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name);

// Lets asynchronous updates (latency reports, parameter returns) reach the host.
void pumpMessages (int milliseconds = 50);

// Looks every `pollMs` until the condition holds or `timeoutMs` has passed, without running the
// message loop (for what another process does); says whether it held.
bool waitFor (std::function<bool()> condition, int timeoutMs, int pollMs);

// A plug-in's own state as the framework's VST3 host keeps it (the component's bytes in base64
// inside its XML), for setStateInformation on a loaded instance; and the plug-in's own state out
// of such an instance.
juce::MemoryBlock vst3HostState (const juce::MemoryBlock& pluginState);
juce::MemoryBlock vst3PluginState (juce::AudioPluginInstance& instance);

// A plug-in's own state with the editor width stored (as saved on another monitor), and the width
// that a plug-in's own state gives back once loaded.
template <typename Processor> juce::MemoryBlock stateWithEditorWidth (int width)
{
    Processor processor;
    processor.parameters.state.setProperty ("editorWidth", width, nullptr);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

template <typename Processor> int editorWidthIn (const juce::MemoryBlock& pluginState)
{
    Processor reopened;
    reopened.setStateInformation (pluginState.getData(), (int) pluginState.getSize());
    return (int) reopened.parameters.state.getProperty ("editorWidth");
}

// The binary inside a .vst3 bundle (Contents/x86_64-linux/<name>.so).
juce::File vst3Binary (const juce::File& bundle);

// Names a binary exports to the dynamic linker itself: defined, global or weak, and not bound to
// another library's symbol version (an executable's copies of library data are left out).
std::vector<std::string> exportedSymbols (const juce::File& binary);

// The threads of this process that the plug-ins' VST3 wrapper runs as its own message thread, by
// their kernel thread ids (one per loaded plug-in module).
std::vector<int> pluginMessageThreads();

// Voluntary context switches of one thread of this process so far: how often it went to sleep.
long voluntarySwitches (int threadId);

// A VST3 bundle opened as hosts open it (dlopen with RTLD_LOCAL, ModuleEntry, GetPluginFactory)
// and driven through the plain VST3 interfaces, with none of the framework's hosting in between.
class RawVst3Effect;

class RawVst3Module
{
public:
    // As in a DAW, a module the whole program shares, opened on first use and unloaded (ModuleExit,
    // dlclose) when the tests are done, before the program exits. Null, with `error` set, when the
    // bundle cannot be opened.
    static RawVst3Module* shared (const juce::File& bundle, juce::String& error);
    static void closeShared();

    // Null, with `error` set, when the bundle cannot be opened.
    static std::unique_ptr<RawVst3Module> open (const juce::File& bundle, juce::String& error);
    ~RawVst3Module();

    // An initialised instance of the bundle's audio module class, or null.
    std::unique_ptr<RawVst3Effect> createEffect();

    // The module's Steinberg::IPluginFactory, for hosts that make their own instances.
    void* pluginFactory() const noexcept { return factory; }

private:
    RawVst3Module() = default;
    void* library = nullptr;
    void* factory = nullptr;

    friend class Vst3Session; // tests/support/Vst3Process.h: the controller and full process calls
};

class RawVst3Effect
{
public:
    ~RawVst3Effect();

    int audioBusCount (bool input) const;

    // Channel count per audio bus; 0 switches a bus off (its arrangement stays as it is).
    // True when the plug-in takes the layout.
    bool negotiate (const std::vector<int>& inputChannels, const std::vector<int>& outputChannels);
    // The channel counts the plug-in now holds for its audio buses.
    std::vector<int> arrangement (bool input) const;

    // setupProcessing, setActive (true), setProcessing (true).
    bool start (double sampleRate, int maxBlockSize);
    // setProcessing (false), setActive (false).
    void stop();

    // One process call, 32-bit. The channel lists are handed over as they are, however many
    // channels were negotiated; an empty list is a bus with no channels.
    bool process (const std::vector<std::vector<float*>>& inputs,
                  const std::vector<std::vector<float*>>& outputs, int numSamples);

private:
    friend class RawVst3Module;
    RawVst3Effect() = default;
    void* component = nullptr;
    void* processor = nullptr;
    bool active = false;

    friend class Vst3Session; // tests/support/Vst3Process.h: the controller and full process calls
};
} // namespace testsupport
