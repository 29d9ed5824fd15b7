/*
 * Tests PresetManager on a small processor with one float, choice, int and bool parameter, a
 * per-test folder, and factory presets that cover defaults, snapping and clamping. The tests cover
 * listing, saving with cleaned names and free names for factory clashes, the failure results of
 * saves, loads and deletes (false with the tried name and a reason), the written file's layout,
 * and the refusal of foreign, damaged, non-finite, invalid UTF-8 and oversized files. They also
 * cover stepping that wraps and passes over presets that do not load, two managers or threads
 * sharing one folder, and round-trips of both real products' trees through their default folders.
 * Parameters are read and set in their own ranges through plain and setPlain.
 */
#include "shared/PresetManager.h"

#include "harmony/HarmonyEngineProcessor.h"
#include "tests/shared/read_only_folder.h"
#include "tuner/TunerProcessor.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sys/resource.h>
#include <thread>

namespace
{
// A processor with one parameter of each kind the products use.
class PresetTestProcessor : public juce::AudioProcessor
{
public:
    // The tree type is "PARAMETERS", the root these tests expect to be written and accepted.
    PresetTestProcessor()
        : apvts (*this, nullptr, "PARAMETERS", makeLayout())
    {
    }

    // Defaults are gain 2.0 in 0 to 10 in steps of 0.5, mode index 1 of four choices, count 4 in 1
    // to 8, and flag off; "Default" and resetToDefaults must give exactly these.
    static juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "gain", 1 }, "Gain",
                                                                 juce::NormalisableRange<float> (0.0f, 10.0f, 0.5f), 2.0f));
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "mode", 0 }, "Mode",
                                                                  juce::StringArray { "A", "B", "C", "D" }, 1));
        layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { "count", 0 }, "Count", 1, 8, 4));
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "flag", 0 }, "Flag", false));
        return layout;
    }

    // Only the parameter tree matters to the tests; the remaining overrides do nothing.
    const juce::String getName() const override { return "PresetTest"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState apvts;
};

// "Default" lists no values, so it must set every parameter to its default; "Partial" sets two and
// leaves the rest to defaults; "Wild" holds out-of-range values and an unknown ID.
std::vector<FactoryPreset> makeFactory()
{
    return {
        { "Default", {} },
        { "Partial", { { "gain", 7.3f }, { "flag", 1.0f } } },          // 7.3 snaps to 7.5
        { "Wild", { { "gain", 42.0f }, { "count", -3.0f }, { "nope", 1.0f }, { "mode", 3.0f } } },
    };
}

class PresetManagerTest : public ::testing::Test
{
protected:
    // The temporary file only supplies a unique path; "Presets" under it is not created, so the
    // manager's constructor must create it, and the destructor removes the whole path.
    juce::TemporaryFile tempDir;
    juce::File folder = tempDir.getFile().getChildFile ("Presets");
    PresetTestProcessor processor;
    juce::AudioProcessorValueTreeState& apvts = processor.apvts;

    float plain (const char* id) const
    {
        auto* p = apvts.getParameter (id);
        return p->convertFrom0to1 (p->getValue());
    }

    void setPlain (const char* id, float v)
    {
        auto* p = apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (v));
    }

    // The current name to start from, the step, the preset that must become current and the gain
    // it must load.
    struct StepCase
    {
        const char* current;
        int step;
        const char* expected;
        float gain;
    };

    // From each current name, one step must land on the expected preset and load its gain.
    void expectSteps (PresetManager& manager, std::initializer_list<StepCase> cases)
    {
        for (const auto& c : cases)
        {
            // The name is set directly without loading anything, and gain is set to 0.5, which
            // none of the presets used in these tests holds, so the gain check proves that the
            // step loaded a preset.
            manager.currentPresetName = c.current;
            setPlain ("gain", 0.5f);
            manager.stepPreset (c.step);
            EXPECT_EQ (manager.currentPresetName, c.expected) << c.current << " " << c.step;
            EXPECT_FLOAT_EQ (plain ("gain"), c.gain) << c.current << " " << c.step;
        }
    }

    // All four parameters in their own ranges, keyed by ID, so whole states compare in one
    // assertion.
    std::map<juce::String, float> snapshot() const
    {
        std::map<juce::String, float> values;
        for (const char* id : { "gain", "mode", "count", "flag" })
            values[id] = plain (id);
        return values;
    }

    // Writes raw text with no help from the manager, to place files it did not write.
    void writeFile (const juce::String& name, const juce::String& text)
    {
        ASSERT_TRUE (folder.getChildFile (name).replaceWithText (text));
    }

    ~PresetManagerTest() override { tempDir.getFile().deleteRecursively(); }
};
} // namespace

// The constructor creates the missing folder; with no user files the full list is just the factory
// names, and the first one becomes current.
TEST_F (PresetManagerTest, FreshFolderIsCreatedAndListsOnlyFactoryPresets)
{
    ASSERT_FALSE (folder.exists());
    PresetManager manager (apvts, makeFactory(), folder);

    EXPECT_TRUE (folder.isDirectory());
    EXPECT_TRUE (manager.getUserPresetNames().isEmpty());
    EXPECT_EQ (manager.getAllPresetNames(), (juce::StringArray { "Default", "Partial", "Wild" }));
    EXPECT_EQ (manager.currentPresetName, "Default");

    // With no factory presets there is no first name, so the current name starts empty.
    PresetManager empty (apvts, {}, folder);
    EXPECT_TRUE (empty.currentPresetName.isEmpty());
}

TEST_F (PresetManagerTest, ProductFolderSitsUnderUserApplicationData)
{
    // The path checks below build the expected path from the user application data folder, a fixed
    // vendor folder, the product name and "Presets".
    const auto appData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getFullPathName();
    const auto sep = juce::File::getSeparatorString();
    ASSERT_TRUE (appData.isNotEmpty());

    EXPECT_EQ (PresetManager::defaultPresetFolder ("Sorivanta Tune").getFullPathName(),
               appData + sep + "Sorivanta" + sep + "Sorivanta Tune" + sep + "Presets");
    EXPECT_EQ (PresetManager::defaultPresetFolder ("Sorivanta").getFullPathName(),
               appData + sep + "Sorivanta" + sep + "Sorivanta" + sep + "Presets");

    // The constructor that takes the product name lists that folder, created when missing.
    PresetManager manager (apvts, "Sorivanta Preset Test", makeFactory());
    EXPECT_EQ (manager.presetFolder.getFullPathName(),
               appData + sep + "Sorivanta" + sep + "Sorivanta Preset Test" + sep + "Presets");
    EXPECT_TRUE (manager.presetFolder.isDirectory());
    // The test removes the product folder it created so the user data folder is left as it was.
    manager.presetFolder.getParentDirectory().deleteRecursively();
}

