#include "shared/PresetManager.h"
#include "shared/ProcessorSupport.h"


PresetManager::PresetManager (juce::AudioProcessorValueTreeState& state, const juce::String& productName,
                              std::vector<FactoryPreset> factory)
    : PresetManager (state, std::move (factory), defaultPresetFolder (productName))
{
}

PresetManager::PresetManager (juce::AudioProcessorValueTreeState& state, std::vector<FactoryPreset> factory,
                              const juce::File& folder)
    : apvts (state), factoryPresets (std::move (factory)), presetFolder (folder)
{
    if (! presetFolder.exists())
        presetFolder.createDirectory(); // failure shows up later as an empty user list

    currentPresetName = firstFactoryName();
}

juce::File PresetManager::defaultPresetFolder (const juce::String& productName)
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Sorivanta")
        .getChildFile (productName)
        .getChildFile ("Presets");
}

namespace
{
// The framework's parser walks invalid UTF-8 past the end of its buffer, so a damaged file
// is checked before it gets there and counts as unreadable.
std::unique_ptr<juce::XmlElement> parsePresetFile (const juce::File& file)
{
    juce::MemoryBlock data;

    if (! file.loadFileAsData (data) || data.isEmpty())
        return {};

    const auto* bytes = static_cast<const char*> (data.getData());
    auto size = (int) data.getSize();

    if (size >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (bytes)
                      || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (bytes)))
        return juce::XmlDocument::parse (data.toString());

    if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (bytes))
    {
        bytes += 3;
        size -= 3;
    }

    if (! juce::CharPointer_UTF8::isValidString (bytes, size))
        return {};

    return juce::XmlDocument::parse (juce::String::fromUTF8 (bytes, size));
}
} // namespace

juce::String PresetManager::firstFactoryName() const
{
    return factoryPresets.empty() ? juce::String() : juce::String (factoryPresets.front().name);
}

juce::StringArray PresetManager::getUserPresetNames() const
{
    juce::StringArray names;

    if (! presetFolder.isDirectory())
        return names;

    for (const auto& file : presetFolder.findChildFiles (juce::File::findFiles, false, "*.xml"))
        names.add (file.getFileNameWithoutExtension());

    names.sort (true);
    return names;
}

juce::StringArray PresetManager::getAllPresetNames() const
{
    juce::StringArray names;

    for (const auto& preset : factoryPresets)
        names.add (preset.name);

    names.addArray (getUserPresetNames());
    return names;
}

bool PresetManager::isUserPreset (const juce::String& name) const
{
    for (const auto& preset : factoryPresets)
        if (name == preset.name)
            return false;

    return getUserPresetNames().contains (name, false);
}

void PresetManager::setAllToDefaults()
{
    for (auto* param : apvts.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            ranged->setValueNotifyingHost (ranged->getDefaultValue());
}

void PresetManager::loadPreset (const juce::String& name)
{
    for (const auto& preset : factoryPresets)
    {
        if (name != preset.name)
            continue;

        setAllToDefaults();

        for (const auto& entry : preset.values)
        {
            auto* param = entry.paramId != nullptr ? apvts.getParameter (entry.paramId) : nullptr;

            if (param == nullptr)
                continue;

            const auto& range = param->getNormalisableRange();
            param->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (entry.value)));
        }

        currentPresetName = name;
        return;
    }

    const auto file = presetFolder.getChildFile (name + ".xml");

    if (! file.existsAsFile())
        return;

    const auto xml = parsePresetFile (file);
    if (xml == nullptr)
        return;

    // A dropped non-finite entry returns its parameter to the default, like any missing one.
    const auto loaded = processorsupport::treeForState (*xml, apvts.state.getType());
    if (! loaded.isValid())
        return;

    apvts.replaceState (loaded);
    currentPresetName = name;
}

void PresetManager::savePreset (const juce::String& name)
{
    const auto clean = juce::File::createLegalFileName (name).trim();

    if (clean.isEmpty())
        return;

    if (! presetFolder.exists())
        presetFolder.createDirectory();

    const auto xml = apvts.copyState().createXml();

    if (xml == nullptr)
        return;

    // Only a file that really landed on disk becomes the current preset.
    if (xml->writeTo (presetFolder.getChildFile (clean + ".xml")))
        currentPresetName = clean;
}

void PresetManager::deletePreset (const juce::String& name)
{
    if (! isUserPreset (name))
        return;

    presetFolder.getChildFile (name + ".xml").deleteFile();

    if (currentPresetName == name)
        currentPresetName = firstFactoryName();
}

void PresetManager::stepPreset (int step)
{
    const auto names = getAllPresetNames();
    const auto n = names.size();

    if (n == 0)
        return;

    const auto i = juce::jmax (0, names.indexOf (currentPresetName, false));
    const auto j = (n + i + (step % n)) % n;
    loadPreset (names[j]);
}

void PresetManager::resetToDefaults()
{
    setAllToDefaults();
}
