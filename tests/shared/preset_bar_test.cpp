/*
 * Drives a PresetBar built on a TunerProcessor's parameters, a temporary preset folder and a
 * 560-unit-wide content component, and checks what a user sees and does. The checks cover the
 * box's menu, the step buttons, the save and message windows, Delete, failure messages, the
 * painted band and teardown while a window is open. The fixture gives each test a fresh folder and
 * a fresh bar, opened only after any user presets have been written. Helpers read the box's root
 * menu into comparable Entry values, write presets through a second PresetManager, and send keys
 * through a window's peer. Most actions are followed by pump so that asynchronously delivered
 * window results arrive before the assertions run.
 */
#include "harmony/HarmonyEngineProcessor.h"
#include "shared/PresetBar.h"
#include "shared/SorivantaLookAndFeel.h"
#include "tests/shared/read_only_folder.h"
#include "tests/support/EditorUser.h"
#include "tuner/TunerProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>

namespace
{
// Runs the message loop for ms milliseconds so that queued modal results and callbacks are
// delivered; the default of 60 is used after plain clicks, and 150 after a window is closed with a
// key or button.
void pump (int ms = 60) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

// One line of the box's menu: a heading, a separator or an item with its id.
struct Entry
{
    // id stays 0 for headings and separators, which is also what entriesOf records for them, so
    // vectors of entries compare by all three fields.
    enum Kind { heading, separator, item } kind;
    juce::String text;
    int id = 0;

    // Comparing all three fields lets EXPECT_EQ compare whole menus, so any difference in order,
    // kind, text or ID fails the test.
    bool operator== (const Entry& other) const { return kind == other.kind && text == other.text && id == other.id; }
};

// Lets gtest print entries when a comparison fails; kinds is indexed by the enum value, so its
// order must match heading, separator, item.
std::ostream& operator<< (std::ostream& os, const Entry& e)
{
    const char* kinds[] = { "heading", "separator", "item" };
    return os << kinds[e.kind] << " '" << e.text << "' " << e.id;
}

// Builders for expected menus; headings and separators always carry ID 0, as entriesOf records
// them.
Entry heading (const char* text) { return { Entry::heading, text, 0 }; }
Entry separator() { return { Entry::separator, {}, 0 }; }
Entry item (const char* text, int id) { return { Entry::item, text, id }; }

// Walks the box's root menu in display order; section headers are tested before separators, and
// only real items keep their item ID.
std::vector<Entry> entriesOf (juce::ComboBox& box)
{
    std::vector<Entry> entries;
    for (juce::PopupMenu::MenuItemIterator it (*box.getRootMenu()); it.next();)
    {
        const auto& menuItem = it.getItem();
        if (menuItem.isSectionHeader)
            entries.push_back ({ Entry::heading, menuItem.text, 0 });
        else if (menuItem.isSeparator)
            entries.push_back ({ Entry::separator, {}, 0 });
        else
            entries.push_back ({ Entry::item, menuItem.text, menuItem.itemID });
    }
    return entries;
}

// The tuner's menu on a folder with no user presets: the "Factory" heading, then the seven factory
// presets with IDs 1 to 7 in list order.
const std::vector<Entry> tunerFactoryEntries {
    heading ("Factory"),        item ("Default", 1),       item ("Hard Tune", 2),
    item ("Tight Pop", 3),      item ("Natural Vocal", 4), item ("Subtle Polish", 5),
    item ("Live (Low Latency)", 6), item ("Deep / Chesty", 7),
};

// Appends the separator, the "User" heading and one item per name, numbered from 8, the ID after
// the last factory item; for example { "Alpha", "beta" } adds Alpha as 8 and beta as 9. Names must
// be passed in the order the box shows them.
std::vector<Entry> withUsers (std::vector<Entry> entries, std::initializer_list<const char*> users)
{
    entries.push_back (separator());
    entries.push_back (heading ("User"));
    int id = 8;
    for (auto* name : users)
        entries.push_back (item (name, id++));
    return entries;
}

// Searches only the direct children of parent and returns the first TextButton whose text matches
// exactly, or nullptr when none does.
juce::TextButton* findButton (juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            if (button->getButtonText() == text)
                return button;
    return nullptr;
}

// Returns an unused path in the temporary directory without creating it, so each test or product
// gets its own preset folder.
juce::File makeTempFolder()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getNonexistentChildFile ("sorivanta-preset-bar", "", false);
}
} // namespace