TEST_F (PresetManagerTest, ListingSortsIgnoringCaseAndSkipsFoldersAndOtherFiles)
{
    PresetManager manager (apvts, makeFactory(), folder);
    writeFile ("b.xml", "<PARAMETERS/>");
    writeFile ("A.xml", "<PARAMETERS/>");
    writeFile ("e.txt", "<PARAMETERS/>");
    writeFile ("Default.xml", "<PARAMETERS/>");
    // A directory named like a preset must not be listed.
    ASSERT_TRUE (folder.getChildFile ("d.xml").createDirectory());

    // Only .xml files are listed, sorted ignoring case, so "A", "b" and "Default" come in that
    // order; the full list is the factory names followed by these, keeping the second "Default".
    EXPECT_EQ (manager.getUserPresetNames(), (juce::StringArray { "A", "b", "Default" }));
    EXPECT_EQ (manager.getAllPresetNames(), (juce::StringArray { "Default", "Partial", "Wild", "A", "b", "Default" }));
    EXPECT_TRUE (manager.isUserPreset ("A"));
    // isUserPreset matches case exactly, is false for a factory name even when a file of that name
    // exists, and is false for a directory or a non-.xml file.
    EXPECT_FALSE (manager.isUserPreset ("a"));
    EXPECT_FALSE (manager.isUserPreset ("Default"));
    EXPECT_FALSE (manager.isUserPreset ("d"));
    EXPECT_FALSE (manager.isUserPreset ("e"));

    folder.deleteRecursively();
    // Listing a folder that no longer exists gives an empty list.
    EXPECT_TRUE (manager.getUserPresetNames().isEmpty());
}

TEST_F (PresetManagerTest, SaveCleansTheNameAndOverwrites)
{
    PresetManager manager (apvts, makeFactory(), folder);

    // Outer spaces are trimmed and ':' and '?' removed, so " My:Preset? " is saved as "MyPreset".
    manager.savePreset (" My:Preset? ");
    EXPECT_TRUE (folder.getChildFile ("MyPreset.xml").existsAsFile());
    EXPECT_EQ (manager.currentPresetName, "MyPreset");

    // Names that are blank or clean to nothing save nothing and keep the current name.
    manager.savePreset ("   ");
    manager.savePreset ("");
    manager.savePreset ("?:*");
    EXPECT_EQ (manager.currentPresetName, "MyPreset");
    EXPECT_EQ (manager.getUserPresetNames(), (juce::StringArray { "MyPreset" }));

    setPlain ("gain", 9.0f);
    // Saving under an existing user name overwrites that file; the load after changing gain shows
    // the new 9.0.
    manager.savePreset ("MyPreset");
    setPlain ("gain", 1.0f);
    manager.loadPreset ("MyPreset");
    EXPECT_FLOAT_EQ (plain ("gain"), 9.0f);

    // A removed folder is created again on save.
    folder.deleteRecursively();
    manager.savePreset ("Again");
    EXPECT_TRUE (folder.getChildFile ("Again.xml").existsAsFile());
}

namespace
{
// Files may grow to a few bytes only while it lives: a write is cut short and then refused, as
// on a disk that fills up during the save.
class FileSizeLimit
{
public:
    // The limit lowers only the current (soft) file-size limit, keeping the hard limit, so the
    // destructor can raise it back.
    explicit FileSizeLimit (rlim_t bytes)
    {
        getrlimit (RLIMIT_FSIZE, &before);
        previousHandler = std::signal (SIGXFSZ, SIG_IGN); // a refused write would otherwise end the process
        rlimit limited = before;
        limited.rlim_cur = bytes;
        setrlimit (RLIMIT_FSIZE, &limited);
    }

    // The limit is restored before the signal handler, so no write made with the old handler in
    // place is cut short.
    ~FileSizeLimit()
    {
        setrlimit (RLIMIT_FSIZE, &before);
        std::signal (SIGXFSZ, previousHandler);
    }

private:
    rlimit before {};
    void (*previousHandler) (int) = nullptr;
};

// Lists files and folders, hidden ones and leftovers included, sorted case-sensitively, so any
// extra or missing entry changes the joined text.
juce::StringArray everythingIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}
} // namespace

// A save that writes nothing says why, keeps the current name and leaves an older preset of the
// same name as it was, with nothing half-written beside it.
TEST_F (PresetManagerTest, FailedSavesWriteNothingKeepTheNameAndSayWhy)
{
    PresetManager manager (apvts, makeFactory(), folder);
    std::optional<ReadOnlyFolder> readOnly;
    std::optional<FileSizeLimit> sizeLimit;

    struct Case
    {
        const char* what;
        const char* typed;
        std::function<void()> arrange;
        const char* triedName;
        juce::String reason;
    };
    // Each case gives what is typed, how the folder is spoiled, the name the result must report
    // and text its reason must contain; for a folder that cannot be created only the start is
    // checked, as the system's error text follows.
    const Case cases[] = {
        { "name cleans to nothing", " ?:* ", [] {}, "?:*",
          "a preset name needs at least one character other than spaces and \" # @ , ; : < > * ^ | ? \\ /" },
        { "read-only folder", "Take", [&] { readOnly.emplace (folder); }, "Take", std::strerror (EACCES) },
        { "write cut short, as on a full disk", "Take", [&] { sizeLimit.emplace (64); }, "Take", std::strerror (EFBIG) },
        { "a folder where the file goes", "Blocked", [&] { ASSERT_TRUE (folder.getChildFile ("Blocked.xml/keep").create()); },
          "Blocked", std::strerror (EISDIR) },
        { "folder is a file", "New", [&] { folder.deleteRecursively(); ASSERT_TRUE (folder.replaceWithText ("not a folder")); },
          "New", "the preset folder " + folder.getFullPathName() + " is a file, not a folder" },
        { "folder cannot be created", "New", [&] { manager.presetFolder = juce::File ("/proc/self/sorivanta-presets"); },
          "New", "the preset folder /proc/self/sorivanta-presets could not be created (" },
    };

    juce::StringArray notRun;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The last case points the manager elsewhere, so every case first points it back at the
        // test folder.
        manager.presetFolder = folder;
        folder.deleteRecursively();
        // "Take" is saved with gain 6.5, then "Partial" loaded and gain edited to 9.0, so a failed
        // save must keep "Partial", the edit, and the old "Take" file.
        setPlain ("gain", 6.5f);
        ASSERT_TRUE (manager.savePreset ("Take"));
        manager.loadPreset ("Partial");
        setPlain ("gain", 9.0f);

        c.arrange();
        if (readOnly.has_value() && ! readOnly->isLocked())
        {
            // Skipped alone: the cases after it still run.
            readOnly.reset();
            notRun.add (c.what);
            continue;
        }
        const auto before = everythingIn (folder);
        const auto saved = manager.savePreset (c.typed);
        // The size limit and the write protection are lifted right after the save, so the checks
        // and the next case work normally.
        sizeLimit.reset();
        readOnly.reset();

        EXPECT_FALSE (saved);
        EXPECT_EQ (saved.name, c.triedName);
        EXPECT_TRUE (saved.reason.contains (c.reason)) << saved.reason;
        EXPECT_EQ (manager.currentPresetName, "Partial");
        EXPECT_FLOAT_EQ (plain ("gain"), 9.0f);

        manager.presetFolder = folder;
        // Cases that leave a file in the folder's place have no contents to compare.
        if (folder.isDirectory())
        {
            EXPECT_EQ (everythingIn (folder).joinIntoString ("|"), before.joinIntoString ("|"));
            // The older "Take" must still load its own 6.5.
            manager.loadPreset ("Take");
            EXPECT_FLOAT_EQ (plain ("gain"), 6.5f);
        }
    }
    if (! notRun.isEmpty())
        GTEST_SKIP() << "the folder could not be made read-only for: " << notRun.joinIntoString (", ");
}

