#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

// Pieces that both processors share: block cutting with re-timed MIDI, the saved-state block,
// the formant hysteresis and latency reporting of the engine choice, and the Reset Key handshake.
namespace processorsupport
{
//==============================================================================
// Block cutting.

// Copies the events of `source` with positions in [start, start + length) into `dest`, shifted
// by -start, in buffer order. `dest` is cleared first. Uses the raw-byte addEvent so that events
// are never copied through a temporary message; with room reserved it does not allocate.
void copyMidiRange (const juce::MidiBuffer& source, juce::MidiBuffer& dest, int start, int length);

// Hands `buffer` to `process` in pieces of at most maxPieceSize samples. A block that already
// fits goes through once, with the host's own MIDI buffer. Longer blocks go as views into the
// host's channel memory (no copy), each with its events re-timed into `scratchMidi`; events
// outside the block reach no piece. `process` is called as process (AudioBuffer<float>&, MidiBuffer&).
template <typename Process>
void forEachSubBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int maxPieceSize,
                      juce::MidiBuffer& scratchMidi, Process&& process)
{
    const int n = buffer.getNumSamples();
    const int pieceSize = juce::jmax (1, maxPieceSize);

    if (n <= pieceSize)
    {
        process (buffer, midi);
        return;
    }

    for (int start = 0; start < n; start += pieceSize)
    {
        const int len = juce::jmin (pieceSize, n - start);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, len);
        copyMidiRange (midi, scratchMidi, start, len);
        process (view, scratchMidi);
    }
}

// Bytes of MIDI reserved per piece; beyond it the framework grows the buffer.
constexpr int reservedMidiBytes = 2048;

//==============================================================================
// The parameter state's tree is a plain structure. Host threads save and load it (getState,
// setState) while the message thread's editor stores its width there and loads presets: each takes
// this lock (one for the binary) around its use of the tree. Nobody calls the host under it.
std::unique_lock<std::mutex> lockStateTree();

//==============================================================================
// Saved state: the framework's binary XML block ("VC2!", 32-bit length, one line of XML, 0).

void writeStateBlock (juce::AudioProcessorValueTreeState& state, juce::MemoryBlock& dest);

// The tree of a parsed state or preset document, when its root tag is `ownType` letter case
// aside and it holds no text (an invalid tree otherwise). It carries `ownType`'s own spelling, and
// entries whose value is not a finite number are dropped.
juce::ValueTree treeForState (const juce::XmlElement& xml, const juce::Identifier& ownType);

// Installs the tree held in the block when its root tag is the state's own type, letter case
// aside. Anything else (short, garbage, unparsable, foreign tag) is ignored. Returns whether the
// block was taken. The installed tree keeps the state's own type spelling.
bool readStateBlock (juce::AudioProcessorValueTreeState& state, const void* data, int sizeInBytes);

//==============================================================================
// Engine choice.

// The formant control counts as active above 0.01 and stays active down to 0.005 (both strict),
// so small throat movements near zero do not flip the engine back and forth.
bool formantActiveAfter (bool wasActive, float throat) noexcept;

// Audio thread, the one writer of the current type besides prepareToPlay: stores `resolvedType`
// in `currentType` when it differs; returns whether it changed.
bool takeEngineType (int resolvedType, std::atomic<int>& currentType) noexcept;

// Threads the host processes audio on: processBlock marks the thread it runs on, so that a
// parameter change a host delivers with a block is known to come from one, and the framework is
// not asked about its message thread there (it answers under a mutex, and reads the thread's id
// for a lock holder unguarded while its VST3 wrapper may be handing that role to another thread).
// Lock-free and without thread-local storage, which the C library allocates for a loaded
// plug-in on a thread's first use.
void markAudioThread() noexcept;
bool isAudioThread() noexcept;

// Only the message thread hands the latency over (under the lifecycle's engines lock, which it only
// tries): the framework keeps it in a plain field and tells its listeners on the calling thread. A
// host's call that the VST3 wrapper runs as the message thread counts (the host then hears of it
// before the call returns). Other threads raise the pending flag, which the message thread serves
// with publishPendingLatency.
inline bool mayReportLatencyNow()
{
    return ! isAudioThread() && juce::MessageManager::existsAndIsCurrentThread();
}