// Each test gets a tuner processor, an empty folder path, a 560 by 400 content component and no
// bar until openBar is called.
class PresetBarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        editoruser::ignoreXErrorsLikeAHost();
        folder = makeTempFolder();
        // 560 matches the design width passed to the bar in openBar.
        content.setSize (560, 400);
    }

    // The bar is destroyed first, so its controls and windows are gone before the folder and every
    // preset written by the test are removed.
    void TearDown() override
    {
        bar.reset();
        folder.deleteRecursively();
    }

    // The box is filled when the bar is built, so presets written before this call appear without
    // refreshPresetBox; presets written later need a refresh.
    void openBar() { bar = std::make_unique<PresetBar> (processor.parameters, folder, TunerProcessor::factoryPresets(), content, 560); }

    // Puts a user preset on disk as another copy of the product would.
    void writeUserPreset (const juce::String& name)
    {
        // A second manager on the same parameters and folder saves the current parameter values,
        // so callers set parameters before writing; only this temporary manager's current name
        // changes.
        PresetManager other (processor.parameters, TunerProcessor::factoryPresets(), folder);
        other.savePreset (name);
    }

    // Converts the parameter's normalised value back into its own range, so tests can compare
    // values such as retune_speed directly.
    float plain (const char* id) const
    {
        auto* p = processor.parameters.getParameter (id);
        return p->convertFrom0to1 (p->getValue());
    }

    // The inverse of plain: maps value into 0 to 1 and notifies the host, as a change made from
    // the editor would.
    void setPlain (const char* id, float value)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    // Lists only top-level .xml files by name without extension, sorted ignoring case, so the
    // result matches the order the box lists user presets in.
    juce::StringArray filesOnDisk() const
    {
        juce::StringArray names;
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*.xml"))
            names.add (f.getFileNameWithoutExtension());
        names.sort (true);
        return names;
    }

    // Selection and Delete's enabled state are checked together because Delete must be enabled
    // exactly when a user preset is selected.
    void expectSelection (int id, bool deleteEnabled)
    {
        EXPECT_EQ (bar->presetBox.getSelectedId(), id);
        EXPECT_EQ (bar->deleteButton.isEnabled(), deleteEnabled);
    }

    // A key typed into a window goes where the window's keyboard focus is, as from a keyboard.
    static void press (juce::Component& window, const juce::KeyPress& key)
    {
        // The assertion returns only from this helper, so the calling test goes on running after a
        // missing peer.
        ASSERT_NE (window.getPeer(), nullptr);
        window.getPeer()->handleKeyPress (key);
    }

    // Each character is sent as its own key press, with the character also given as the text
    // character, so the editor under focus inserts it.
    static void type (juce::Component& window, const juce::String& text)
    {
        for (auto c : text)
            press (window, juce::KeyPress (c, 0, c));
    }

    // Opens the save window with the Save button, types the name and presses Return.
    void saveThroughTheWindow (const juce::String& typed)
    {
        bar->saveButton.triggerClick();
        pump();
        auto* window = bar->getSaveWindow();
        ASSERT_NE (window, nullptr);
        // The name is set directly instead of typed, so only Return decides the outcome.
        window->getTextEditor ("name")->setText (typed);
        press (*window, juce::KeyPress (juce::KeyPress::returnKey));
        // The longer pump lets the window's asynchronous result reach the bar; the window must be
        // gone afterwards.
        pump (150);
        EXPECT_EQ (bar->getSaveWindow(), nullptr);
    }

    // The message window must be open with this title and text; Return closes it.
    void expectMessageAndClose (const juce::String& title, const juce::String& message)
    {
        auto* window = bar->getMessageWindow();
        ASSERT_NE (window, nullptr);
        EXPECT_TRUE (window->isCurrentlyModal());
        EXPECT_EQ (window->getName(), title);
        EXPECT_EQ (window->getDescription(), title + ". " + message);
        press (*window, juce::KeyPress (juce::KeyPress::returnKey));
        pump (150);
        EXPECT_EQ (bar->getMessageWindow(), nullptr);
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    }

    // The bar is declared last, so it is also destroyed before the content, folder and processor
    // it refers to.
    TunerProcessor processor;
    juce::File folder;
    juce::Component content;
    std::unique_ptr<PresetBar> bar;
};