TEST_F (PresetManagerTest, WrittenFileHasTheFrameworkTextLayout)
{
    PresetManager manager (apvts, makeFactory(), folder);
    // Properties on the tree's root are written as attributes of the root element.
    apvts.state.setProperty ("editorWidth", 560, nullptr);
    apvts.state.setProperty ("comment", "abcdefghijklmnopqrstuvwxyz0123456789abcd", nullptr);
    apvts.state.setProperty ("z", 1, nullptr);
    manager.savePreset ("Layout");

    juce::MemoryBlock bytes;
    ASSERT_TRUE (folder.getChildFile ("Layout.xml").loadFileAsData (bytes));
    const auto text = bytes.toString();

    // The root's attributes pass 60 characters after "comment", so "z" wraps under the first.
    const juce::String expectedStart =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "\r\n"
        "<PARAMETERS editorWidth=\"560\" comment=\"abcdefghijklmnopqrstuvwxyz0123456789abcd\"\r\n"
        "            z=\"1\">\r\n";
    EXPECT_TRUE (text.startsWith (expectedStart)) << text;
    // Each parameter is a PARAM child indented by two spaces, with its value in the parameter's
    // own range.
    EXPECT_TRUE (text.contains ("\r\n  <PARAM id=\"gain\" value=\"2.0\"/>\r\n")) << text;
    EXPECT_TRUE (text.endsWith ("/>\r\n</PARAMETERS>\r\n")) << text;
    // After removing every CR LF pair no bare line feed remains, so all line endings are CR LF.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
    EXPECT_EQ (text.length(), (int) bytes.getSize()); // plain ASCII, no byte-order mark
}

TEST_F (PresetManagerTest, RoundTripRestoresEveryParameter)
{
    PresetManager manager (apvts, makeFactory(), folder);
    // Every parameter moves away from its default before saving, and away again before loading.
    setPlain ("gain", 6.5f);
    setPlain ("mode", 3.0f);
    setPlain ("count", 7.0f);
    setPlain ("flag", 1.0f);
    const auto saved = snapshot();
    manager.savePreset ("Trip");

    setPlain ("gain", 0.5f);
    setPlain ("mode", 0.0f);
    setPlain ("count", 2.0f);
    setPlain ("flag", 0.0f);
    // Loading "Default" in between makes any value not restored from the file show as a default.
    manager.loadPreset ("Default");
    manager.loadPreset ("Trip");

    EXPECT_EQ (snapshot(), saved);
    EXPECT_EQ (manager.currentPresetName, "Trip");
}

TEST_F (PresetManagerTest, FactoryPresetDefaultsSnapsAndClamps)
{
    PresetManager manager (apvts, makeFactory(), folder);
    // mode and count are set away from their defaults to show that a factory preset that does not
    // list them resets them.
    setPlain ("mode", 3.0f);
    setPlain ("count", 8.0f);

    // "Partial" snaps gain 7.3 to 7.5, sets flag on, and returns mode to 1 and count to 4.
    manager.loadPreset ("Partial");
    EXPECT_FLOAT_EQ (plain ("gain"), 7.5f);
    EXPECT_FLOAT_EQ (plain ("mode"), 1.0f);
    EXPECT_FLOAT_EQ (plain ("count"), 4.0f);
    EXPECT_FLOAT_EQ (plain ("flag"), 1.0f);
    EXPECT_EQ (manager.currentPresetName, "Partial");

    manager.loadPreset ("Wild"); // out of range values clamp, unknown IDs are skipped
    // gain 42 clamps to 10 and count -3 to 1, while flag, which "Wild" does not list, returns to
    // off.
    EXPECT_FLOAT_EQ (plain ("gain"), 10.0f);
    EXPECT_FLOAT_EQ (plain ("count"), 1.0f);
    EXPECT_FLOAT_EQ (plain ("mode"), 3.0f);
    EXPECT_FLOAT_EQ (plain ("flag"), 0.0f);

    // Resetting to defaults changes every value but keeps the current name.
    manager.resetToDefaults();
    EXPECT_EQ (snapshot(), (std::map<juce::String, float> { { "gain", 2.0f }, { "mode", 1.0f }, { "count", 4.0f }, { "flag", 0.0f } }));
    EXPECT_EQ (manager.currentPresetName, "Wild");
}

TEST_F (PresetManagerTest, UserFilesThatAreNotOursChangeNothing)
{
    PresetManager manager (apvts, makeFactory(), folder);
    setPlain ("gain", 3.5f);

    writeFile ("Foreign.xml", "<TUNER_PARAMETERS><PARAM id=\"gain\" value=\"9.0\"/></TUNER_PARAMETERS>");
    writeFile ("Malformed.xml", "<PARAMETERS><PARAM id=\"gain\" value=\"9.0\"></PARAMETERS>");
    writeFile ("Empty.xml", "");
    writeFile ("Text.xml", "just some words");
    ASSERT_TRUE (folder.getChildFile ("d.xml").createDirectory());

    // Each file must be refused with its own reason, leaving gain at 3.5 and the current name at
    // "Default".
    const std::pair<const char*, const char*> cases[] = {
        { "Foreign", "its file holds the settings of another plug-in" },
        { "Malformed", "its file is damaged or is not a preset" },
        { "Empty", "its file is empty" },
        { "Text", "its file is damaged or is not a preset" },
        { "Missing", "its file is no longer in the preset folder" },
        { "d", "its file is no longer in the preset folder" },
    };
    for (const auto& [name, reason] : cases)
    {
        const auto loaded = manager.loadPreset (name);
        EXPECT_FALSE (loaded) << name;
        EXPECT_EQ (loaded.name, name);
        EXPECT_EQ (loaded.reason, reason);
        EXPECT_FLOAT_EQ (plain ("gain"), 3.5f) << name;
        EXPECT_EQ (manager.currentPresetName, "Default") << name;
    }

    // A lower-case root is accepted; the tree keeps its own type and takes the file's root
    // attributes, here editorWidth 700.
    writeFile ("Lower.xml", "<parameters editorWidth=\"700\"><PARAM id=\"gain\" value=\"9.0\"/></parameters>");
    EXPECT_TRUE (manager.loadPreset ("Lower"));
    EXPECT_FLOAT_EQ (plain ("gain"), 9.0f);
    EXPECT_EQ (manager.currentPresetName, "Lower");
    EXPECT_EQ (apvts.state.getType().toString(), "PARAMETERS");
    EXPECT_EQ ((int) apvts.state.getProperty ("editorWidth"), 700);
}

TEST_F (PresetManagerTest, NonFiniteValuesInAUserFileFallToDefaults)
{
    PresetManager manager (apvts, makeFactory(), folder);
    setPlain ("gain", 3.5f);
    setPlain ("count", 7.0f);

    // gain "nan" and count "-inf" fall to their defaults 2.0 and 4 rather than being clamped,
    // while the finite mode and flag load as written.
    writeFile ("Odd.xml", "<PARAMETERS><PARAM id=\"gain\" value=\"nan\"/><PARAM id=\"count\" value=\"-inf\"/>"
                          "<PARAM id=\"mode\" value=\"2\"/><PARAM id=\"flag\" value=\"1\"/></PARAMETERS>");
    manager.loadPreset ("Odd");

    EXPECT_EQ (manager.currentPresetName, "Odd");
    EXPECT_EQ (snapshot(), (std::map<juce::String, float> { { "gain", 2.0f }, { "mode", 2.0f }, { "count", 4.0f }, { "flag", 1.0f } }));
}

