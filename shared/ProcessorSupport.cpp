#include "shared/ProcessorSupport.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace processorsupport
{
namespace
{
// The threads that ran a processBlock lately, newest overwriting oldest. A thread id the system
// hands on to a new thread may be taken for an audio thread, which only defers its reports.
std::array<std::atomic<juce::Thread::ThreadID>, 16> audioThreads {};
std::atomic<unsigned> nextAudioThreadSlot { 0 };

bool isListed (juce::Thread::ThreadID self) noexcept
{
    return std::any_of (audioThreads.begin(), audioThreads.end(),
                        [self] (const auto& slot) { return slot.load (std::memory_order_relaxed) == self; });
}
} // namespace

void markAudioThread() noexcept
{
    const auto self = juce::Thread::getCurrentThreadId();
    // The message thread itself may process (offline, or a test); it stays the message thread.
    // Asking costs the framework's mutex once per new audio thread.
    if (! isListed (self) && ! juce::MessageManager::existsAndIsCurrentThread())
        audioThreads[nextAudioThreadSlot.fetch_add (1, std::memory_order_relaxed) % audioThreads.size()].store (
            self, std::memory_order_relaxed);
}

bool isAudioThread() noexcept { return isListed (juce::Thread::getCurrentThreadId()); }

void copyMidiRange (const juce::MidiBuffer& source, juce::MidiBuffer& dest, int start, int length)
{
    dest.clear();
    const int end = start + length;

    for (auto it = source.findNextSamplePosition (start); it != source.cend(); ++it)
    {
        const auto event = *it;
        if (event.samplePosition >= end)
            break;
        dest.addEvent (event.data, event.numBytes, event.samplePosition - start);
    }
}

std::unique_lock<std::mutex> lockStateTree()
{
    static std::mutex treeLock;
    return std::unique_lock<std::mutex> (treeLock);
}

void writeStateBlock (juce::AudioProcessorValueTreeState& state, juce::MemoryBlock& dest)
{
    const auto tree = [&state]
    {
        const auto locked = lockStateTree();
        return state.copyState();
    }();
    if (auto xml = tree.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, dest);
}

namespace
{
bool holdsText (const juce::XmlElement& element)
{
    for (auto* child : element.getChildIterator())
        if (child->isTextElement() || holdsText (*child))
            return true;
    return false;
}
} // namespace

juce::ValueTree treeForState (const juce::XmlElement& xml, const juce::Identifier& ownType)
{
    // Compared directly: hasTagName asserts on a match that differs only in case.
    if (! xml.getTagName().equalsIgnoreCase (ownType.toString()))
        return {};

    // A tree of ours holds no text; text means damage (and the framework asserts on it).
    if (holdsText (xml))
        return {};

    auto loaded = juce::ValueTree::fromXml (xml);
    if (! loaded.isValid())
        return {};

    if (loaded.getType() != ownType)
    {
        // Keep the state's own spelling so that later saves and preset files stay consistent.
        juce::ValueTree renamed (ownType);
        renamed.copyPropertiesAndChildrenFrom (loaded, nullptr);
        loaded = renamed;
    }

    // A value that is not a finite number ("nan") would pass the range clamp and reach the audio
    // path; such an entry is dropped.
    for (int i = loaded.getNumChildren(); --i >= 0;)
    {
        const auto value = loaded.getChild (i).getProperty ("value");
        if (! value.isVoid() && ! std::isfinite ((double) value))
            loaded.removeChild (i, nullptr);
    }
    return loaded;
}

bool readStateBlock (juce::AudioProcessorValueTreeState& state, const void* data, int sizeInBytes)
{
    // The framework's binary XML reading, with one addition: text that is not valid UTF-8 is
    // refused up front instead of being decoded (the framework only asserts on it).
    constexpr std::uint32_t magic = 0x21324356; // "VC2!"
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magic)
        return false;

    const auto storedLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (storedLength <= 0)
        return false;

    const auto* text = static_cast<const char*> (data) + 8;
    const int length = juce::jmin (sizeInBytes - 8, storedLength);
    if (! juce::CharPointer_UTF8::isValidString (text, length))
        return false;

    const auto xml = juce::parseXML (juce::String::fromUTF8 (text, length));
    if (xml == nullptr)
        return false;

    auto loaded = treeForState (*xml, state.state.getType());
    if (! loaded.isValid())
        return false;

    // The framework would return a parameter without an entry to its default; it keeps its
    // current value instead.
    for (auto* parameter : state.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (! loaded.getChildWithProperty ("id", ranged->getParameterID()).isValid())
            {
                juce::ValueTree entry ("PARAM");
                entry.setProperty ("id", ranged->getParameterID(), nullptr);
                entry.setProperty ("value", ranged->convertFrom0to1 (ranged->getValue()), nullptr);
                loaded.appendChild (entry, nullptr);
            }

    const auto locked = lockStateTree();
    state.replaceState (loaded);
    return true;
}

void sumToMono (const juce::AudioBuffer<float>& input, int numChannels, float* mono, int n) noexcept
{
    auto finiteOrZero = [] (float x) { return std::isfinite (x) ? x : 0.0f; };

    if (numChannels >= 2)
    {
        const float* left = input.getReadPointer (0);
        const float* right = input.getReadPointer (1);
        for (int i = 0; i < n; ++i)
            mono[i] = finiteOrZero ((left[i] + right[i]) * 0.5f);
    }
    else if (numChannels == 1)
    {
        const float* in = input.getReadPointer (0);
        for (int i = 0; i < n; ++i)
            mono[i] = finiteOrZero (in[i]);
    }
    else
    {
        std::fill (mono, mono + n, 0.0f);
    }
}

bool formantActiveAfter (bool wasActive, float throat) noexcept
{
    const float magnitude = std::abs (throat);
    return wasActive ? magnitude > 0.005f : magnitude > 0.01f;
}

bool takeEngineType (int resolvedType, std::atomic<int>& currentType) noexcept
{
    if (resolvedType == currentType.load (std::memory_order_relaxed))
        return false;
    currentType.store (resolvedType, std::memory_order_relaxed);
    return true;
}

bool requestKeyReset (float value, std::atomic<bool>& requested, std::atomic<bool>& pending,
                      juce::AsyncUpdater& updater)
{
    if (! (value >= 0.5f))
        return false;

    requested.exchange (true);
    pending.store (true, std::memory_order_relaxed);
    requestAsyncUpdate (updater);
    return true;
}

void completeKeyReset (juce::AudioProcessorValueTreeState& state, const Lifecycle& lifecycle, std::atomic<bool>& pending,
                       const juce::String& parameterId)
{
    if (! lifecycle.mayCallHost() || ! pending.exchange (false))
        return;

    if (auto* parameter = state.getParameter (parameterId))
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (0.0f);
        parameter->endChangeGesture();
    }
}