// Both products are built with their own processor, factory list, design width and folder; each
// must show only its factory presets, select "Default" (ID 1) and keep Delete disabled.
TEST (PresetBar, FreshInstallOfEitherProductListsItsFactoryPresets)
{
    struct Product
    {
        const char* name;
        std::function<std::unique_ptr<juce::AudioProcessor>()> make;
        std::function<juce::AudioProcessorValueTreeState& (juce::AudioProcessor&)> state;
        std::vector<FactoryPreset> factory;
        int designWidth;
        std::vector<Entry> expected;
    };
    // The harmony product uses design width 784 and the tuner 560; the layout checks below expect
    // the same control positions for both.
    const Product products[] = {
        { "tuner", [] { return std::make_unique<TunerProcessor>(); },
          [] (juce::AudioProcessor& p) -> juce::AudioProcessorValueTreeState& { return static_cast<TunerProcessor&> (p).parameters; },
          TunerProcessor::factoryPresets(), 560, tunerFactoryEntries },
        { "harmony", [] { return std::make_unique<HarmonyEngineProcessor>(); },
          [] (juce::AudioProcessor& p) -> juce::AudioProcessorValueTreeState& { return static_cast<HarmonyEngineProcessor&> (p).parameters; },
          HarmonyEngineProcessor::factoryPresets(), 784,
          { heading ("Factory"), item ("Default", 1), item ("Third Above", 2), item ("Wide Duet", 3), item ("Full Stack", 4),
            item ("Wide Choir", 5), item ("Subtle Double", 6), item ("Low Harmony", 7) } },
    };

    for (const auto& product : products)
    {
        SCOPED_TRACE (product.name);
        // A separate temporary folder per product keeps one product's presets out of the other's
        // box.
        const auto folder = makeTempFolder();
        auto processor = product.make();
        juce::Component content;
        {
            // The bar lives only inside this block, so the check on the content's children after
            // the block shows that the bar takes its controls away when it is destroyed.
            PresetBar bar (product.state (*processor), folder, product.factory, content, product.designWidth);
            EXPECT_EQ (entriesOf (bar.presetBox), product.expected);
            EXPECT_EQ (bar.presetBox.getSelectedId(), 1);
            EXPECT_EQ (bar.presetBox.getText(), "Default");
            EXPECT_FALSE (bar.deleteButton.isEnabled());

            // Every control sits on the content, visible, in design units.
            bar.setBoundsInDesign();
            // Controls sit side by side on one row at y 58: for example the box spans x 72 to 304,
            // Save 310 to 370 and Delete 374 to 438.
            const std::pair<juce::Component*, juce::Rectangle<int>> places[] = {
                { &bar.previousButton, { 16, 58, 24, 24 } }, { &bar.nextButton, { 42, 58, 24, 24 } },
                { &bar.presetBox, { 72, 58, 232, 24 } },     { &bar.saveButton, { 310, 58, 60, 24 } },
                { &bar.deleteButton, { 374, 58, 64, 24 } },
            };
            for (const auto& [control, bounds] : places)
            {
                EXPECT_EQ (control->getParentComponent(), &content);
                EXPECT_TRUE (control->isVisible());
                EXPECT_EQ (control->getBounds(), bounds);
            }
            // The band spans the whole design width, rows 54 to 85, so the 24-unit controls at y
            // 58 sit 4 units inside it.
            EXPECT_EQ (bar.presetBand, juce::Rectangle<int> (0, 54, product.designWidth, 32));
            EXPECT_EQ (bar.previousButton.getButtonText(), "<");
            EXPECT_EQ (bar.nextButton.getButtonText(), ">");
            EXPECT_EQ (bar.deleteButton.getTooltip(), "Delete the selected user preset.\nFactory presets cannot be deleted.");
            EXPECT_TRUE (bar.presetBox.getTooltip().startsWith ("Factory and saved presets.\nFactory presets set only"));
        }
        // Empty content after the bar is gone shows that every control the bar added was removed
        // again.
        EXPECT_EQ (content.getNumChildComponents(), 0);
        folder.deleteRecursively();
    }
}

// The band is painted onto black, so any pixel the band does not cover stays black and shows where
// the band ends.
TEST_F (PresetBarTest, BandIsTheHeaderShadeWithARuleOnItsLastRow)
{
    openBar();
    bar->setBoundsInDesign();
    juce::Image image (juce::Image::RGB, 600, 100, true);
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        bar->paintBand (g);
    }
    // 0xff1c1f26 brightened by 0.02, channel by channel: 0x20, 0x23, 0x2a.
    const std::pair<juce::Point<int>, juce::uint32> probes[] = {
        { { 0, 54 }, 0xff20232a }, { { 300, 70 }, 0xff20232a }, { { 559, 84 }, 0xff20232a },
        { { 0, 85 }, 0xff2e333d }, { { 559, 85 }, 0xff2e333d },
        { { 300, 53 }, 0xff000000 }, { { 300, 86 }, 0xff000000 }, { { 560, 70 }, 0xff000000 },
    };
    for (const auto& [at, colour] : probes)
        EXPECT_EQ (image.getPixelAt (at.x, at.y).getARGB(), colour) << at.toString();
}

