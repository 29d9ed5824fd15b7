#pragma once

// Small pieces of a host over the plain VST3 interfaces, shared by the test hosts.
#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <vector>

namespace testsupport::vst3
{
inline Steinberg::Vst::SpeakerArrangement arrangementFor (int channels)
{
    namespace Arr = Steinberg::Vst::SpeakerArr;
    switch (channels)
    {
        case 0: return Arr::kEmpty;
        case 1: return Arr::kMono;
        case 2: return Arr::kStereo;
        default: return (Steinberg::Vst::SpeakerArrangement) ((1ull << channels) - 1);
    }
}

inline int channelsOf (Steinberg::Vst::SpeakerArrangement a)
{
    int n = 0;
    for (; a != 0; a &= a - 1)
        ++n;
    return n;
}

// The interface, with a reference the caller releases; null when the object has none.
template <typename Interface>
Interface* queryOf (Steinberg::FUnknown* object)
{
    void* result = nullptr;
    if (object == nullptr || object->queryInterface (Interface::iid, &result) != Steinberg::kResultOk)
        return nullptr;
    return static_cast<Interface*> (result);
}

// Channel count per audio bus, as a host asks for them: 0 switches a bus off (its arrangement
// stays as the plug-in holds it). True when the plug-in takes the layout.
inline bool setBuses (Steinberg::Vst::IComponent& component, Steinberg::Vst::IAudioProcessor& processor,
                      const std::vector<int>& inputChannels, const std::vector<int>& outputChannels)
{
    using namespace Steinberg;
    std::vector<Vst::SpeakerArrangement> arrangements[2];
    for (int dir = 0; dir < 2; ++dir)
    {
        const auto& counts = dir == 0 ? inputChannels : outputChannels;
        const auto direction = dir == 0 ? Vst::kInput : Vst::kOutput;
        for (size_t i = 0; i < counts.size(); ++i)
        {
            Vst::SpeakerArrangement a = arrangementFor (counts[i]);
            if (counts[i] == 0)
                processor.getBusArrangement (direction, (int32) i, a);
            arrangements[dir].push_back (a);
            component.activateBus (Vst::kAudio, direction, (int32) i, counts[i] > 0);
        }
    }
    return processor.setBusArrangements (arrangements[0].data(), (int32) arrangements[0].size(),
                                         arrangements[1].data(), (int32) arrangements[1].size())
           == kResultTrue;
}

// The channel counts the plug-in holds for its audio buses.
inline std::vector<int> busChannels (Steinberg::Vst::IComponent& component, Steinberg::Vst::IAudioProcessor& processor,
                                     bool input)
{
    using namespace Steinberg;
    const auto direction = input ? Vst::kInput : Vst::kOutput;
    std::vector<int> counts;
    for (int32 i = 0; i < component.getBusCount (Vst::kAudio, direction); ++i)
    {
        Vst::SpeakerArrangement a = 0;
        processor.getBusArrangement (direction, i, a);
        counts.push_back (channelsOf (a));
    }
    return counts;
}
} // namespace testsupport::vst3