bool Lifecycle::enter() noexcept
{
    running.fetch_add (1);
    if (closed.load())
    {
        running.fetch_sub (1);
        return false;
    }
    worker.store (std::this_thread::get_id());
    return true;
}

void Lifecycle::leave() noexcept { running.fetch_sub (1); }

void Lifecycle::close() noexcept
{
    closed.store (true);
    // Work on this very thread (a host that deletes the plug-in from inside a call it made) is not
    // waited for.
    while (running.load() > 0 && worker.load() != std::this_thread::get_id())
        std::this_thread::yield();
}

void Lifecycle::setPrepared (bool isPrepared)
{
    prepared.store (isPrepared);
    if (poll == nullptr)
        return;
    if (isPrepared)
        poll->startTimerHz (30);
    else
        poll->stopTimer();
}

PendingUpdatePoll::PendingUpdatePoll (Lifecycle& lifecycleToFollow, juce::AsyncUpdater& updaterToRun,
                                      std::initializer_list<const std::atomic<bool>*> flagsToWatch)
    : lifecycle (lifecycleToFollow), updater (updaterToRun), flags (flagsToWatch)
{
    lifecycle.poll = this;
}

PendingUpdatePoll::~PendingUpdatePoll()
{
    lifecycle.poll = nullptr;
    stopTimer();
}

void PendingUpdatePoll::timerCallback()
{
    const Lifecycle::Work work (lifecycle);
    if (work && std::any_of (flags.begin(), flags.end(), [] (const auto* flag) { return flag->load(); }))
        updater.handleAsyncUpdate();
}

void BypassDelay::prepare (int maxDelay, int maxPiece)
{
    maxDelaySamples = std::max (0, maxDelay);
    size = maxDelaySamples + std::max (1, maxPiece);
    for (auto& ring : rings)
        ring.assign ((size_t) size, 0.0f);
    writePosition = 0;
    lastPieceLength = 0;
    channelsWritten = 0;
}

void BypassDelay::write (const juce::AudioBuffer<float>& mainInput) noexcept
{
    const int n = mainInput.getNumSamples();
    lastPieceLength = std::min (n, size - maxDelaySamples);
    channelsWritten = std::min (mainInput.getNumChannels(), maxChannels);
    if (size <= 0 || lastPieceLength <= 0)
        return;

    const int skipped = n - lastPieceLength;
    const int first = std::min (lastPieceLength, size - writePosition);
    for (int c = 0; c < channelsWritten; ++c)
    {
        const float* in = mainInput.getReadPointer (c) + skipped;
        float* ring = rings[c].data();
        std::copy (in, in + first, ring + writePosition);
        std::copy (in + first, in + lastPieceLength, ring);
    }
    writePosition = (writePosition + lastPieceLength) % size;
}

void BypassDelay::read (juce::AudioBuffer<float>& mainOutput, int delay) const noexcept
{
    const int n = mainOutput.getNumSamples();
    if (size <= 0 || channelsWritten == 0 || n != lastPieceLength)
    {
        mainOutput.clear();
        return;
    }

    const int d = std::clamp (delay, 0, maxDelaySamples);
    const int start = ((writePosition - n - d) % size + size) % size;
    const int first = std::min (n, size - start);
    for (int c = 0; c < mainOutput.getNumChannels(); ++c)
    {
        const float* ring = rings[std::min (c, channelsWritten - 1)].data();
        float* out = mainOutput.getWritePointer (c);
        std::copy (ring + start, ring + start + first, out);
        std::copy (ring, ring + (n - first), out + first);
    }
}

bool isMonoOrStereo (const juce::AudioChannelSet& set) noexcept
{
    return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
}
} // namespace processorsupport