TEST_F (PresetBarTest, UserPresetsFollowASeparatorAndTheirHeading)
{
    // Written in the order beta, Alpha, gamma but expected as Alpha, beta, gamma: the box sorts
    // user presets ignoring case.
    writeUserPreset ("beta");
    writeUserPreset ("Alpha");
    writeUserPreset ("gamma");
    openBar();
    EXPECT_EQ (entriesOf (bar->presetBox), withUsers (tunerFactoryEntries, { "Alpha", "beta", "gamma" }));
    // Opening the bar selects the factory "Default", so Delete starts disabled even with user
    // presets present.
    expectSelection (1, false);
}

TEST_F (PresetBarTest, StepButtonsWrapAroundTheWholeList)
{
    writeUserPreset ("Alpha");
    writeUserPreset ("beta");
    openBar();

    // Each step records the button and the name, ID and Delete state expected after it; the steps
    // run in order from "Default" (ID 1).
    struct Step { juce::TextButton* button; const char* current; int selected; bool deleteEnabled; };
    // With Alpha at 8 and beta at 9, Previous from ID 1 wraps to 9 and Next from 9 wraps to 1;
    // Delete follows whether the result is a user preset.
    const Step steps[] = {
        { &bar->previousButton, "beta", 9, true },     // first entry back to the last
        { &bar->previousButton, "Alpha", 8, true },
        { &bar->nextButton, "beta", 9, true },
        { &bar->nextButton, "Default", 1, false },      // last entry on to the first
        { &bar->nextButton, "Hard Tune", 2, false },
    };
    for (const auto& step : steps)
    {
        step.button->triggerClick();
        pump();
        SCOPED_TRACE (step.current);
        EXPECT_EQ (bar->presetManager.currentPresetName, step.current);
        EXPECT_EQ (bar->presetBox.getText(), step.current);
        expectSelection (step.selected, step.deleteEnabled);
    }
    // The last step lands on "Hard Tune", so these two values show that stepping loaded that
    // preset and did not only select it.
    EXPECT_EQ (plain ("mode"), 3.0f);          // "Hard Tune" corrects chromatically
    EXPECT_EQ (plain ("retune_speed"), 0.0f);
}

// Delete follows every pick; a pick that does not load leaves the box on the preset that is
// really current and says why.
TEST_F (PresetBarTest, PickingInTheBoxLoadsAndDeleteFollows)
{
    // "Slow" is saved with retune_speed 0.8 and the parameter then set to 0.15, so loading "Slow"
    // is visible as a change back to 0.8.
    setPlain ("retune_speed", 0.8f);
    writeUserPreset ("Slow");
    setPlain ("retune_speed", 0.15f);
    openBar();

    struct Pick { int id; const char* current; bool deleteEnabled; float retune; };
    // Picks alternate between factory and user presets, so Delete must turn on and off each time
    // along with the loaded retune_speed.
    const Pick picks[] = {
        { 2, "Hard Tune", false, 0.0f }, { 8, "Slow", true, 0.8f }, { 3, "Tight Pop", false, 0.18f }, { 8, "Slow", true, 0.8f },
    };
    for (const auto& p : picks)
    {
        SCOPED_TRACE (p.current);
        // A synchronous notification runs the box's change handling inside this call, so no pump
        // is needed before checking.
        bar->presetBox.setSelectedId (p.id, juce::sendNotificationSync);
        EXPECT_EQ (bar->presetManager.currentPresetName, p.current);
        EXPECT_EQ (bar->presetBox.getText(), p.current);
        expectSelection (p.id, p.deleteEnabled);
        EXPECT_FLOAT_EQ (plain ("retune_speed"), p.retune);
        EXPECT_EQ (bar->getMessageWindow(), nullptr);
    }

    // A picked preset whose file has gone changes nothing; the box drops it and shows "Slow" again.
    writeUserPreset ("Gone");
    bar->refreshPresetBox();
    folder.getChildFile ("Gone.xml").deleteFile();
    // A changed humanize value shows that the failed load leaves the current settings, edits
    // included, untouched.
    setPlain ("humanize", 0.9f);
    bar->presetBox.setSelectedId (8, juce::sendNotificationSync);   // "Gone" sorts before "Slow"
    EXPECT_EQ (bar->presetManager.currentPresetName, "Slow");
    EXPECT_EQ (bar->presetBox.getText(), "Slow");
    expectSelection (8, true);
    // The box is rebuilt without "Gone", so "Slow" is back at ID 8.
    EXPECT_EQ (entriesOf (bar->presetBox), withUsers (tunerFactoryEntries, { "Slow" }));
    EXPECT_FLOAT_EQ (plain ("humanize"), 0.9f);
    EXPECT_FLOAT_EQ (plain ("retune_speed"), 0.8f);
    expectMessageAndClose ("Preset Not Loaded", "Could not load \"Gone\": its file is no longer in the preset folder.");
}

