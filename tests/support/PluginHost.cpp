#include "tests/support/PluginHost.h"

namespace testsupport
{
LoadedPlugin loadVst3 (const juce::String& bundlePath, double sampleRate, int blockSize)
{
    LoadedPlugin loaded;
    if (! juce::File (bundlePath).isDirectory())
    {
        loaded.error = "no bundle at " + bundlePath;
        return loaded;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundlePath);
    if (types.size() != 1)
    {
        loaded.error = juce::String (types.size()) + " plug-in classes in " + bundlePath;
        return loaded;
    }

    loaded.description = std::make_unique<juce::PluginDescription> (*types[0]);
    loaded.instance = format.createInstanceFromDescription (*types[0], sampleRate, blockSize, loaded.error);
    return loaded;
}

juce::Array<juce::AudioProcessorParameter*> ownParameters (juce::AudioPluginInstance& plugin)
{
    juce::Array<juce::AudioProcessorParameter*> list;
    for (auto* p : plugin.getParameters())
        if (p != plugin.getBypassParameter() && ! p->getName (100).startsWith ("MIDI CC"))
            list.add (p);
    return list;
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : ownParameters (plugin))
        if (p->getName (100) == name)
            return p;
    return nullptr;
}

void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}
} // namespace testsupport