//==============================================================================
// A processor's life as hosts drive it: prepareToPlay, releaseResources and the destructor may
// come on any host thread (Ardour prepares on its process thread), while the message thread reads
// the engines and tells the host about latency and the Reset Key return. Never on the audio path.
class PendingUpdatePoll;

class Lifecycle
{
public:
    // Held by prepareToPlay, releaseResources and the destructor, so that they never overlap each
    // other or a reader of the engines, and around every latency the processor sets. Message-thread
    // readers only try it (see tryEngines) and come back on the next poll. Nobody calls the host
    // under it: the wrapper tells the host of a latency change from a later message.
    std::mutex engines;

    // What the editors show, which the framework keeps in plain fields that prepare on a host
    // thread writes.
    std::atomic<double> preparedRate { 0.0 };
    std::atomic<int> latency { 0 };

    std::unique_lock<std::mutex> tryEngines() { return std::unique_lock<std::mutex> (engines, std::try_to_lock); }

    // A parameter listener's work on the engines: the audio thread owns them between prepare and
    // release and goes at once; any other thread waits for a prepare or release running elsewhere.
    template <typename EngineWork>
    void withEngines (EngineWork&& work)
    {
        if (isAudioThread())
        {
            work();
            return;
        }
        const std::lock_guard<std::mutex> lock (engines);
        work();
    }

    // releaseResources: the span in which work may call the host ends, then `releaseEngines` runs
    // under the engines lock.
    template <typename ReleaseEngines>
    void release (ReleaseEngines&& releaseEngines)
    {
        setPrepared (false);
        const std::lock_guard<std::mutex> lock (engines);
        releaseEngines();
    }

    // Message-thread work (which may call the host) runs inside a Work; none starts once closed.
    class Work
    {
    public:
        explicit Work (Lifecycle& l) : owner (l.enter() ? &l : nullptr) {}
        ~Work() { if (owner != nullptr) owner->leave(); }
        explicit operator bool() const noexcept { return owner != nullptr; }
        Work (const Work&) = delete;
        Work& operator= (const Work&) = delete;

    private:
        Lifecycle* owner;
    };

    // First thing in the destructor: no new work starts, and work already running on another
    // thread is let finish. That work is short and runs its host calls only while the plug-in is
    // prepared (see mayCallHost), and hosts release a plug-in only after deactivating it.
    void close() noexcept;

    // prepareToPlay and releaseResources mark the span in which the message thread's work may call
    // the host; outside it the work stays pending until the next prepare, and its poll sleeps.
    void setPrepared (bool isPrepared);
    bool mayCallHost() const noexcept { return prepared.load() && ! closed.load(); }

private:
    friend class PendingUpdatePoll;
    bool enter() noexcept;
    void leave() noexcept;

    PendingUpdatePoll* poll = nullptr;
    std::atomic<int> running { 0 };
    std::atomic<bool> closed { false }, prepared { false };
    std::atomic<std::thread::id> worker {};
};

//==============================================================================
// Work handed to the message thread: a flag raised, then an asynchronous update. Only the message
// thread posts the update itself. From the audio thread a post takes the message queue's lock, and
// on Linux it allocates: the framework's queue frees its storage whenever it runs empty and grows
// it again on the next post. Other threads leave the flag raised for the processor's
// PendingUpdatePoll, which the message thread runs.
inline void requestAsyncUpdate (juce::AsyncUpdater& updater)
{
    if (! isAudioThread() && juce::MessageManager::existsAndIsCurrentThread())
        updater.triggerAsyncUpdate();
}

// Looks at a processor's pending flags on the message thread, 30 times a second while it is
// prepared, and runs its asynchronous update when one is raised (the update takes each flag with an
// atomic exchange). Unprepared, nothing pending may call the host, and the message thread sleeps.
// Declared after the flags, so that it stops before they go.
// A timer stopped on another thread does not wait for a callback that is running (the framework
// only takes its timer list's lock around the list), so the update runs inside the processor's
// Lifecycle::Work, and the processor closes that before anything goes.
class PendingUpdatePoll : private juce::Timer
{
public:
    PendingUpdatePoll (Lifecycle& lifecycle, juce::AsyncUpdater& updater,
                       std::initializer_list<const std::atomic<bool>*> flags);
    ~PendingUpdatePoll() override;

private:
    friend class Lifecycle;
    void timerCallback() override;