TEST_F (PresetManagerTest, SteppingWrapsAround)
{
    // The list is [Default, A, B]; stepping moves by step positions and wraps.
    std::vector<FactoryPreset> factory { { "Default", {} } };
    PresetManager manager (apvts, std::move (factory), folder);
    writeFile ("A.xml", "<PARAMETERS/>");
    writeFile ("B.xml", "<PARAMETERS/>");

    struct Case
    {
        const char* current;
        int step;
        const char* expected;
    };
    // For example "A" (index 1) plus 7 is 8, and 8 mod 3 is 2, which is "B"; "A" minus 4 is -3,
    // which wraps to 0, "Default". A name not in the list counts from the first entry, so "Gone"
    // minus 1 is "B" and plus 1 is "A".
    const Case cases[] = {
        { "B", 1, "Default" }, { "B", -1, "A" }, { "Default", -1, "B" }, { "A", 7, "B" },
        { "Gone", -1, "B" },   { "Gone", 1, "A" }, { "A", -4, "Default" },
    };

    for (const auto& c : cases)
    {
        manager.currentPresetName = c.current;
        manager.stepPreset (c.step);
        EXPECT_EQ (manager.currentPresetName, c.expected) << c.current << " " << c.step;
    }

    // With no factory presets and no files there is nothing to step to, so the name stays empty.
    PresetManager nothing (apvts, {}, tempDir.getFile().getChildFile ("Other"));
    nothing.stepPreset (1);
    EXPECT_TRUE (nothing.currentPresetName.isEmpty());
}

TEST_F (PresetManagerTest, SteppingFindsTheCurrentNameOnlyInItsOwnCase)
{
    PresetManager manager (apvts, makeFactory(), folder);
    // A user preset "default" beside the factory "Default": [Default, Partial, Wild, A, B, default].
    writeFile ("A.xml", "<PARAMETERS><PARAM id=\"gain\" value=\"1.5\"/></PARAMETERS>");
    writeFile ("B.xml", "<PARAMETERS><PARAM id=\"gain\" value=\"3.0\"/></PARAMETERS>");
    writeFile ("default.xml", "<PARAMETERS><PARAM id=\"gain\" value=\"5.0\"/></PARAMETERS>");
    ASSERT_EQ (manager.getAllPresetNames(), (juce::StringArray { "Default", "Partial", "Wild", "A", "B", "default" }));

    // A name in another case is not in the list: stepping starts from the first entry.
    expectSteps (manager, {
        { "default", 1, "Default", 2.0f }, { "default", -1, "B", 3.0f },    { "wild", 1, "Partial", 7.5f },
        { "b", -1, "default", 5.0f },      { "PARTIAL", -1, "default", 5.0f },
    });
}

TEST_F (PresetManagerTest, DeleteOnlyRemovesUserPresets)
{
    PresetManager manager (apvts, makeFactory(), folder);
    folder.getChildFile ("Partial.xml").replaceWithText ("<PARAMETERS/>"); // shadowed by the factory preset
    manager.savePreset ("Mine");
    manager.savePreset ("Other");

    // A name that is also a factory preset is never deleted, even with a file of that name on
    // disk.
    manager.deletePreset ("Partial");
    EXPECT_TRUE (folder.getChildFile ("Partial.xml").existsAsFile());

    // Deleting a preset that is not current leaves the current name on "Other".
    EXPECT_TRUE (manager.deletePreset ("Mine")); // not current
    EXPECT_FALSE (folder.getChildFile ("Mine.xml").exists());
    EXPECT_EQ (manager.currentPresetName, "Other");

    // Deleting the current preset makes "Default" current.
    const auto deleted = manager.deletePreset ("Other");
    EXPECT_TRUE (deleted);
    EXPECT_EQ (deleted.name, "Other");
    EXPECT_FALSE (folder.getChildFile ("Other.xml").exists());
    EXPECT_EQ (manager.currentPresetName, "Default");

    manager.deletePreset ("Missing");
    EXPECT_EQ (manager.getUserPresetNames(), (juce::StringArray { "Partial" }));
}

// A delete that removes nothing says why and keeps the current name.
TEST_F (PresetManagerTest, FailedDeletesRemoveNothingKeepTheNameAndSayWhy)
{
    PresetManager manager (apvts, makeFactory(), folder);
    // A second manager on the same folder stands in for another instance of the product.
    PresetManager otherInstance (apvts, makeFactory(), folder);
    std::optional<ReadOnlyFolder> readOnly;

    const auto gone = "its file is already gone from " + folder.getFullPathName();
    struct Case
    {
        const char* what;
        const char* name;
        std::function<void()> arrange;
        juce::String reason;
        bool fileStays;
    };
    // Each case gives the preset to delete, how the folder is changed first, the exact reason, and
    // whether something must remain at the file's path.
    const Case cases[] = {
        { "factory preset", "Partial", [] {}, "factory presets cannot be deleted", true },
        { "deleted by another instance", "Mine", [&] { otherInstance.deletePreset ("Mine"); }, gone, false },
        { "replaced by a folder", "Mine", [&] { ASSERT_TRUE (folder.getChildFile ("Mine.xml").deleteFile());
                                                // The file is replaced by a folder; the reason says
                                                // the file is gone, and the path still exists as
                                                // that folder.
                                                ASSERT_TRUE (folder.getChildFile ("Mine.xml/keep").create()); }, gone, true },
        { "read-only folder", "Mine", [&] { readOnly.emplace (folder); },
          "its file " + folder.getChildFile ("Mine.xml").getFullPathName() + " could not be removed (" + juce::String (std::strerror (EACCES)) + ")",
          true },
    };

    juce::StringArray notRun;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case rebuilds the folder with a shadowed "Partial.xml" and a saved "Mine", and
        // loads the preset to be deleted so it is current.
        folder.deleteRecursively();
        folder.createDirectory();
        folder.getChildFile ("Partial.xml").replaceWithText ("<PARAMETERS/>");
        ASSERT_TRUE (manager.savePreset ("Mine"));
        manager.loadPreset (c.name);
        ASSERT_EQ (manager.currentPresetName, c.name);

        c.arrange();
        if (readOnly.has_value() && ! readOnly->isLocked())
        {
            // Skipped alone: the cases after it still run.
            readOnly.reset();
            notRun.add (c.what);
            continue;
        }
        const auto deleted = manager.deletePreset (c.name);
        readOnly.reset();

        EXPECT_FALSE (deleted);
        EXPECT_EQ (deleted.name, c.name);
        EXPECT_EQ (deleted.reason, c.reason);
        EXPECT_EQ (manager.currentPresetName, c.name);
        EXPECT_EQ (folder.getChildFile (juce::String (c.name) + ".xml").exists(), c.fileStays);
    }
    if (! notRun.isEmpty())
        GTEST_SKIP() << "the folder could not be made read-only for: " << notRun.joinIntoString (", ");
}