TEST_F (PresetBarTest, SaveWindowAsksForANameAndSavesOnlyOnSave)
{
    openBar();
    struct Case { const char* how; bool saved; };
    // Return and the Save button must write the preset; Escape and the Cancel button must not.
    const Case cases[] = { { "Return", true }, { "Escape", false }, { "Save", true }, { "Cancel", false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.how);
        // Each case starts from an empty folder with "Default" loaded and the box refreshed, so
        // the outcomes of earlier cases cannot carry over.
        folder.deleteRecursively();
        folder.createDirectory();
        bar->presetManager.loadPreset ("Default");
        bar->refreshPresetBox();
        setPlain ("retune_speed", 0.8f);

        bar->saveButton.triggerClick();
        pump();
        auto* window = bar->getSaveWindow();
        ASSERT_NE (window, nullptr);
        EXPECT_TRUE (window->isCurrentlyModal());
        EXPECT_EQ (window->getName(), "Save Preset");
        // The window has two buttons, found below by their texts "Save" and "Cancel".
        EXPECT_EQ (window->getNumButtons(), 2);
        auto* editor = window->getTextEditor ("name");
        ASSERT_NE (editor, nullptr);
        // The name field is prefilled with the current preset's name.
        EXPECT_EQ (editor->getText(), "Default");
        editor->setText ("Warm Take");

        const juce::String how (c.how);
        if (how == "Return" || how == "Escape")
        {
            ASSERT_NE (window->getPeer(), nullptr);
            // Return and Escape go through the window's peer, as a key typed into the window
            // would.
            window->getPeer()->handleKeyPress (juce::KeyPress (how == "Return" ? juce::KeyPress::returnKey
                                                                               : juce::KeyPress::escapeKey));
        }
        else
        {
            auto* button = findButton (*window, how);
            ASSERT_NE (button, nullptr);
            button->triggerClick();
        }
        pump (150);

        EXPECT_EQ (bar->getSaveWindow(), nullptr);
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
        EXPECT_EQ (filesOnDisk(), c.saved ? juce::StringArray { "Warm Take" } : juce::StringArray {});
        EXPECT_EQ (bar->presetManager.currentPresetName, c.saved ? "Warm Take" : "Default");
        // A saved "Warm Take" is the only user preset, so it takes ID 8 and enables Delete; a
        // cancelled save stays on "Default" at ID 1.
        expectSelection (c.saved ? 8 : 1, c.saved);
    }

    // What was saved comes back through the box.
    folder.createDirectory();
    bar->presetManager.loadPreset ("Default");
    // Opens the window and finishes it with result 1 directly, without pumping, to drive a save
    // the way the Save button's result would.
    bar->showSavePresetDialog();
    bar->getSaveWindow()->getTextEditor ("name")->setText ("Warm Take");
    setPlain ("retune_speed", 0.8f);
    bar->savePresetDialogFinished (1);
    // "Default" brings retune_speed back to 0.15 and the saved preset restores 0.8, so the file
    // holds the values set before saving.
    bar->presetBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plain ("retune_speed"), 0.15f);
    bar->presetBox.setSelectedId (8, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plain ("retune_speed"), 0.8f);
}

TEST_F (PresetBarTest, SavedNamesAndWhatTheBoxSelects)
{
    openBar();

    // Each step types a name and finishes the window with a result; the steps build on each other.
    struct Step { const char* typed; int result; juce::StringArray files; int selected; bool deleteEnabled; };
    // Each step types a name and finishes the window with a result of 1 (save) or 0 (cancel);
    // files and selection are cumulative across steps.
    const Step steps[] = {
        { "Warm Take", 1, { "Warm Take" }, 8, true },
        { "Warm Take", 1, { "Warm Take" }, 8, true },                  // overwrites, listed once
        { "Bad:Name?", 1, { "BadName", "Warm Take" }, 8, true },        // the cleaned name is selected
        { "Hard Tune", 1, { "BadName", "Hard Tune 2", "Warm Take" }, 9, true }, // a factory name goes to a free one
        { "", 1, { "BadName", "Hard Tune 2", "Warm Take" }, 9, true },
        { "Other", 0, { "BadName", "Hard Tune 2", "Warm Take" }, 9, true },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (testing::Message() << "'" << step.typed << "' result " << step.result);
        bar->showSavePresetDialog();
        ASSERT_NE (bar->getSaveWindow(), nullptr);
        bar->getSaveWindow()->getTextEditor ("name")->setText (step.typed);
        bar->savePresetDialogFinished (step.result);
        pump (20);

        EXPECT_EQ (bar->getSaveWindow(), nullptr);
        EXPECT_EQ (filesOnDisk(), step.files);
        expectSelection (step.selected, step.deleteEnabled);
        // The menu holds the 8 factory entries, a separator and the "User" heading, plus one item
        // per file; with three files that is 8 + 2 + 3 = 13.
        EXPECT_EQ (entriesOf (bar->presetBox).size(), tunerFactoryEntries.size() + 2 + (size_t) step.files.size());
    }
    EXPECT_EQ (entriesOf (bar->presetBox), withUsers (tunerFactoryEntries, { "BadName", "Hard Tune 2", "Warm Take" }));
    EXPECT_EQ (bar->getMessageWindow(), nullptr);
}

