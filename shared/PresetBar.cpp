#include "shared/PresetBar.h"

#include "shared/SorivantaLookAndFeel.h"

PresetBar::PresetBar (juce::AudioProcessorValueTreeState& state, const juce::String& productName,
                      std::vector<FactoryPreset> factory, juce::Component& content, int designWidthToUse)
    : presetManager (state, productName, std::move (factory)), designWidth (designWidthToUse)
{
    wire (content);
}

PresetBar::PresetBar (juce::AudioProcessorValueTreeState& state, const juce::File& presetFolder,
                      std::vector<FactoryPreset> factory, juce::Component& content, int designWidthToUse)
    : presetManager (state, std::move (factory), presetFolder), designWidth (designWidthToUse)
{
    wire (content);
}

PresetBar::~PresetBar()
{
    // The host may close the editor while the window is open: deleting the window ends its modal
    // state, and the callback then finds the window gone and drops the result.
    saveWindow.reset();
}

void PresetBar::wire (juce::Component& content)
{
    presetBox.setTooltip ("Factory and saved presets.\n"
                          "Factory presets set only what makes them differ from the\n"
                          "defaults, so everything else returns to its default when\n"
                          "you load one.");
    presetBox.onChange = [this]
    {
        const auto text = presetBox.getText();
        if (text.isNotEmpty() && text != presetManager.currentPresetName)
            presetManager.loadPreset (text);
    };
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

void PresetBar::showSavePresetDialog()
{
    saveWindow = std::make_unique<juce::AlertWindow> ("Save Preset", "Name this preset:",
                                                      juce::MessageBoxIconType::NoIcon, nullptr);
    saveWindow->addTextEditor ("name", presetManager.currentPresetName, {}, false);
    saveWindow->addButton ("Save", 1, juce::KeyPress (juce::KeyPress::returnKey));
    saveWindow->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // Both guards matter: the bar may be gone, or the window replaced or deleted before the
    // framework delivers the result.
    juce::WeakReference<PresetBar> bar (this);
    juce::Component::SafePointer<juce::AlertWindow> window (saveWindow.get());
    saveWindow->enterModalState (true,
                                 juce::ModalCallbackFunction::create ([bar, window] (int result)
                                 {
                                     if (auto* owner = bar.get())
                                         if (window != nullptr && owner->saveWindow.get() == window.getComponent())
                                             owner->savePresetDialogFinished (result);
                                 }),
                                 false);
}

void PresetBar::savePresetDialogFinished (int result)
{
    juce::String name;
    if (saveWindow != nullptr)
        if (auto* editor = saveWindow->getTextEditor ("name"))
            name = editor->getText();

    if (result == 1 && name.isNotEmpty())
    {
        presetManager.savePreset (name);
        refreshPresetBox();
    }

    saveWindow.reset();
}

void PresetBar::deleteCurrentPreset()
{
    const auto current = presetManager.currentPresetName;
    if (! presetManager.isUserPreset (current))
        return;

    presetManager.deletePreset (current);
    const auto names = presetManager.getAllPresetNames();
    presetManager.loadPreset (names[0]);
    refreshPresetBox();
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