// A factory name always loads the factory settings, so saving under one (in any case) must land
// somewhere that loads back: by name, and by stepping from either neighbour.
TEST_F (PresetManagerTest, SavingUnderAFactoryNameKeepsTheSettingsReachable)
{
    PresetManager manager (apvts, makeFactory(), folder);

    // The steps build on each other.
    struct Step
    {
        const char* typed;
        const char* savedAs;
        float gain;
    };
    // Each typed name must be saved under the expected name and then load back by name and by
    // stepping from both neighbours; the steps share one folder.
    const Step steps[] = {
        { "Partial", "Partial 2", 1.5f },
        { "partial", "partial 3", 3.0f },     // "Partial 2" is taken in any case
        { " WILD ", "WILD 2", 4.0f },
        { "Partial 2", "Partial 2", 5.0f },   // a user preset's own name overwrites it
        { "Vox_temp1", "Vox_temp1 2", 6.0f }, // the name of a stray temporary file is never listed
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.typed);
        setPlain ("gain", step.gain);
        const auto saved = manager.savePreset (step.typed);
        EXPECT_TRUE (saved);
        EXPECT_EQ (saved.name, step.savedAs);
        EXPECT_EQ (manager.currentPresetName, step.savedAs);
        EXPECT_TRUE (manager.isUserPreset (step.savedAs));

        setPlain ("gain", 0.5f);
        // "Default" is loaded with a different gain first, so the load by name must bring back the
        // saved value.
        manager.loadPreset ("Default");
        EXPECT_TRUE (manager.loadPreset (step.savedAs));
        EXPECT_FLOAT_EQ (plain ("gain"), step.gain);

        const auto names = manager.getAllPresetNames();
        const auto at = names.indexOf (step.savedAs);
        ASSERT_GE (at, 0);
        const auto n = names.size();
        // The neighbours come from the full list with wrapping: for an entry at index 0 of n, (0 +
        // n - 1) % n is the last entry.
        const auto before = names[(at + n - 1) % n], after = names[(at + 1) % n];
        expectSteps (manager, { { before.toRawUTF8(), 1, step.savedAs, step.gain },
                                { after.toRawUTF8(), -1, step.savedAs, step.gain } });
    }
    // The four user presets, sorted ignoring case; the "Partial 2" overwrite added no file.
    EXPECT_EQ (manager.getUserPresetNames(), (juce::StringArray { "Partial 2", "partial 3", "Vox_temp1 2", "WILD 2" }));

    // The factory presets themselves still load their own settings.
    manager.loadPreset ("Partial");
    EXPECT_FLOAT_EQ (plain ("gain"), 7.5f);
}

// One file on case-insensitive file systems, so one preset everywhere.
TEST_F (PresetManagerTest, SavingACaseVariantOfAUserPresetReplacesIt)
{
    PresetManager manager (apvts, makeFactory(), folder);
    setPlain ("gain", 1.5f);
    manager.savePreset ("Warm Take");
    setPlain ("gain", 3.0f);
    // "WARM take" matches "Warm Take" ignoring case, so it overwrites that preset and keeps the
    // existing spelling.
    const auto saved = manager.savePreset ("WARM take");

    EXPECT_TRUE (saved);
    EXPECT_EQ (saved.name, "Warm Take");
    EXPECT_EQ (manager.currentPresetName, "Warm Take");
    EXPECT_EQ (manager.getUserPresetNames(), (juce::StringArray { "Warm Take" }));
    setPlain ("gain", 0.5f);
    manager.loadPreset ("Warm Take");
    EXPECT_FLOAT_EQ (plain ("gain"), 3.0f);
}

TEST_F (PresetManagerTest, RandomAndTruncatedFilesNeverChangeState)
{
    PresetManager manager (apvts, makeFactory(), folder);
    setPlain ("gain", 4.5f);
    setPlain ("mode", 2.0f);
    manager.savePreset ("Good");
    setPlain ("gain", 5.5f);
    const auto before = snapshot();

    juce::MemoryBlock good;
    ASSERT_TRUE (folder.getChildFile ("Good.xml").loadFileAsData (good));
    // The framework's parser takes a document cut inside the root's closing tag as whole,
    // so cuts stop before it.
    const auto cutLimit = (size_t) good.toString().indexOf ("</PARAMETERS>");
    ASSERT_GT (cutLimit, 0u);
    // A fixed seed gives the same 300 trials on every run.
    std::mt19937 rng (1234);
    const auto file = folder.getChildFile ("Fuzz.xml");

    for (int trial = 0; trial < 300; ++trial)
    {
        juce::MemoryBlock data;
        // Even trials save a prefix of a good preset, and odd trials random bytes up to 400 long;
        // every other odd trial starts with the root's opening tag so the noise gets past the
        // first check.
        if (trial % 2 == 0)
        {
            data.append (good.getData(), std::uniform_int_distribution<size_t> (0, cutLimit) (rng));
        }
        else
        {
            std::vector<char> noise (std::uniform_int_distribution<size_t> (0, 400) (rng));
            for (auto& c : noise)
                c = (char) std::uniform_int_distribution<int> (0, 255) (rng);
            if (trial % 4 == 1 && noise.size() > 1)
                std::copy_n ("<PARAMETERS>", juce::jmin<size_t> (12, noise.size()), noise.begin());
            data.append (noise.data(), noise.size());
        }

        ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
        manager.loadPreset ("Fuzz");
        // The test stops at the first trial that changes state, and the message gives its number.
        ASSERT_EQ (snapshot(), before) << "trial " << trial;
        ASSERT_EQ (manager.currentPresetName, "Good") << "trial " << trial;
    }

    // Stray bytes inside a good file may still parse; they must never take a value out of range.
    for (int trial = 0; trial < 100; ++trial)
    {
        juce::MemoryBlock data (good);
        // Four random bytes of the good file are overwritten; the file may still load, so only the
        // range of every normalised value is checked.
        for (int k = 0; k < 4; ++k)
            data[std::uniform_int_distribution<size_t> (0, data.getSize() - 1) (rng)] =
                (char) std::uniform_int_distribution<int> (0, 255) (rng);
        ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
        manager.loadPreset ("Fuzz");
        for (auto* p : processor.getParameters())
        {
            ASSERT_GE (p->getValue(), 0.0f);
            ASSERT_LE (p->getValue(), 1.0f);
        }
    }
}

namespace
{
// Writes the byte-order mark 0xfeff and then each code point as one 16-bit unit, or as a surrogate
// pair above 0xffff: 0x1f3b5 less 0x10000 is 0xf3b5, giving 0xd800 + 0x3c = 0xd83c and 0xdc00 +
// 0x3b5 = 0xdfb5.
juce::MemoryBlock utf16WithByteOrderMark (const juce::String& text, bool bigEndian)
{
    juce::MemoryBlock bytes;
    const auto addUnit = [&] (juce::uint32 u)
    {
        // Big-endian puts the high byte first, little-endian the low byte first.
        const juce::uint8 pair[] = { (juce::uint8) (bigEndian ? u >> 8 : u & 0xff),
                                     (juce::uint8) (bigEndian ? u & 0xff : u >> 8) };
        bytes.append (pair, 2);
    };

    addUnit (0xfeff);
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        auto c = (juce::uint32) p.getAndAdvance();
        if (c < 0x10000)
        {
            addUnit (c);
            continue;
        }
        c -= 0x10000;
        addUnit (0xd800 + (c >> 10));
        addUnit (0xdc00 + (c & 0x3ff));
    }
    return bytes;
}

// The bytes without the terminating zero, so the file holds exactly the text.
juce::MemoryBlock bytesOf (const char* text)
{
    return juce::MemoryBlock (text, std::strlen (text));
}
} // namespace