// Return on the prefilled name of a factory preset keeps the edits reachable: under a free name,
// selected, deletable, and loaded back by picking and by stepping.
TEST_F (PresetBarTest, ReturnOnAFactoryPresetsNameSavesUnderAFreeName)
{
    openBar();
    // "Hard Tune" is selected and then edited, so the prefilled name in the save window is a
    // factory name.
    bar->presetBox.setSelectedId (2, juce::sendNotificationSync);
    setPlain ("retune_speed", 0.6f);
    bar->saveButton.triggerClick();
    pump();
    ASSERT_NE (bar->getSaveWindow(), nullptr);
    EXPECT_EQ (bar->getSaveWindow()->getTextEditor ("name")->getText(), "Hard Tune");
    press (*bar->getSaveWindow(), juce::KeyPress (juce::KeyPress::returnKey));
    pump (150);

    EXPECT_EQ (filesOnDisk(), juce::StringArray { "Hard Tune 2" });
    EXPECT_EQ (bar->presetManager.currentPresetName, "Hard Tune 2");
    expectSelection (8, true);
    EXPECT_EQ (bar->getMessageWindow(), nullptr);

    // Picking the factory "Hard Tune" still loads its own 0.0, while the new user preset at ID 8
    // loads the edited 0.6.
    bar->presetBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plain ("retune_speed"), 0.0f);
    bar->presetBox.setSelectedId (8, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plain ("retune_speed"), 0.6f);

    struct Step { int from; juce::TextButton* button; };
    // From "Deep / Chesty" (7) Next reaches ID 8, and from "Default" (1) Previous wraps to the
    // last entry, also ID 8, as it is the only user preset; both must load the saved preset.
    for (const auto& step : { Step { 7, &bar->nextButton }, Step { 1, &bar->previousButton } })
    {
        bar->presetBox.setSelectedId (step.from, juce::sendNotificationSync);
        step.button->triggerClick();
        pump();
        EXPECT_EQ (bar->presetManager.currentPresetName, "Hard Tune 2");
        EXPECT_FLOAT_EQ (plain ("retune_speed"), 0.6f);
        expectSelection (8, true);
    }
}

// The save window opens with the keyboard focus in the name field and the name selected, so
// typing replaces it.
TEST_F (PresetBarTest, SaveWindowFocusesTheNameWithItSelected)
{
    openBar();
    bar->presetBox.setSelectedId (3, juce::sendNotificationSync);
    bar->saveButton.triggerClick();
    pump();
    auto* window = bar->getSaveWindow();
    ASSERT_NE (window, nullptr);
    auto* name = window->getTextEditor ("name");
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), name);
    // "Tight Pop" has nine characters, so the range 0 to 9 covers the whole prefilled name.
    EXPECT_EQ (name->getHighlightedRegion(), juce::Range<int> (0, 9));

    // When the system later hands the window itself the focus, it goes to the name field too.
    juce::Component::unfocusAllComponents();
    name->setHighlightedRegion ({});
    window->grabKeyboardFocus();
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), name);
    EXPECT_EQ (name->getHighlightedRegion(), juce::Range<int> (0, 9));

    // Typing over the selected name replaces it rather than appending to it.
    type (*window, "Solo");
    EXPECT_EQ (name->getText(), "Solo");
    press (*window, juce::KeyPress (juce::KeyPress::returnKey));
    pump (150);
    EXPECT_EQ (filesOnDisk(), juce::StringArray { "Solo" });
    expectSelection (8, true);
}

