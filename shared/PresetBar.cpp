#include "shared/PresetBar.h"

#include "shared/SorivantaLookAndFeel.h"

PresetBar::PresetBar (juce::AudioProcessorValueTreeState& state, const juce::String& productName,
                      std::vector<FactoryPreset> factory, juce::Component& contentToUse, int designWidthToUse)
    : presetManager (state, productName, std::move (factory)), content (contentToUse), designWidth (designWidthToUse)
{
    wire();
}

PresetBar::PresetBar (juce::AudioProcessorValueTreeState& state, const juce::File& presetFolder,
                      std::vector<FactoryPreset> factory, juce::Component& contentToUse, int designWidthToUse)
    : presetManager (state, std::move (factory), presetFolder), content (contentToUse), designWidth (designWidthToUse)
{
    wire();
}

PresetBar::~PresetBar()
{
    // The host may close the editor while a window is open: deleting the window ends its modal
    // state, and the callback then finds the window gone and drops the result.
    messageWindow.reset();
    saveWindow.reset();
}

void PresetBar::wire()
{
    presetBox.setTooltip ("Factory and saved presets.\n"
                          "Factory presets set only what makes them differ from the\n"
                          "defaults, so everything else returns to its default when\n"
                          "you load one.");
    presetBox.onChange = [this] { pick(); };
    content.addAndMakeVisible (presetBox);

    previousButton.setTooltip ("Previous preset.");
    previousButton.onClick = [this]
    {
        presetManager.stepPreset (-1);
        refreshPresetBox();
    };
    nextButton.setTooltip ("Next preset.");
    nextButton.onClick = [this]
    {
        presetManager.stepPreset (1);
        refreshPresetBox();
    };
    content.addAndMakeVisible (previousButton);
    content.addAndMakeVisible (nextButton);

    saveButton.setTooltip ("Save the current settings as a user preset.");
    saveButton.onClick = [this] { showSavePresetDialog(); };
    content.addAndMakeVisible (saveButton);

    deleteButton.setTooltip ("Delete the selected user preset.\nFactory presets cannot be deleted.");
    deleteButton.onClick = [this] { deleteCurrentPreset(); };
    content.addAndMakeVisible (deleteButton);

    refreshPresetBox();
}

void PresetBar::pick()
{
    const auto text = presetBox.getText();
    if (text.isEmpty() || text == presetManager.currentPresetName)
        return;

    // A failed load changes nothing, so the box goes back to the preset that is really current.
    const auto loaded = presetManager.loadPreset (text);
    refreshPresetBox();

    if (! loaded)
        reportFailure ("Preset Not Loaded", "load", loaded);
}

void PresetBar::refreshPresetBox()
{
    const auto names = presetManager.getAllPresetNames();
    const int numFactory = (int) presetManager.factoryPresets.size();

    presetBox.clear (juce::dontSendNotification);
    presetBox.addSectionHeading ("Factory");
    for (int i = 0; i < numFactory && i < names.size(); ++i)
        if (names[i].isNotEmpty())
            presetBox.addItem (names[i], i + 1);

    if (names.size() > numFactory)
    {
        presetBox.addSeparator();
        presetBox.addSectionHeading ("User");
        for (int i = numFactory; i < names.size(); ++i)
            if (names[i].isNotEmpty())
                presetBox.addItem (names[i], i + 1);
    }

    const int index = names.indexOf (presetManager.currentPresetName, false);
    presetBox.setSelectedId (index + 1, juce::dontSendNotification);
    deleteButton.setEnabled (presetManager.isUserPreset (presetManager.currentPresetName));
}

void PresetBar::runAsync (std::unique_ptr<juce::AlertWindow> PresetBar::*slot,
                          std::function<void (PresetBar&, int)> finished)
{
    // Both guards matter: the bar may be gone, or the window replaced or deleted before the
    // framework delivers the result.
    juce::WeakReference<PresetBar> bar (this);
    juce::Component::SafePointer<juce::AlertWindow> window ((this->*slot).get());
    window->enterModalState (true,
                             juce::ModalCallbackFunction::create ([bar, window, slot, finished] (int result)
                             {
                                 if (auto* owner = bar.get())
                                     if (window != nullptr && (owner->*slot).get() == window.getComponent())
                                         finished (*owner, result);
                             }),
                             false);
}

void PresetBar::showSavePresetDialog()
{
    saveWindow = std::make_unique<juce::AlertWindow> ("Save Preset", "Name this preset:",
                                                      juce::MessageBoxIconType::NoIcon, nullptr);
    saveWindow->addTextEditor ("name", presetManager.currentPresetName, {}, false);
    saveWindow->addButton ("Save", 1, juce::KeyPress (juce::KeyPress::returnKey));
    saveWindow->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // The window's buttons come first in its focus order, so the focus it takes on opening went to
    // the Save button and typing went nowhere. The name field, above them, now goes first, also
    // when the system hands the window its focus later; the window's text fields select their
    // whole text on taking the focus, so typing replaces the name.
    saveWindow->getTextEditor ("name")->setExplicitFocusOrder (1);

    runAsync (&PresetBar::saveWindow, [] (PresetBar& owner, int result) { owner.savePresetDialogFinished (result); });
}

void PresetBar::savePresetDialogFinished (int result)
{
    juce::String name;
    if (saveWindow != nullptr)
        if (auto* editor = saveWindow->getTextEditor ("name"))
            name = editor->getText();

    saveWindow.reset();

    if (result == 1 && name.isNotEmpty())
    {
        const auto saved = presetManager.savePreset (name);
        refreshPresetBox();

        if (! saved)
            reportFailure ("Preset Not Saved", "save", saved);
    }
}

void PresetBar::deleteCurrentPreset()
{
    const auto current = presetManager.currentPresetName;
    if (current.isEmpty() || presetManager.isFactoryPreset (current))
        return;

    const auto deleted = presetManager.deletePreset (current);

    if (deleted)
    {
        const auto names = presetManager.getAllPresetNames();
        presetManager.loadPreset (names[0]);
    }

    // A failed delete keeps the settings, edits included, and the current name; the box still
    // drops an entry whose file has gone.
    refreshPresetBox();

    if (! deleted)
        reportFailure ("Preset Not Deleted", "delete", deleted);
}

void PresetBar::reportFailure (const juce::String& title, const juce::String& verb, const PresetResult& result)
{
    // Centred over the editor, plain like the save window; closing the editor deletes it with the bar.
    messageWindow = std::make_unique<juce::AlertWindow> (
        title, "Could not " + verb + " \"" + result.name + "\": " + result.reason + ".",
        juce::MessageBoxIconType::NoIcon, &content);
    messageWindow->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress (juce::KeyPress::escapeKey));

    runAsync (&PresetBar::messageWindow, [] (PresetBar& owner, int) { owner.messageWindow.reset(); });
}

void PresetBar::setBoundsInDesign()
{
    presetBand = { 0, 54, designWidth, 32 };
    previousButton.setBounds (16, 58, 24, 24);
    nextButton.setBounds (42, 58, 24, 24);
    presetBox.setBounds (72, 58, 232, 24);
    saveButton.setBounds (310, 58, 60, 24);
    deleteButton.setBounds (374, 58, 64, 24);
}

void PresetBar::paintBand (juce::Graphics& g) const
{
    g.setColour (juce::Colour (SorivantaPalette::scope).brighter (0.02f));
    g.fillRect (presetBand);
    g.setColour (juce::Colour (SorivantaPalette::outline));
    g.fillRect (presetBand.getX(), presetBand.getBottom() - 1, presetBand.getWidth(), 1);
}
