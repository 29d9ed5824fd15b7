#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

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
} // namespace testsupport
