#include "shared/PresetManager.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace
{
// A processor with one parameter of each kind the products use.
class PresetTestProcessor : public juce::AudioProcessor
{
public:
    PresetTestProcessor()
        : apvts (*this, nullptr, "PARAMETERS", makeLayout())
    {
    }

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

    std::map<juce::String, float> snapshot() const
    {
        std::map<juce::String, float> values;
        for (const char* id : { "gain", "mode", "count", "flag" })
            values[id] = plain (id);
        return values;
    }

    void writeFile (const juce::String& name, const juce::String& text)
    {
        ASSERT_TRUE (folder.getChildFile (name).replaceWithText (text));
    }

    ~PresetManagerTest() override { tempDir.getFile().deleteRecursively(); }
};
} // namespace

TEST_F (PresetManagerTest, FreshFolderIsCreatedAndListsOnlyFactoryPresets)
{
    ASSERT_FALSE (folder.exists());
    PresetManager manager (apvts, makeFactory(), folder);

    EXPECT_TRUE (folder.isDirectory());
    EXPECT_TRUE (manager.getUserPresetNames().isEmpty());
    EXPECT_EQ (manager.getAllPresetNames(), (juce::StringArray { "Default", "Partial", "Wild" }));
    EXPECT_EQ (manager.currentPresetName, "Default");

    PresetManager empty (apvts, {}, folder);
    EXPECT_TRUE (empty.currentPresetName.isEmpty());
}

TEST_F (PresetManagerTest, ProductFolderSitsUnderUserApplicationData)
{
    const auto expected = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                              .getChildFile ("Sorivanta/Sorivanta Tune/Presets");
    EXPECT_EQ (PresetManager::defaultPresetFolder ("Sorivanta Tune"), expected);
}

TEST_F (PresetManagerTest, ListingSortsIgnoringCaseAndSkipsFoldersAndOtherFiles)
{
    PresetManager manager (apvts, makeFactory(), folder);
    writeFile ("b.xml", "<PARAMETERS/>");
    writeFile ("A.xml", "<PARAMETERS/>");
    writeFile ("e.txt", "<PARAMETERS/>");
    writeFile ("Default.xml", "<PARAMETERS/>");
    ASSERT_TRUE (folder.getChildFile ("d.xml").createDirectory());

    EXPECT_EQ (manager.getUserPresetNames(), (juce::StringArray { "A", "b", "Default" }));
    EXPECT_EQ (manager.getAllPresetNames(), (juce::StringArray { "Default", "Partial", "Wild", "A", "b", "Default" }));
    EXPECT_TRUE (manager.isUserPreset ("A"));
    EXPECT_FALSE (manager.isUserPreset ("a"));
    EXPECT_FALSE (manager.isUserPreset ("Default"));
    EXPECT_FALSE (manager.isUserPreset ("d"));
    EXPECT_FALSE (manager.isUserPreset ("e"));

    folder.deleteRecursively();
    EXPECT_TRUE (manager.getUserPresetNames().isEmpty());
}

TEST_F (PresetManagerTest, SaveCleansTheNameAndOverwrites)
{
    PresetManager manager (apvts, makeFactory(), folder);

    manager.savePreset (" My:Preset? ");
    EXPECT_TRUE (folder.getChildFile ("MyPreset.xml").existsAsFile());
    EXPECT_EQ (manager.currentPresetName, "MyPreset");

    manager.savePreset ("   ");
    manager.savePreset ("");
    manager.savePreset ("?:*");
    EXPECT_EQ (manager.currentPresetName, "MyPreset");
    EXPECT_EQ (manager.getUserPresetNames(), (juce::StringArray { "MyPreset" }));

    setPlain ("gain", 9.0f);
    manager.savePreset ("MyPreset");
    setPlain ("gain", 1.0f);
    manager.loadPreset ("MyPreset");
    EXPECT_FLOAT_EQ (plain ("gain"), 9.0f);

    // A removed folder is created again on save.
    folder.deleteRecursively();
    manager.savePreset ("Again");
    EXPECT_TRUE (folder.getChildFile ("Again.xml").existsAsFile());
}

TEST_F (PresetManagerTest, FailedWriteKeepsTheCurrentName)
{
    PresetManager manager (apvts, makeFactory(), folder);
    manager.loadPreset ("Partial");

    // A non-empty directory where the file should go cannot be replaced by a file.
    ASSERT_TRUE (folder.getChildFile ("Blocked.xml").getChildFile ("keep").create());
    manager.savePreset ("Blocked");
    EXPECT_EQ (manager.currentPresetName, "Partial");

    // A plain file where the folder should be.
    folder.deleteRecursively();
    ASSERT_TRUE (folder.replaceWithText ("not a folder"));
    manager.savePreset ("Nowhere");
    EXPECT_EQ (manager.currentPresetName, "Partial");
    EXPECT_TRUE (manager.getUserPresetNames().isEmpty());
}