    Lifecycle& lifecycle;
    juce::AsyncUpdater& updater;
    std::vector<const std::atomic<bool>*> flags;
};

// With the lifecycle's engines lock held: the processor's latency, for the host and the editors.
inline void setLatency (juce::AudioProcessor& processor, Lifecycle& lifecycle, int latency)
{
    lifecycle.latency.store (latency);
    processor.setLatencySamples (latency);
}

// prepareToPlay: `prepareEngines` (which returns the latency to report) under the engines lock, then
// the rate and latency the editors show, then the span in which the message thread's work may call
// the host begins.
template <typename PrepareEngines>
void prepare (juce::AudioProcessor& processor, Lifecycle& lifecycle, double sampleRate, PrepareEngines&& prepareEngines)
{
    const std::lock_guard<std::mutex> engines (lifecycle.engines);
    const int latency = prepareEngines();
    lifecycle.preparedRate.store (sampleRate);
    setLatency (processor, lifecycle, latency);
    lifecycle.setPrepared (true);
}

// Reports the latency of engine type `type` (at once when allowed and the engines are free, else
// deferred) and, when reported, remembers the type the host was told about in `reportedType`.
template <typename LatencyOfType>
void reportLatency (juce::AudioProcessor& processor, Lifecycle& lifecycle, juce::AsyncUpdater& updater,
                    std::atomic<bool>& latencyPending, std::atomic<int>& reportedType, int type, bool reportNow,
                    LatencyOfType&& latencyOf)
{
    if (reportNow && lifecycle.mayCallHost())
    {
        const auto engines = lifecycle.tryEngines();
        if (! engines.owns_lock())
            return reportLatency (processor, lifecycle, updater, latencyPending, reportedType, type, false, latencyOf);
        reportedType.store (type, std::memory_order_relaxed);
        setLatency (processor, lifecycle, latencyOf (type));
    }
    else
    {
        latencyPending.store (true);
        requestAsyncUpdate (updater);
    }
}

// Audio thread, after taking the engine type of this block: when the host was last told about
// another type (a change the message thread resolved with older inputs, or an offline switch),
// one deferred report is asked for, unless one is already waiting.
inline void askForLatencyReportIfStale (juce::AsyncUpdater& updater, std::atomic<bool>& latencyPending,
                                        const std::atomic<int>& reportedType, int currentType)
{
    if (currentType != reportedType.load (std::memory_order_relaxed) && ! latencyPending.load())
    {
        latencyPending.store (true);
        requestAsyncUpdate (updater);
    }
}

// The engine-type step both processors take with the type their inputs resolve to. The audio thread
// (every block) is the one writer of `currentType` and of the slots' types (`applyToSlots`), and
// asks for a report when the host was told about another type. Any other thread only reports the
// latency of the resolved type when the host was told another one: at once on the message thread,
// else deferred. Two writers each doing load, compare and store could leave the type, the slots
// and the reported latency disagreeing with the final inputs.
template <typename ApplyToSlots, typename LatencyOfType>
void followEngineType (juce::AudioProcessor& processor, Lifecycle& lifecycle, juce::AsyncUpdater& updater, int type,
                       bool fromAudioThread,
                       std::atomic<int>& currentType, std::atomic<int>& reportedType, std::atomic<bool>& latencyPending,
                       ApplyToSlots&& applyToSlots, LatencyOfType&& latencyOf)
{
    if (fromAudioThread)
    {
        if (takeEngineType (type, currentType))
            applyToSlots (type);
        askForLatencyReportIfStale (updater, latencyPending, reportedType, type);
        return;
    }

    if (type != reportedType.load (std::memory_order_relaxed))
        reportLatency (processor, lifecycle, updater, latencyPending, reportedType, type, mayReportLatencyNow(),
                       latencyOf);
}