TEST_F (PresetManagerTest, FilesWithAByteOrderMarkLoadAsWhatTheyAre)
{
    PresetManager manager (apvts, makeFactory(), folder);
    setPlain ("gain", 3.5f);

    // Text outside ASCII shows that the bytes were decoded in their own encoding.
    const juce::String comment = juce::CharPointer_UTF8 ("Ch\xc5\x93ur \xe5\x90\x88\xe5\x94\xb1");
    // Builds a complete document with the given declared encoding, a lower-case root carrying
    // comment, and values for gain and mode.
    const auto document = [&] (const char* encoding, const char* gain)
    {
        return juce::String ("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?>\r\n"
               + "<parameters comment=\"" + comment + "\"><PARAM id=\"gain\" value=\"" + gain
               + "\"/><PARAM id=\"mode\" value=\"3\"/></parameters>\r\n";
    };

    // The UTF-8 document follows its three-byte mark unchanged.
    auto withUtf8Bom = bytesOf ("\xef\xbb\xbf");
    withUtf8Bom.append (document ("UTF-8", "6.5").toRawUTF8(), document ("UTF-8", "6.5").getNumBytesAsUTF8());

    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
        float gain;
    } cases[] = {
        { "Little", utf16WithByteOrderMark (document ("UTF-16", "8.5"), false), 8.5f },
        { "Big", utf16WithByteOrderMark (document ("UTF-16", "7.5"), true), 7.5f },
        { "Eight", withUtf8Bom, 6.5f },
    };

    for (const auto& c : cases)
    {
        const auto file = folder.getChildFile (juce::String (c.name) + ".xml");
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        // The framework itself parses each file, so a refused load would come from the manager
        // alone.
        ASSERT_NE (juce::XmlDocument::parse (file), nullptr) << c.name; // the framework reads it

        // mode is reset to 0 before each load, so its 3 must come from the file each time.
        setPlain ("mode", 0.0f);
        manager.loadPreset (c.name);
        EXPECT_EQ (manager.currentPresetName, c.name);
        EXPECT_FLOAT_EQ (plain ("gain"), c.gain) << c.name;
        EXPECT_FLOAT_EQ (plain ("mode"), 3.0f) << c.name;
        EXPECT_EQ (apvts.state.getProperty ("comment").toString(), comment) << c.name;
    }

    // Invalid UTF-8 behind a UTF-8 byte-order mark is still refused.
    const auto broken = bytesOf ("\xef\xbb\xbf<PARAMETERS comment=\"\xc3\"><PARAM id=\"gain\" value=\"1.0\"/></PARAMETERS>");
    ASSERT_TRUE (folder.getChildFile ("Broken.xml").replaceWithData (broken.getData(), broken.getSize()));
    manager.loadPreset ("Broken");
    // The refused file leaves "Eight" current with its gain 6.5.
    EXPECT_EQ (manager.currentPresetName, "Eight");
    EXPECT_FLOAT_EQ (plain ("gain"), 6.5f);
}

TEST_F (PresetManagerTest, InvalidUtf8IsRefusedWithOrWithoutAByteOrderMark)
{
    // Each document is well formed apart from its bytes; a stray continuation byte would otherwise
    // pass the parser as some character, and a sequence cut at the end sends it past the buffer.
    const char* const cases[] = {
        "<PARAMETERS comment=\"\x80\"><PARAM id=\"gain\" value=\"9.0\"/></PARAMETERS>",
        "\xef\xbb\xbf<PARAMETERS comment=\"a\xbf\x62\"><PARAM id=\"gain\" value=\"9.0\"/></PARAMETERS>",
        "<PARAMETERS><PARAM id=\"gain\" value=\"9.0\"/></PARAMETERS>\xe5\x90",
    };

    PresetManager manager (apvts, makeFactory(), folder);

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        // "Partial" is loaded before each case, so a refused file must keep the name "Partial" and
        // gain 7.5.
        manager.loadPreset ("Partial");
        const auto bytes = bytesOf (cases[i]);
        ASSERT_TRUE (folder.getChildFile ("Odd.xml").replaceWithData (bytes.getData(), bytes.getSize()));
        manager.loadPreset ("Odd");
        EXPECT_EQ (manager.currentPresetName, "Partial") << "case " << i;
        EXPECT_FLOAT_EQ (plain ("gain"), 7.5f) << "case " << i;
    }
}

TEST_F (PresetManagerTest, SteppingPassesOverPresetsThatDoNotLoad)
{
    PresetManager manager (apvts, makeFactory(), folder);
    // Listed as [Default, Partial, Wild, A, B, c, D, Partial]: B is the other product's preset,
    // D is damaged, the user "Partial" is shadowed by the factory preset, c has a lower-case root.
    writeFile ("A.xml", "<PARAMETERS><PARAM id=\"gain\" value=\"1.5\"/></PARAMETERS>");
    writeFile ("B.xml", "<TUNER_PARAMETERS><PARAM id=\"gain\" value=\"9.0\"/></TUNER_PARAMETERS>");
    writeFile ("c.xml", "<parameters><PARAM id=\"gain\" value=\"3.0\"/></parameters>");
    writeFile ("D.xml", "<PARAMETERS><PARAM id=\"gain\" value=\"9.0\"/>");
    writeFile ("Partial.xml", "<PARAMETERS><PARAM id=\"gain\" value=\"9.5\"/></PARAMETERS>");
    ASSERT_EQ (manager.getAllPresetNames(),
               (juce::StringArray { "Default", "Partial", "Wild", "A", "B", "c", "D", "Partial" }));

    // Going forward from "A" (3), "B" is refused so "c" follows; from "c" forward "D" and the
    // second "Partial" are passed over to wrap to "Default". From "A" minus 4 the count reaches
    // index 7, then passes over it and "D" backwards to "c".
    expectSteps (manager, {
        { "A", 1, "c", 3.0f },         { "c", -1, "A", 1.5f },      { "c", 1, "Default", 2.0f },
        { "Default", -1, "c", 3.0f },  { "A", 2, "c", 3.0f },       { "Wild", 2, "c", 3.0f },
        { "c", -3, "Wild", 10.0f },    { "Gone", -1, "c", 3.0f },   { "A", -4, "c", 3.0f },
    });

    // Four steps forward from A go round the whole list.
    manager.loadPreset ("A");
    juce::StringArray visited;
    for (int i = 0; i < 4; ++i)
    {
        manager.stepPreset (1);
        visited.add (manager.currentPresetName);
    }
    // The walk wraps from "c" over the skipped entries to "Default", then "Partial" (the factory
    // one) and "Wild".
    EXPECT_EQ (visited, (juce::StringArray { "c", "Default", "Partial", "Wild" }));
}

TEST_F (PresetManagerTest, SteppingWithNothingElseLoadableChangesNothing)
{
    PresetManager manager (apvts, {}, folder);
    writeFile ("A.xml", "<PARAMETERS><PARAM id=\"gain\" value=\"1.5\"/></PARAMETERS>");
    writeFile ("B.xml", "<TUNER_PARAMETERS/>");
    writeFile ("C.xml", "not xml");

    manager.loadPreset ("A");
    setPlain ("gain", 6.0f); // an edit after loading must survive: A is not loaded again
    // With "A" the only preset that loads, every step stays on it without reloading, so the edited
    // gain 6.0 stays.
    for (int step : { 1, -1, 2, -2 })
    {
        manager.stepPreset (step);
        EXPECT_EQ (manager.currentPresetName, "A") << step;
        EXPECT_FLOAT_EQ (plain ("gain"), 6.0f) << step;
    }

    ASSERT_TRUE (folder.getChildFile ("A.xml").deleteFile());
    // With "A" gone and no current name, no preset loads and stepping leaves both the empty name
    // and the gain alone.
    manager.currentPresetName = {};
    for (int step : { 1, -1 })
    {
        manager.stepPreset (step);
        EXPECT_TRUE (manager.currentPresetName.isEmpty()) << step;
        EXPECT_FLOAT_EQ (plain ("gain"), 6.0f) << step;
    }
}

