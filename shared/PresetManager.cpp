#include "shared/PresetManager.h"
#include "shared/ProcessorSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if ! JUCE_WINDOWS
 #include <fcntl.h>
 #include <unistd.h>
#endif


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

juce::Result readPresetBytes (const juce::File& file, juce::MemoryBlock& data)
{
    data.reset();

    if (! file.existsAsFile())
        return juce::Result::fail ("its file is no longer in the preset folder");

    juce::FileInputStream in (file);

    if (in.failedToOpen())
        return juce::Result::fail ("its file could not be opened (" + in.getStatus().getErrorMessage() + ")");

    const auto tooLarge = juce::Result::fail ("its file is far too large to be a preset");

    if (in.getTotalLength() > maxPresetFileBytes)
        return tooLarge;

    // One byte more than allowed tells a file that grew since it was measured.
    in.readIntoMemoryBlock (data, (ssize_t) maxPresetFileBytes + 1);

    if ((juce::int64) data.getSize() > maxPresetFileBytes)
        return tooLarge;

    return data.isEmpty() ? juce::Result::fail ("its file is empty") : juce::Result::ok();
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

// Writes all bytes or says why not. The framework's stream ignores a short write, which is how a
// full disk first shows, and would leave a cut-off preset; here the bytes go out in a loop and
// every failure keeps the system's reason.
juce::Result writeWholeFile (const juce::File& file, const void* bytes, size_t size)
{
   #if JUCE_WINDOWS
    {
        juce::FileOutputStream out (file);

        if (out.openedOk())
        {
            out.write (bytes, size);
            out.flush();
        }

        if (out.getStatus().failed())
            return out.getStatus();
    }

    return file.getSize() == (juce::int64) size ? juce::Result::ok() : juce::Result::fail ("the disk is full");
   #else
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

    if (fd < 0)
        return juce::Result::fail (std::strerror (errno));

    const auto failWith = [fd] (int error)
    {
        ::close (fd);
        return juce::Result::fail (std::strerror (error));
    };

    for (auto* next = static_cast<const char*> (bytes); size > 0;)
    {
        const auto written = ::write (fd, next, size);

        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return failWith (errno);
        }

        next += written;
        size -= (size_t) written;
    }

    if (::fsync (fd) != 0)
        return failWith (errno);

    // Some file systems report a failed write only when the file is closed.
    return ::close (fd) == 0 ? juce::Result::ok() : juce::Result::fail (std::strerror (errno));
   #endif
}