TEST_F (PresetManagerTest, WrittenFileHasTheFrameworkTextLayout)
{
    PresetManager manager (apvts, makeFactory(), folder);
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
    EXPECT_TRUE (text.contains ("\r\n  <PARAM id=\"gain\" value=\"2.0\"/>\r\n")) << text;
    EXPECT_TRUE (text.endsWith ("/>\r\n</PARAMETERS>\r\n")) << text;
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
    EXPECT_EQ (text.length(), (int) bytes.getSize()); // plain ASCII, no byte-order mark
}

TEST_F (PresetManagerTest, RoundTripRestoresEveryParameter)
{
    PresetManager manager (apvts, makeFactory(), folder);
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
    manager.loadPreset ("Default");
    manager.loadPreset ("Trip");

    EXPECT_EQ (snapshot(), saved);
    EXPECT_EQ (manager.currentPresetName, "Trip");
}

TEST_F (PresetManagerTest, FactoryPresetDefaultsSnapsAndClamps)
{
    PresetManager manager (apvts, makeFactory(), folder);
    setPlain ("mode", 3.0f);
    setPlain ("count", 8.0f);

    manager.loadPreset ("Partial");
    EXPECT_FLOAT_EQ (plain ("gain"), 7.5f);
    EXPECT_FLOAT_EQ (plain ("mode"), 1.0f);
    EXPECT_FLOAT_EQ (plain ("count"), 4.0f);
    EXPECT_FLOAT_EQ (plain ("flag"), 1.0f);
    EXPECT_EQ (manager.currentPresetName, "Partial");

    manager.loadPreset ("Wild"); // out of range values clamp, unknown IDs are skipped
    EXPECT_FLOAT_EQ (plain ("gain"), 10.0f);
    EXPECT_FLOAT_EQ (plain ("count"), 1.0f);
    EXPECT_FLOAT_EQ (plain ("mode"), 3.0f);
    EXPECT_FLOAT_EQ (plain ("flag"), 0.0f);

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

    for (const char* name : { "Foreign", "Malformed", "Empty", "Text", "Missing", "d" })
    {
        manager.loadPreset (name);
        EXPECT_FLOAT_EQ (plain ("gain"), 3.5f) << name;
        EXPECT_EQ (manager.currentPresetName, "Default") << name;
    }

    writeFile ("Lower.xml", "<parameters editorWidth=\"700\"><PARAM id=\"gain\" value=\"9.0\"/></parameters>");
    manager.loadPreset ("Lower");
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

    writeFile ("Odd.xml", "<PARAMETERS><PARAM id=\"gain\" value=\"nan\"/><PARAM id=\"count\" value=\"-inf\"/>"
                          "<PARAM id=\"mode\" value=\"2\"/><PARAM id=\"flag\" value=\"1\"/></PARAMETERS>");
    manager.loadPreset ("Odd");

    EXPECT_EQ (manager.currentPresetName, "Odd");
    EXPECT_EQ (snapshot(), (std::map<juce::String, float> { { "gain", 2.0f }, { "mode", 2.0f }, { "count", 4.0f }, { "flag", 1.0f } }));
}

TEST_F (PresetManagerTest, SteppingWrapsAround)
{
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

    PresetManager nothing (apvts, {}, tempDir.getFile().getChildFile ("Other"));
    nothing.stepPreset (1);
    EXPECT_TRUE (nothing.currentPresetName.isEmpty());
}

TEST_F (PresetManagerTest, DeleteOnlyRemovesUserPresets)
{
    PresetManager manager (apvts, makeFactory(), folder);
    manager.savePreset ("Partial"); // a user file shadowed by the factory preset
    manager.savePreset ("Mine");
    manager.savePreset ("Other");

    manager.deletePreset ("Partial");
    EXPECT_TRUE (folder.getChildFile ("Partial.xml").existsAsFile());

    manager.deletePreset ("Mine"); // not current
    EXPECT_FALSE (folder.getChildFile ("Mine.xml").exists());
    EXPECT_EQ (manager.currentPresetName, "Other");

    manager.deletePreset ("Other");
    EXPECT_FALSE (folder.getChildFile ("Other.xml").exists());
    EXPECT_EQ (manager.currentPresetName, "Default");

    manager.deletePreset ("Missing");
    EXPECT_EQ (manager.getUserPresetNames(), (juce::StringArray { "Partial" }));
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
    std::mt19937 rng (1234);
    const auto file = folder.getChildFile ("Fuzz.xml");

    for (int trial = 0; trial < 300; ++trial)
    {
        juce::MemoryBlock data;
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
        ASSERT_EQ (snapshot(), before) << "trial " << trial;
        ASSERT_EQ (manager.currentPresetName, "Good") << "trial " << trial;
    }

    // Stray bytes inside a good file may still parse; they must never take a value out of range.
    for (int trial = 0; trial < 100; ++trial)
    {
        juce::MemoryBlock data (good);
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