TEST_F (PresetManagerTest, LongNamesAreCutToFitTheFileSystemOnWholeCharacters)
{
    PresetManager manager (apvts, makeFactory(), folder);
    const auto repeated = [] (juce::juce_wchar c, int n) { return juce::String::repeatedString (juce::String::charToString (c), n); };

    // A file name takes at most 255 bytes, ".xml" included.
    const struct
    {
        juce::String name, expected;
    } cases[] = {
        { repeated (0x5408, 100), repeated (0x5408, 83) },   // 3 bytes each: 83 x 3 + 4 = 253
        { repeated (0xe9, 128), repeated (0xe9, 125) },      // 2 bytes each: 125 x 2 + 4 = 254
        { repeated (0x1f3b5, 70), repeated (0x1f3b5, 62) },  // 4 bytes each: 62 x 4 + 4 = 252
        { repeated ('a', 200), repeated ('a', 128) },        // the framework's cut at 128 characters
        { "x" + repeated (0xe9, 124) + " " + repeated (0xe9, 3), "x" + repeated (0xe9, 124) }, // no trailing space
    };

    // Each name is saved with its own gain, 0.5, 1.5 and so on, so each load must bring back its
    // own value.
    float gain = 0.5f;
    for (const auto& c : cases)
    {
        setPlain ("gain", gain);
        manager.savePreset (c.name);
        EXPECT_EQ (manager.currentPresetName, c.expected);
        EXPECT_TRUE (folder.getChildFile (c.expected + ".xml").existsAsFile());
        EXPECT_LE (c.expected.getNumBytesAsUTF8() + 4, 255u);
        EXPECT_TRUE (manager.getUserPresetNames().contains (c.expected));

        setPlain ("gain", 9.5f);
        manager.loadPreset ("Default");
        manager.loadPreset (c.expected);
        EXPECT_FLOAT_EQ (plain ("gain"), gain);
        gain += 1.0f;
    }
    // Five files remain, so no cut name collided with another.
    EXPECT_EQ (manager.getUserPresetNames().size(), 5);
}

TEST_F (PresetManagerTest, OversizedFilesAreRefusedBeforeReading)
{
    PresetManager manager (apvts, makeFactory(), folder);
    setPlain ("gain", 3.5f);
    const juce::String preset ("<PARAMETERS><PARAM id=\"gain\" value=\"9.0\"/></PARAMETERS>");

    // Valid documents padded with white space: 1 MiB is still a preset, 5 MiB is not.
    const auto padded = [&] (const char* name, size_t totalBytes)
    {
        // The buffer is grown without clearing, so the padding is written explicitly with spaces
        // after the document's bytes.
        juce::MemoryBlock bytes (preset.toRawUTF8(), (size_t) preset.length());
        bytes.setSize (totalBytes, false);
        std::memset (static_cast<char*> (bytes.getData()) + preset.length(), ' ', totalBytes - (size_t) preset.length());
        ASSERT_TRUE (folder.getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize()));
    };
    // The 5 MiB file is refused and the 1 MiB one, the same document with padding, loads.
    padded ("Five.xml", 5u << 20);
    manager.loadPreset ("Five");
    EXPECT_EQ (manager.currentPresetName, "Default");
    EXPECT_FLOAT_EQ (plain ("gain"), 3.5f);

    padded ("One.xml", 1u << 20);
    manager.loadPreset ("One");
    EXPECT_EQ (manager.currentPresetName, "One");
    EXPECT_FLOAT_EQ (plain ("gain"), 9.0f);

    // 3 GiB, sparse: past 2 GiB a 32-bit size turns negative.
    setPlain ("gain", 3.5f);
    const auto huge = folder.getChildFile ("Huge.xml");
    ASSERT_TRUE (huge.replaceWithText (preset));
    {
        juce::FileOutputStream out (huge);
        ASSERT_TRUE (out.openedOk());
        // Moving 3 GiB past the start and writing one byte makes a sparse file just over 3 GiB
        // without writing that much data.
        ASSERT_TRUE (out.setPosition ((juce::int64) 3 << 30));
        ASSERT_TRUE (out.writeByte (' '));
    }
    ASSERT_GT (huge.getSize(), (juce::int64) 3 << 30);
    manager.loadPreset ("Huge");
    EXPECT_EQ (manager.currentPresetName, "One");
    EXPECT_FLOAT_EQ (plain ("gain"), 3.5f);
    // The huge file is still listed as a preset name; only its load is refused, leaving "One"
    // current and gain 3.5.
    EXPECT_TRUE (manager.getUserPresetNames().contains ("Huge"));
}

TEST_F (PresetManagerTest, TwoManagersShareOneFolder)
{
    PresetTestProcessor other;
    PresetManager first (apvts, makeFactory(), folder);
    PresetManager second (other.apvts, makeFactory(), folder);

    setPlain ("gain", 6.5f);
    setPlain ("mode", 3.0f);
    first.savePreset ("Shared");
    // The second manager lists the first one's save without any refresh step.
    EXPECT_EQ (second.getUserPresetNames(), (juce::StringArray { "Shared" }));
    second.loadPreset ("Shared");
    EXPECT_EQ (second.currentPresetName, "Shared");
    EXPECT_FLOAT_EQ (other.apvts.getParameter ("gain")->convertFrom0to1 (other.apvts.getParameter ("gain")->getValue()), 6.5f);
    EXPECT_FLOAT_EQ (other.apvts.getParameter ("mode")->convertFrom0to1 (other.apvts.getParameter ("mode")->getValue()), 3.0f);

    // What the framework's safe write leaves behind is not a preset; names that merely look alike are.
    for (const char* stray : { "Shared_temp3fa9c2.xml", "Shared_tempffffffff.xml", "Lead_temp1b_2.xml" })
        writeFile (stray, "<PARAMETERS/>");
    for (const char* real : { "My_template.xml", "Beat_temp.xml", "Take_temp_1.xml" })
        writeFile (real, "<PARAMETERS/>");
    EXPECT_EQ (first.getUserPresetNames(), (juce::StringArray { "Beat_temp", "My_template", "Shared", "Take_temp_1" }));

    second.deletePreset ("Shared");
    EXPECT_FALSE (first.getUserPresetNames().contains ("Shared"));
    first.loadPreset ("Shared");
    EXPECT_EQ (first.currentPresetName, "Shared"); // the name stays; nothing was there to load
}

TEST_F (PresetManagerTest, ALoadWaitsBrieflyForASaveInProgress)
{
    PresetManager manager (apvts, makeFactory(), folder);
    setPlain ("gain", 3.5f);

    // Another instance's save: its hidden temporary file is there, the preset arrives a moment later.
    writeFile (".preset-0123456789abcdef.tmp", "<PARAMETERS/>");
    std::thread saver ([this]
    {
        juce::Thread::sleep (10);
        folder.getChildFile ("Late.xml").replaceWithText ("<PARAMETERS><PARAM id=\"gain\" value=\"8.0\"/></PARAMETERS>");
    });
    manager.loadPreset ("Late");
    saver.join();

    EXPECT_EQ (manager.currentPresetName, "Late");
    EXPECT_FLOAT_EQ (plain ("gain"), 8.0f);
    // The temporary file is never listed as a preset.
    EXPECT_FALSE (manager.getUserPresetNames().contains (".preset-0123456789abcdef"));
}