// The whole file goes to a hidden name beside the target first, and one rename swaps it in:
// another instance never lists a half-written preset or finds the name missing, and a failed
// save leaves the old preset of that name as it was.
juce::Result writePresetFile (const juce::XmlElement& xml, const juce::File& target)
{
    const auto temp = target.getSiblingFile (saveTempPrefix + juce::Uuid().toString() + saveTempSuffix);

    juce::MemoryOutputStream text;
    xml.writeTo (text, juce::XmlElement::TextFormat());

    auto result = writeWholeFile (temp, text.getData(), text.getDataSize());

    if (result.wasOk())
    {
       #if JUCE_WINDOWS
        // A reader holding the target open makes the replace fail for a moment.
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            if (temp.replaceFileIn (target))
                return result;
            juce::Thread::sleep (20);
        }
        result = juce::Result::fail ("another program holds the file open");
       #else
        // rename replaces the target in one step; the framework's move deletes it first.
        if (std::rename (temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
            return result;
        result = juce::Result::fail (std::strerror (errno));
       #endif
    }

    temp.deleteFile();
    return result;
}

// Removes one preset file, saying why when it stays.
juce::Result removePresetFile (const juce::File& file)
{
   #if JUCE_WINDOWS
    if (file.deleteFile() && ! file.exists())
        return juce::Result::ok();
    return juce::Result::fail ("it is read-only or in use by another program");
   #else
    if (std::remove (file.getFullPathName().toRawUTF8()) == 0)
        return juce::Result::ok();
    return juce::Result::fail (std::strerror (errno));
   #endif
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

bool PresetManager::isFactoryPreset (const juce::String& name) const
{
    for (const auto& preset : factoryPresets)
        if (name == preset.name)
            return true;

    return false;
}

bool PresetManager::isUserPreset (const juce::String& name) const
{
    return ! isFactoryPreset (name) && getUserPresetNames().contains (name, false);
}

void PresetManager::setAllToDefaults()
{
    for (auto* param : apvts.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            ranged->setValueNotifyingHost (ranged->getDefaultValue());
}

PresetResult PresetManager::loadPreset (const juce::String& name)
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
        return PresetResult::success (name);
    }

    const auto file = presetFolder.getChildFile (name + presetExtension);

    juce::MemoryBlock data;

    for (int attempt = 0;; ++attempt)
    {
        const auto read = readPresetBytes (file, data);

        if (read.wasOk())
            break;

        if (attempt == missingFileRetries || ! saveInProgress (presetFolder))
            return PresetResult::failure (name, read.getErrorMessage());

        juce::Thread::sleep (missingFileRetryMs);
    }

    const auto xml = parsePresetData (data);
    if (xml == nullptr)
        return PresetResult::failure (name, "its file is damaged or is not a preset");

    if (! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
        return PresetResult::failure (name, "its file holds the settings of another plug-in");

    // A dropped non-finite entry returns its parameter to the default, like any missing one.
    const auto loaded = processorsupport::treeForState (*xml, apvts.state.getType());
    if (! loaded.isValid())
        return PresetResult::failure (name, "its file is damaged");

    {
        const auto locked = processorsupport::lockStateTree();
        apvts.replaceState (loaded);
    }
    currentPresetName = name;
    return PresetResult::success (name);
}

juce::String PresetManager::nameToSaveUnder (const juce::String& clean) const
{
    const auto users = getUserPresetNames();
    const auto isFactoryInAnyCase = [this] (const juce::String& candidate)
    {
        for (const auto& preset : factoryPresets)
            if (candidate.equalsIgnoreCase (preset.name))
                return true;
        return false;
    };

    // A factory name always loads the factory settings, and a stray-file name is never listed:
    // either would hide what was saved, so the preset gets the first free numbered name.
    if (isFactoryInAnyCase (clean) || isFrameworkTempName (clean))
    {
        for (int n = 2;; ++n)
        {
            const auto candidate = clean + " " + juce::String (n);

            if (! isFactoryInAnyCase (candidate) && ! users.contains (candidate, true) && ! isFrameworkTempName (candidate))
                return candidate;
        }
    }

    // Case-insensitive file systems keep one file for names that differ only in case; treat them
    // as one preset everywhere, so the list never shows two that are the same file elsewhere.
    for (const auto& user : users)
        if (user.equalsIgnoreCase (clean))
            return user;

    return clean;
}

PresetResult PresetManager::savePreset (const juce::String& name)
{
    const auto clean = cleanPresetName (name);

    if (clean.isEmpty())
        return PresetResult::failure (name.trim(), "a preset name needs at least one character other than spaces and "
                                                   "\" # @ , ; : < > * ^ | ? \\ /");

    if (presetFolder.existsAsFile())
        return PresetResult::failure (clean, "the preset folder " + presetFolder.getFullPathName()
                                                 + " is a file, not a folder");

    if (! presetFolder.isDirectory())
    {
        const auto created = presetFolder.createDirectory();

        if (created.failed())
            return PresetResult::failure (clean, "the preset folder " + presetFolder.getFullPathName()
                                                     + " could not be created (" + created.getErrorMessage() + ")");
    }

    const auto xml = [this]
    {
        const auto locked = processorsupport::lockStateTree();
        return apvts.copyState();
    }().createXml();

    if (xml == nullptr)
        return PresetResult::failure (clean, "the current settings could not be turned into a preset");

    const auto target = nameToSaveUnder (clean);
    const auto written = writePresetFile (*xml, presetFolder.getChildFile (target + presetExtension));

    // Only a file that really landed on disk becomes the current preset.
    if (written.failed())
        return PresetResult::failure (target, "nothing could be written to " + presetFolder.getFullPathName()
                                                  + " (" + written.getErrorMessage() + ")");

    currentPresetName = target;
    return PresetResult::success (target);
}

PresetResult PresetManager::deletePreset (const juce::String& name)
{
    if (isFactoryPreset (name))
        return PresetResult::failure (name, "factory presets cannot be deleted");

    if (! isUserPreset (name))
        return PresetResult::failure (name, "its file is already gone from " + presetFolder.getFullPathName());

    const auto file = presetFolder.getChildFile (name + presetExtension);
    const auto removed = removePresetFile (file);

    if (removed.failed())
        return PresetResult::failure (name, "its file " + file.getFullPathName() + " could not be removed ("
                                                + removed.getErrorMessage() + ")");

    if (currentPresetName == name)
        currentPresetName = firstFactoryName();

    return PresetResult::success (name);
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

        if ((j < numFactory || ! isFactoryPreset (names[j])) && loadPreset (names[j]))
            return;
    }
}

void PresetManager::resetToDefaults()
{
    setAllToDefaults();
}