// Every failure shows a message naming the preset and the cause, and changes nothing else: the
// settings (edits included), the current name, the box and the files stay as they were.
TEST_F (PresetBarTest, FailuresAreShownAndChangeNothingElse)
{
    std::optional<ReadOnlyFolder> readOnly;
    const auto folderPath = folder.getFullPathName();
    // The expected messages use the system's own text for a permission error, so they match on any
    // platform's wording.
    const juce::String permissionDenied (std::strerror (EACCES));

    struct Case
    {
        const char* what;
        std::function<void()> arrange;
        std::function<void()> act;
        juce::String title, message;
        int selected;
        bool deleteEnabled;
    };
    // Each case gives its message title and text, and the selection and Delete state the box must
    // show afterwards; where the folder is a file or Mine's file is gone, the box expects no
    // selection and Delete disabled.
    const Case cases[] = {
        { "save into a read-only folder", [&] { readOnly.emplace (folder); }, [&] { saveThroughTheWindow ("Keep Me"); },
          "Preset Not Saved", "Could not save \"Keep Me\": nothing could be written to " + folderPath + " (" + permissionDenied + ").", 8, true },
        { "save where the folder is a file", [&] { folder.deleteRecursively(); folder.replaceWithText ("x"); },
          [&] { saveThroughTheWindow ("Keep Me"); }, "Preset Not Saved",
          "Could not save \"Keep Me\": the preset folder " + folderPath + " is a file, not a folder.", 0, false },
        { "save a name that cleans to nothing", [] {}, [&] { saveThroughTheWindow ("?:*"); }, "Preset Not Saved",
          "Could not save \"?:*\": a preset name needs at least one character other than spaces and \" # @ , ; : < > * ^ | ? \\ /.", 8, true },
        { "delete a file another instance removed", [&] { writeUserPreset ("Other"); folder.getChildFile ("Mine.xml").deleteFile(); },
          [&] { bar->deleteButton.triggerClick(); pump(); }, "Preset Not Deleted",
          "Could not delete \"Mine\": its file is already gone from " + folderPath + ".", 0, false },
        { "delete from a read-only folder", [&] { readOnly.emplace (folder); }, [&] { bar->deleteButton.triggerClick(); pump(); },
          "Preset Not Deleted", "Could not delete \"Mine\": its file " + folder.getChildFile ("Mine.xml").getFullPathName()
                                    + " could not be removed (" + permissionDenied + ").", 8, true },
    };

    juce::StringArray notRun;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Every case rebuilds the folder and the bar: "Mine" is saved with retune_speed 0.8,
        // selected at ID 8, then edited to 0.6, so a failure must keep that edit.
        bar.reset();
        folder.deleteRecursively();
        setPlain ("retune_speed", 0.8f);
        writeUserPreset ("Mine");
        openBar();
        bar->presetBox.setSelectedId (8, juce::sendNotificationSync);
        setPlain ("retune_speed", 0.6f);    // an edit since the load
        ASSERT_TRUE (bar->deleteButton.isEnabled());

        c.arrange();
        // When the folder could not be made read-only, that case is recorded and skipped instead
        // of failing.
        if (readOnly.has_value() && ! readOnly->isLocked())
        {
            // Skipped alone: the cases after it still run.
            readOnly.reset();
            notRun.add (c.what);
            continue;
        }
        const auto before = filesOnDisk();
        c.act();
        // Write access is restored right after the action, before the folder is inspected and
        // before TearDown deletes it.
        readOnly.reset();

        EXPECT_EQ (filesOnDisk(), before);
        EXPECT_EQ (bar->presetManager.currentPresetName, "Mine");
        EXPECT_FLOAT_EQ (plain ("retune_speed"), 0.6f);
        expectSelection (c.selected, c.deleteEnabled);
        expectMessageAndClose (c.title, c.message);
    }
    // The skip is reported only after every case has run, so the cases that did run still count.
    if (! notRun.isEmpty())
        GTEST_SKIP() << "the folder could not be made read-only for: " << notRun.joinIntoString (", ");
}

