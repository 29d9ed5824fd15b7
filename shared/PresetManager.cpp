#include "shared/PresetManager.h"
#include "shared/ProcessorSupport.h"

#include <cstdio>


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
// A preset is a few kilobytes. Anything far larger is not one, and reading it whole would stall
// the message thread and take its size in memory.
constexpr juce::int64 maxPresetFileBytes = 4 * 1024 * 1024;

// Most file systems allow 255 bytes per file name; ".xml" takes four of them.
constexpr size_t maxFileNameBytes = 255;
const juce::String presetExtension (".xml");

// Another instance saves by renaming a finished file into place; on some systems the file is
// briefly gone or locked while that happens, so a load that cannot read it waits a little.
constexpr int missingFileRetries = 5;
constexpr int missingFileRetryMs = 20;
const juce::String saveTempPrefix (".preset-");
const juce::String saveTempSuffix (".tmp");

bool saveInProgress (const juce::File& folder)
{
    return folder.getNumberOfChildFiles (juce::File::findFiles, saveTempPrefix + "*" + saveTempSuffix) > 0;
}

// The framework's own safe write, used by earlier versions and left behind when a save dies
// midway, puts "<name>_temp<hex>.xml" beside the presets; those are not presets.
bool isFrameworkTempName (const juce::String& name)
{
    const auto at = name.lastIndexOf ("_temp");
    if (at < 0)
        return false;

    const auto tail = name.substring (at + 5);
    return tail.isNotEmpty() && tail[0] != '_' && tail.containsOnly ("0123456789abcdef_");
}

bool readPresetBytes (const juce::File& file, juce::MemoryBlock& data)
{
    data.reset();

    if (! file.existsAsFile())
        return false;

    juce::FileInputStream in (file);

    if (in.failedToOpen() || in.getTotalLength() > maxPresetFileBytes)
        return false;

    // One byte more than allowed tells a file that grew since it was measured.
    in.readIntoMemoryBlock (data, (ssize_t) maxPresetFileBytes + 1);
    return ! data.isEmpty() && (juce::int64) data.getSize() <= maxPresetFileBytes;
}

// The framework's parser walks invalid UTF-8 past the end of its buffer, so a damaged file
// is checked before it gets there and counts as unreadable. Sizes fit an int: they were
// bounded on reading.
std::unique_ptr<juce::XmlElement> parsePresetData (const juce::MemoryBlock& data)
{
    const auto* bytes = static_cast<const char*> (data.getData());
    auto size = (int) data.getSize();

    if (size >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (bytes)
                      || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (bytes)))
        return juce::XmlDocument::parse (juce::String::createStringFromData (bytes, size));

    if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (bytes))
    {
        bytes += 3;
        size -= 3;
    }

    if (! juce::CharPointer_UTF8::isValidString (bytes, size))
        return {};

    return juce::XmlDocument::parse (juce::String::fromUTF8 (bytes, size));
}

// The whole file goes to a hidden name beside the target first, and one rename swaps it in:
// another instance never lists a half-written preset or finds the name missing.
bool writePresetFile (const juce::XmlElement& xml, const juce::File& target)
{
    const auto temp = target.getSiblingFile (saveTempPrefix + juce::Uuid().toString() + saveTempSuffix);
    bool written = false;

    {
        juce::FileOutputStream out (temp);

        if (out.openedOk())
        {
            xml.writeTo (out, juce::XmlElement::TextFormat());
            out.flush();
            written = ! out.getStatus().failed();
        }
    }

    if (written)
    {
       #if JUCE_WINDOWS
        // A reader holding the target open makes the replace fail for a moment.
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            if (temp.replaceFileIn (target))
                return true;
            juce::Thread::sleep (20);
        }
       #else
        // rename replaces the target in one step; the framework's move deletes it first.
        if (std::rename (temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
            return true;
       #endif
    }

    temp.deleteFile();
    return false;
}

// The file system's limit is in bytes, so long names of multi-byte characters are cut further,
// on whole characters.
juce::String cleanPresetName (const juce::String& name)
{
    auto clean = juce::File::createLegalFileName (name).trim();

    while (clean.getNumBytesAsUTF8() + (size_t) presetExtension.length() > maxFileNameBytes)
        clean = clean.dropLastCharacters (1);

    return clean.trimEnd();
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

    for (const auto& file : presetFolder.findChildFiles (juce::File::findFiles, false, "*" + presetExtension))
        if (! isFrameworkTempName (file.getFileNameWithoutExtension()))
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

bool PresetManager::isFactoryName (const juce::String& name) const
{
    for (const auto& preset : factoryPresets)
        if (name == preset.name)
            return true;

    return false;
}

bool PresetManager::isUserPreset (const juce::String& name) const
{
    return ! isFactoryName (name) && getUserPresetNames().contains (name, false);
}

void PresetManager::setAllToDefaults()
{
    for (auto* param : apvts.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            ranged->setValueNotifyingHost (ranged->getDefaultValue());
}

void PresetManager::loadPreset (const juce::String& name)
{
    applyPreset (name);
}

bool PresetManager::applyPreset (const juce::String& name)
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
        return true;
    }

    const auto file = presetFolder.getChildFile (name + presetExtension);

    juce::MemoryBlock data;

    for (int attempt = 0; ! readPresetBytes (file, data); ++attempt)
    {
        if (attempt == missingFileRetries || ! saveInProgress (presetFolder))
            return false;

        juce::Thread::sleep (missingFileRetryMs);
    }

    const auto xml = parsePresetData (data);
    if (xml == nullptr)
        return false;

    // A dropped non-finite entry returns its parameter to the default, like any missing one.
    const auto loaded = processorsupport::treeForState (*xml, apvts.state.getType());
    if (! loaded.isValid())
        return false;

    apvts.replaceState (loaded);
    currentPresetName = name;
    return true;
}

void PresetManager::savePreset (const juce::String& name)
{
    const auto clean = cleanPresetName (name);

    if (clean.isEmpty())
        return;

    if (! presetFolder.exists())
        presetFolder.createDirectory();

    const auto xml = apvts.copyState().createXml();

    if (xml == nullptr)
        return;

    // Only a file that really landed on disk becomes the current preset.
    if (writePresetFile (*xml, presetFolder.getChildFile (clean + presetExtension)))
        currentPresetName = clean;
}

void PresetManager::deletePreset (const juce::String& name)
{
    if (! isUserPreset (name))
        return;

    presetFolder.getChildFile (name + presetExtension).deleteFile();

    if (currentPresetName == name)
        currentPresetName = firstFactoryName();
}

void PresetManager::stepPreset (int step)
{
    const auto names = getAllPresetNames();
    const auto n = names.size();

    if (n == 0)
        return;

    const auto current = names.indexOf (currentPresetName, false);
    const auto target = (n + juce::jmax (0, current) + (step % n)) % n;
    const auto direction = step < 0 ? -1 : 1;
    const auto numFactory = (int) factoryPresets.size();

    // Entries that do not load (a foreign or damaged file, a user file that a factory name
    // shadows) are passed over in the step's direction; when no other entry loads, nothing changes.
    for (int k = 0; k < n; ++k)
    {
        const auto j = ((target + direction * k) % n + n) % n;

        if (k > 0 && j == current)
            return;

        if ((j < numFactory || ! isFactoryName (names[j])) && applyPreset (names[j]))
            return;
    }
}

void PresetManager::resetToDefaults()
{
    setAllToDefaults();
}