// Message thread: publishes a deferred latency report if one is pending, for the type that the
// inputs resolve to once the flag is taken. While the engines are being prepared or released, or
// the plug-in is not prepared, the report stays pending.
template <typename Resolve, typename LatencyOfType>
void publishPendingLatency (juce::AudioProcessor& processor, Lifecycle& lifecycle, std::atomic<bool>& latencyPending,
                            std::atomic<int>& reportedType, Resolve&& resolve, LatencyOfType&& latencyOf)
{
    if (! latencyPending.load() || ! lifecycle.mayCallHost())
        return;
    const auto engines = lifecycle.tryEngines();
    if (! engines.owns_lock() || ! latencyPending.exchange (false))
        return;
    const int type = resolve();
    reportedType.store (type, std::memory_order_relaxed);
    setLatency (processor, lifecycle, latencyOf (type));
}

//==============================================================================
// Reset Key handshake. The "key_reset" parameter is a momentary trigger: a change to 0.5 or more
// raises a request for the audio thread and a pending return to 0 for the message thread.

// Any thread (parameterChanged). Returns whether the value raised a request.
bool requestKeyReset (float value, std::atomic<bool>& requested, std::atomic<bool>& pending,
                      juce::AsyncUpdater& updater);

// Audio thread: takes the request; several requests before it runs give one reset.
inline bool takeKeyResetRequest (std::atomic<bool>& requested) noexcept { return requested.exchange (false); }

// Message thread (handleAsyncUpdate): returns "key_reset" to 0 inside a change gesture when a
// return is pending and the parameter exists. It tells the host, so it waits (pending) while the
// plug-in is not prepared.
void completeKeyReset (juce::AudioProcessorValueTreeState& state, const Lifecycle& lifecycle, std::atomic<bool>& pending,
                       const juce::String& parameterId = "key_reset");

//==============================================================================
// Averages the first one or two of `numChannels` channels of `input` into `mono` (n samples);
// non-finite samples become 0 so that one bad sample cannot poison the analysers and engines.
// With no channels, `mono` is silence.
void sumToMono (const juce::AudioBuffer<float>& input, int numChannels, float* mono, int n) noexcept;

//==============================================================================
// Bypass. A host that bypasses a plug-in through the VST3 wrapper's Bypass parameter still
// compensates the latency the plug-in reports, so the bypassed output must be the main input
// delayed by exactly that latency. The delay is fed with every piece, bypassed or not, so that
// switching bypass on puts out correctly delayed input at once.
class BypassDelay
{
public:
    static constexpr int maxChannels = 2;

    // prepareToPlay: room for delays up to `maxDelay` behind pieces of up to `maxPiece` samples;
    // the history is silence. The only call that allocates.
    void prepare (int maxDelay, int maxPiece);

    // Audio thread: appends one piece of the main input (its first two channels; at most
    // maxPiece samples, a longer piece keeps only its end).
    void write (const juce::AudioBuffer<float>& mainInput) noexcept;

    // Audio thread, after the write of the same piece: puts the input of that piece `delay`
    // samples earlier (limited to 0 .. maxDelay) into the main output, channels mapped as the
    // processors' own output does: a mono input goes to every output channel, a stereo input
    // left to left and right to right, at the level it came in. Silence before prepare.
    void read (juce::AudioBuffer<float>& mainOutput, int delay) const noexcept;

    int getMaxDelay() const noexcept { return maxDelaySamples; }

private:
    std::vector<float> rings[maxChannels];
    int size = 0, maxDelaySamples = 0;
    int writePosition = 0, lastPieceLength = 0, channelsWritten = 0;
};

// One piece of a processor's audio path, bypassed or not. The main input goes into the bypass
// delay, then `process` (piece, midi) runs the processor's own path in place, so that engines,
// detectors and key tracking stay fed and a switch back from bypass continues in time. When
// bypassed, the main output is then replaced with the input delayed by `latency`, the latency the
// host was told (Lifecycle::latency); the sidechain and MIDI reach no output. Allocates nothing.
template <typename ProcessPiece>
void processPiece (const juce::AudioProcessor& processor, BypassDelay& bypassDelay, juce::AudioBuffer<float>& piece,
                   juce::MidiBuffer& midi, bool bypassed, int latency, ProcessPiece&& process)
{
    bypassDelay.write (processor.getBusBuffer (piece, true, 0));
    process (piece, midi);
    if (bypassed)
    {
        auto output = processor.getBusBuffer (piece, false, 0);
        bypassDelay.read (output, latency);
    }
}

//==============================================================================
bool isMonoOrStereo (const juce::AudioChannelSet& set) noexcept;
} // namespace processorsupport