TEST_F (PresetBarTest, DeleteRemovesTheCurrentUserPresetOnly)
{
    // "Keep" is written with the default retune_speed and "Mine" with 0.8, so they sort to IDs 8
    // and 9.
    writeUserPreset ("Keep");
    setPlain ("retune_speed", 0.8f);
    writeUserPreset ("Mine");
    openBar();
    bar->presetBox.setSelectedId (9, juce::sendNotificationSync);
    expectSelection (9, true);

    bar->deleteButton.triggerClick();
    pump();
    EXPECT_EQ (filesOnDisk(), juce::StringArray { "Keep" });
    // Deleting the current user preset loads "Default", which shows as retune_speed back at 0.15
    // and the selection back on ID 1.
    EXPECT_EQ (bar->presetManager.currentPresetName, "Default");
    EXPECT_FLOAT_EQ (plain ("retune_speed"), 0.15f);
    EXPECT_EQ (entriesOf (bar->presetBox), withUsers (tunerFactoryEntries, { "Keep" }));
    expectSelection (1, false);
    EXPECT_EQ (bar->getMessageWindow(), nullptr);

    // With a factory preset current the action does nothing, even if the button were enabled.
    bar->presetBox.setSelectedId (3, juce::sendNotificationSync);
    // The button is forced on and the action called directly, so only the bar's own check can stop
    // a factory preset from being deleted.
    bar->deleteButton.setEnabled (true);
    bar->deleteCurrentPreset();
    EXPECT_EQ (filesOnDisk(), juce::StringArray { "Keep" });
    EXPECT_EQ (bar->presetManager.currentPresetName, "Tight Pop");
    EXPECT_EQ (bar->getMessageWindow(), nullptr);
}

// The host may close the editor while the save or message window is open, or between the click
// on Save and the delivery of its result; none of these may reach the destroyed bar.
TEST_F (PresetBarTest, DestroyingTheBarWithAWindowOpenDropsItsResult)
{
    // Three ways the bar can be destroyed with a window involved: save window open, save window
    // dismissed with its result still queued, and message window open.
    for (const auto* how : { "destroyed while open", "dismissed, then destroyed", "message window open" })
    {
        SCOPED_TRACE (how);
        const juce::String way (how);
        openBar();
        if (way == "message window open")
        {
            bar->showSavePresetDialog();
            // "?" cleans to nothing, so finishing the window with result 1 opens the message
            // window instead of saving.
            bar->getSaveWindow()->getTextEditor ("name")->setText ("?");
            bar->savePresetDialogFinished (1);
            ASSERT_NE (bar->getMessageWindow(), nullptr);
            bar.reset();
            // Pumping after destruction delivers anything still queued; no modal component and no
            // child may remain.
            pump (150);
            EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
            EXPECT_EQ (content.getNumChildComponents(), 0);
            continue;
        }

        bar->saveButton.triggerClick();
        pump();
        ASSERT_NE (bar->getSaveWindow(), nullptr);
        bar->getSaveWindow()->getTextEditor ("name")->setText ("Late");
        if (way == "dismissed, then destroyed")
            bar->getSaveWindow()->exitModalState (1);

        bar.reset();
        pump (150);
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
        EXPECT_EQ (filesOnDisk(), juce::StringArray {});
        EXPECT_EQ (content.getNumChildComponents(), 0);
    }
}

// The bar's controls drawn in the shared look, written out for a visual check when asked for.
TEST_F (PresetBarTest, RendersInTheSharedLook)
{
    writeUserPreset ("Mine");
    // The look is set on the content before the bar is opened, so the bar's controls draw with it
    // as children of the content.
    SorivantaLookAndFeel lnf;
    content.setLookAndFeel (&lnf);
    openBar();
    bar->setBoundsInDesign();
    bar->presetBox.setSelectedId (8, juce::sendNotificationSync);
    // The box is refreshed after the pick so the drawn state shows "Mine" selected.
    bar->refreshPresetBox();

    juce::Image image (juce::Image::RGB, 560, 100, true);
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colour (SorivantaPalette::window));
        bar->paintBand (g);
        // Each child is painted at its own position on the band image, as the content would place
        // it.
        for (auto* child : content.getChildren())
        {
            juce::Graphics::ScopedSaveState save (g);
            g.setOrigin (child->getPosition());
            child->paintEntireComponent (g, true);
        }
    }
    // The image is written only when the environment variable names a directory.
    if (const auto* path = std::getenv ("SORIVANTA_RENDER_DIR"))
    {
        juce::PNGImageFormat png;
        juce::FileOutputStream out (juce::File (path).getChildFile ("preset_bar.png"));
        // A file output stream on an existing file starts at its end, so it is rewound and
        // truncated to replace any earlier image.
        out.setPosition (0);
        out.truncate();
        png.writeImageToStream (image, out);
    }
    // Enabled Delete: panel fill inside the outline; the box: panel; the band around them.
    EXPECT_EQ (image.getPixelAt (376, 70).getARGB(), 0xff23272fu);
    EXPECT_EQ (image.getPixelAt (80, 62).getARGB(), 0xff23272fu);
    EXPECT_EQ (image.getPixelAt (8, 70).getARGB(), 0xff20232au);
    content.setLookAndFeel (nullptr);
}