TEST_F (PresetManagerTest, InstancesSavingAndLoadingOneNameAtOnceNeverSeePhantomsOrGaps)
{
    // Two instances (two plug-ins, or the standalone program and a plug-in) on one folder, each on
    // its own thread with its own parameter state.
    PresetTestProcessor other;
    // Two managers on one folder, each with its own processor's tree, run on separate threads.
    PresetManager managers[] = { { apvts, makeFactory(), folder }, { other.apvts, makeFactory(), folder } };
    std::atomic<int> phantoms { 0 }, failedLoads { 0 }, wrongValues { 0 };

    const auto run = [&] (PresetManager& manager, float ownGain)
    {
        auto* gain = manager.apvts.getParameter ("gain");
        // Each of 400 rounds saves "Same" with the thread's own gain, checks the listing, resets
        // name and gain to 0, and loads "Same" again.
        for (int i = 0; i < 400; ++i)
        {
            gain->setValueNotifyingHost (gain->convertTo0to1 (ownGain));
            manager.savePreset ("Same");
            // Any other listing, such as an extra temporary file or "Same" briefly missing, counts
            // as a phantom.
            if (manager.getUserPresetNames() != juce::StringArray { "Same" })
                ++phantoms;

            manager.currentPresetName = "Default";
            gain->setValueNotifyingHost (gain->convertTo0to1 (0.0f));
            manager.loadPreset ("Same");
            if (manager.currentPresetName != "Same")
                ++failedLoads;

            const auto loaded = gain->convertFrom0to1 (gain->getValue());
            // The load must give one of the two saved gains, 4.5 or 7.5; anything else, 0
            // included, means a partly written or missed file.
            if (loaded != 4.5f && loaded != 7.5f)
                ++wrongValues;
        }
    };

    std::thread a ([&] { run (managers[0], 4.5f); });
    std::thread b ([&] { run (managers[1], 7.5f); });
    a.join();
    b.join();

    EXPECT_EQ (phantoms.load(), 0);
    EXPECT_EQ (failedLoads.load(), 0);
    EXPECT_EQ (wrongValues.load(), 0);
    // Only "Same.xml" remains, so no temporary file was left behind.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1); // no temporary file left behind
}

namespace
{
// Every parameter of a real processor moved away from its default, saved by one instance of the
// product and loaded by another through the product's own folder (standalone program and plug-in).
template <typename Processor>
void checkRealTreeRoundTrip (const juce::String& product, const juce::String& treeType)
{
    // One processor saves and another loads, each through a manager built from the product name,
    // so both use the product's default folder.
    Processor saver, loader;
    PresetManager saving (saver.parameters, product, Processor::factoryPresets());
    PresetManager loading (loader.parameters, product, Processor::factoryPresets());
    const auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                            .getChildFile ("Sorivanta").getChildFile (product).getChildFile ("Presets");
    ASSERT_EQ (saving.presetFolder, folder);
    ASSERT_FALSE (saving.factoryPresets.empty());

    std::vector<float> saved;
    for (auto* p : saver.getParameters())
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (p);
        ASSERT_NE (param, nullptr);
        const auto d = param->getDefaultValue();
        const auto& range = param->getNormalisableRange();
        // Each parameter is moved 0.55 of its normalised range away from its default toward the
        // other end and snapped to a legal value; for example a default of 0.2 becomes 0.75, and a
        // default of 0.8 becomes 0.25.
        param->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (range.convertFrom0to1 (d < 0.5f ? std::min (d + 0.55f, 1.0f) : std::max (d - 0.55f, 0.0f)))));
        EXPECT_NE (param->getValue(), d) << param->paramID;
        saved.push_back (param->getValue());
    }
    // A root property must round-trip along with the parameters.
    saver.parameters.state.setProperty ("editorWidth", 901, nullptr);

    const juce::String name ("Round trip of every parameter");
    saving.savePreset (name);
    const auto file = folder.getChildFile (name + ".xml");
    const auto xml = juce::XmlDocument::parse (file);
    ASSERT_NE (xml, nullptr);
    // The file's root is the product's tree type, with one child element per parameter.
    EXPECT_EQ (xml->getTagName(), treeType);
    EXPECT_EQ (xml->getNumChildElements(), (int) saved.size());

    // Loading the first factory preset first means every checked value must come from the file.
    loading.loadPreset (loading.factoryPresets.front().name);
    loading.loadPreset (name);
    EXPECT_EQ (loading.currentPresetName, name);
    EXPECT_EQ ((int) loader.parameters.state.getProperty ("editorWidth"), 901);
    const auto params = loader.getParameters();
    ASSERT_EQ (params.size(), (int) saved.size());
    for (int i = 0; i < params.size(); ++i)
        EXPECT_FLOAT_EQ (params[i]->getValue(), saved[(size_t) i])
            << dynamic_cast<juce::RangedAudioParameter*> (params[i])->paramID;

    // The file is removed from the real user folder when the check passes.
    EXPECT_TRUE (file.deleteFile());
}
} // namespace

TEST (PresetManagerRealTrees, HarmonyEngineTreeRoundTripsThroughItsProductFolder)
{
    // The harmony product writes a "PARAMETERS" root.
    checkRealTreeRoundTrip<HarmonyEngineProcessor> ("Sorivanta", "PARAMETERS");
}

TEST (PresetManagerRealTrees, TunerTreeRoundTripsThroughItsProductFolder)
{
    // The tuner writes a "TUNER_PARAMETERS" root.
    checkRealTreeRoundTrip<TunerProcessor> ("Sorivanta Tune", "TUNER_PARAMETERS");
}

TEST (PresetManagerRealTrees, EachProductRefusesTheOthersPresets)
{
    HarmonyEngineProcessor harmony;
    TunerProcessor tuner;
    PresetManager harmonyPresets (harmony.parameters, "Sorivanta", HarmonyEngineProcessor::factoryPresets());
    PresetManager tunerPresets (tuner.parameters, "Sorivanta Tune", TunerProcessor::factoryPresets());
    ASSERT_NE (harmonyPresets.presetFolder, tunerPresets.presetFolder);

    for (auto* saving : { &harmonyPresets, &tunerPresets })
        saving->savePreset ("Crossed over");

    // Each product's file moved into the other product's folder.
    const auto harmonyFile = harmonyPresets.presetFolder.getChildFile ("Crossed over.xml");
    const auto tunerFile = tunerPresets.presetFolder.getChildFile ("Crossed over.xml");
    const auto swapped = harmonyPresets.presetFolder.getChildFile ("swap");
    // Three moves through a temporary name swap the two files, so each folder holds the other
    // product's preset.
    ASSERT_TRUE (harmonyFile.moveFileTo (swapped));
    ASSERT_TRUE (tunerFile.moveFileTo (harmonyFile));
    ASSERT_TRUE (swapped.moveFileTo (tunerFile));

    for (auto* loading : { &harmonyPresets, &tunerPresets })
    {
        // The whole state is compared as XML before and after, and the name is set to "Untouched",
        // so any change made by the refused load shows.
        const auto before = loading->apvts.copyState().toXmlString();
        loading->currentPresetName = "Untouched";
        loading->loadPreset ("Crossed over");
        EXPECT_EQ (loading->currentPresetName, "Untouched");
        EXPECT_EQ (loading->apvts.copyState().toXmlString(), before);
    }

    EXPECT_TRUE (harmonyFile.deleteFile());
    EXPECT_TRUE (tunerFile.deleteFile());
}
